// The invariant a fault at any single write must keep, checked over an
// image's bytes without the core's walkers: every slot a directory reachable
// from the root lists (up to its end of list), and the boot sector's
// startup pointer, names a descriptor whose run the DAT holds as used.
// Sectors that are used and named by nothing are allowed: a check reclaims
// them.
#pragma once

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vq2/layout.h"

namespace vq2::test {

inline ::testing::AssertionResult NoEntryNamesAFreeSector(
    std::span<const uint8_t> image) {
  auto sector = [&](uint32_t n) { return image.subspan(n * kSectorSize, 512); };
  const auto boot = sector(0);
  const uint32_t mat_address = ReadU32(boot, 24);
  const uint32_t rdt_address = ReadU32(boot, 28);
  const uint32_t startup = ReadU32(boot, 20);
  if (mat_address > kLastSector || rdt_address > kLastSector) {
    return ::testing::AssertionFailure() << "the boot sector is damaged";
  }
  const auto mat = sector(mat_address);
  const uint32_t dat_address = ReadU32(mat, 12);
  if (dat_address > kLastSector - kDatSectors) {
    return ::testing::AssertionFailure() << "the MAT is damaged";
  }
  const auto dat = image.subspan(dat_address * kSectorSize, kDatBytes);

  // The run of the descriptor at address: itself and its data sectors.
  auto run_in_use =
      [&](uint32_t address,
          const std::string& named_by) -> ::testing::AssertionResult {
    if (address > kLastSector) {
      return ::testing::AssertionFailure()
             << named_by << " names sector " << address << ", past the volume";
    }
    const uint32_t count = ReadU32(sector(address), 16);
    for (uint64_t s = address; s <= uint64_t{address} + count; ++s) {
      if (s > kLastSector || dat[s] == 0x90) {
        return ::testing::AssertionFailure()
               << named_by << " names the object at " << address
               << ", whose sector " << s << " the DAT calls free";
      }
    }
    return ::testing::AssertionSuccess();
  };

  if (startup != 0) {
    if (auto ok = run_in_use(startup, "the startup pointer"); !ok) return ok;
  }
  std::bitset<kVolumeSectors> walked;
  std::vector<uint32_t> pending{rdt_address};
  while (!pending.empty()) {
    const uint32_t directory = pending.back();
    pending.pop_back();
    if (walked.test(directory)) continue;
    walked.set(directory);
    const uint32_t data_sectors = ReadU32(sector(directory), 16);
    bool ended = false;
    for (uint32_t k = 1; k <= data_sectors && !ended; ++k) {
      if (directory + k > kLastSector) break;
      const auto data = sector(directory + k);
      for (std::size_t slot = 0; slot < 128; ++slot) {
        const uint32_t entry = ReadU32(data, slot * 4);
        if (entry == 0) {
          ended = true;
          break;
        }
        if (entry == 0xFFFFFFFF) continue;
        const std::string named_by = "slot " + std::to_string(slot) +
                                     " of sector " +
                                     std::to_string(directory + k);
        if (auto ok = run_in_use(entry, named_by); !ok) return ok;
        const auto member = sector(entry);
        if (member[0] == 'D' && member[1] == 'D' && member[2] == 'T') {
          pending.push_back(entry);
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vq2::test
