// The seed volumes an image input starts from: volumes built in memory by
// the core's own operations (a tree of files, the startup file, a deep
// tree, a full root, long continuation chains) and damaged variants of
// them. An image input's first byte picks one (kEmptyVolume, the fresh
// volume, for a byte past the list), and its patches then change it; so an
// input costs a byte for the volume and a few for its mutation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vq2::fuzz {

struct SeedVolume {
  std::string name;
  std::vector<uint8_t> patches;  // from FreshImage to this volume
  bool clean;                    // what the checker must call it
};

// Every seed volume, in the order of the first byte that picks it. New
// volumes go at the end, so that the inputs kept name the same volumes.
// Built once; throws std::runtime_error when the core refuses to build one.
const std::vector<SeedVolume>& SeedVolumes();

// The index of the volume named name; throws std::invalid_argument for a
// name no seed volume has.
uint8_t SeedVolumeIndex(const std::string& name);

// The fresh volume, picked by 0 and by every byte past the list.
inline constexpr uint8_t kEmptyVolume = 0;

// The image of the volume a first byte picks: FreshImage with its patches
// applied. Built once per volume.
const std::vector<uint8_t>& SeedImage(uint8_t volume);

}  // namespace vq2::fuzz
