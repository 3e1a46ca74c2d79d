// What the file tests share: a mounted volume over an image in memory with
// every transfer recorded, host bytes for it and a temporary folder, an
// observer that keeps the steps it hears, and builders of the crafted sectors a
// test needs (a sub-directory, a file descriptor, a directory slot).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::test {

inline constexpr DatCodes kFileCodes{0x0F, 0xF0};
inline constexpr std::size_t kDatOffset = 1024;  // sector 2
// The root of a new volume built with the fixed services: RDT at 8, serial
// bytes 11 22 33 44.
inline constexpr DirectoryRef kRoot{8, 0x44332211};
// The fixed clock's 21/12/2026 03:14:27 as it lies on disk.
inline const std::vector<uint8_t> kFixedStamp = Hex("20 26 12 21 03 14 27 00");

// One step begun ('+') or done ('-').
struct Event {
  char what;
  Step step;
  friend bool operator==(const Event&, const Event&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << event.what << static_cast<int>(event.step);
}
inline Event Begun(Step step) { return {'+', step}; }
inline Event Done(Step step) { return {'-', step}; }

class EventLog final : public ProgressObserver {
 public:
  void Begun(Step step) override { events.push_back({'+', step}); }
  void Done(Step step) override { events.push_back({'-', step}); }
  std::vector<Event> events;
};

// A step begun and done, for writing expected event lists.
inline void Both(std::vector<Event>& events, Step step) {
  events.push_back(test::Begun(step));
  events.push_back(test::Done(step));
}

// Host bytes that differ from sector to sector and from file to file.
inline std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + seed) % 251 + 1);
  }
  return bytes;
}

// A volume over an image in memory, mounted with the fixed services.
struct FileBench {
  explicit FileBench(std::vector<uint8_t> image = NewVolumeBytes())
      : medium(std::move(image)), recorder(medium) {
    Remount();
  }

  // A fresh volume over the same medium, as the next program run sees it;
  // the recorded transfers start again.
  Volume& Remount(SectorDevice* device = nullptr) {
    volume = std::make_unique<Volume>(device ? *device : recorder, kKivoProfile,
                                      fixed.services());
    Outcome mounted = volume->Mount();
    EXPECT_TRUE(mounted.ok());
    recorder.transfers.clear();
    return *volume;
  }

  std::filesystem::path HostFile(const std::string& name,
                                 const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = host / name;
    WriteFileBytes(path, bytes);
    return path;
  }

  // Records bytes as a file named name in parent (nullopt: no directory).
  Result<uint32_t> Record(const std::string& name,
                          const std::vector<uint8_t>& bytes,
                          std::optional<DirectoryRef> parent = kRoot,
                          ProgressObserver* observer = nullptr) {
    RecordRequest request{BytesSource(bytes),
                          static_cast<uint32_t>(bytes.size()), name, parent,
                          kFileCodes};
    return RecordFile(*volume, request, observer);
  }

  std::span<uint8_t, kSectorSize> sector(uint32_t n) {
    return medium.sector(n);
  }
  std::span<const uint8_t> dat() {
    return std::span(medium.bytes).subspan(kDatOffset, kDatBytes);
  }
  uint32_t free_count() { return ReadU32(sector(1), 20); }
  uint32_t first_free() { return ReadU32(sector(1), 24); }
  bool wrote_anything() const {
    return std::any_of(
        recorder.transfers.begin(), recorder.transfers.end(),
        [](const Transfer& t) { return t.kind == Transfer::kWrite; });
  }

  FixedServices fixed;
  MemoryDevice medium;
  RecordingDevice recorder;
  std::unique_ptr<Volume> volume;
  TempDir host;
};

// The files in a folder, by name.
inline std::vector<std::string> FolderEntries(
    const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// --- Crafted sectors ------------------------------------------------------

// Marks sectors first .. first+count-1 used in the DAT and MAT of an image,
// as an allocation would.
inline void MarkUsed(std::vector<uint8_t>& image, uint32_t first,
                     uint32_t count, DatCodes codes) {
  image[kDatOffset + first] = codes.descriptor;
  std::fill_n(image.begin() + kDatOffset + first + 1, count - 1, codes.data);
  auto mat = SectorOf(image, 1);
  WriteU32(mat, 20, ReadU32(mat, 20) - count);
  uint32_t first_free = ReadU32(mat, 24);
  while (first_free != 0 && first_free <= kLastSector &&
         image[kDatOffset + first_free] != 0x90) {
    first_free = first_free == kLastSector ? 0 : first_free + 1;
  }
  WriteU32(mat, 24, first_free);
}

// Puts address into the first slot of data_sector that is all 0x00 or all
// 0xFF.
inline void AddSlot(std::vector<uint8_t>& image, uint32_t data_sector,
                    uint32_t address) {
  auto data = SectorOf(image, data_sector);
  std::optional<std::size_t> slot = FindFreeSlot(data);
  ASSERT_TRUE(slot.has_value());
  WriteSlot(data, *slot, address);
}

// A sub-directory as a make-directory would leave it: DDT at address, an
// empty data sector behind it, both marked used, listed in parent.
inline void PlaceDirectory(std::vector<uint8_t>& image, uint32_t address,
                           const std::string& name, DirectoryRef parent,
                           uint32_t serial) {
  DdtRecord record;
  record.signature = "DDT";
  record.self_address = address;
  record.data_sector_count = 1;
  record.parent_address = parent.address;
  record.parent_serial = parent.serial;
  record.serial = serial;
  record.attributes = 1;
  record.mark_word = {90, 0};
  std::copy(kFixedStamp.begin(), kFixedStamp.end(), record.created.begin());
  record.modified = record.created;
  record.name = name;
  record.extra_text = "0";
  ClearSectorBuffer(SectorOf(image, address));
  EncodeDirectoryDescriptor(record, SectorOf(image, address));
  ClearSectorBuffer(SectorOf(image, address + 1));
  MarkUsed(image, address, 2, {0x0D, 0xD0});
  AddSlot(image, parent.address + 1, address);
}

// A file descriptor written directly, for values recording never writes.
struct CraftedFdt {
  std::string name;
  uint32_t file_size = 0;
  uint32_t data_sector_count = 0;
  DirectoryRef parent = kRoot;
  uint32_t next = 0;
};

inline void PlaceFdt(std::vector<uint8_t>& image, uint32_t address,
                     const CraftedFdt& crafted) {
  FdtRecord record;
  record.signature = "FDT";
  record.self_address = address;
  record.next_descriptor = crafted.next;
  record.data_sector_count = crafted.data_sector_count;
  record.parent_address = crafted.parent.address;
  record.parent_serial = crafted.parent.serial;
  record.file_size = crafted.file_size;
  record.attributes = 1;
  record.mark_word = {90, 0};
  std::copy(kFixedStamp.begin(), kFixedStamp.end(), record.created.begin());
  record.modified = record.created;
  record.name = crafted.name;
  record.extra_text = "0";
  ClearSectorBuffer(SectorOf(image, address));
  EncodeFileDescriptor(record, SectorOf(image, address));
}

}  // namespace vq2::test
