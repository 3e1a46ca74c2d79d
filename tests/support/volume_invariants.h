// A reading of a whole image that does not go through the core's walks: the
// tree of members from the root, every sector each object holds, and what
// does not hold together; and what vq2 check finds on it. Tests that move
// objects around compare trees before and after, and ask that both agree
// the volume holds together.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/check.h"
#include "vq2/layout.h"

namespace vq2::test {

// One object of the tree, by its path from the root ("/", "/DOCS/A.TXT").
struct TreeEntry {
  bool directory = false;
  uint32_t address = 0;
  std::vector<uint8_t> bytes;  // a file's FileSize bytes
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};
using VolumeTree = std::map<std::string, TreeEntry>;

struct VolumeReading {
  VolumeTree tree;  // the root, every listed member, "@startup"
  std::vector<std::string> problems;  // what does not hold together
  std::set<uint32_t> unowned;         // in use in the DAT, held by nothing
  uint32_t free_count = 0;            // free sectors in the DAT
  bool mat_count_differs = false;     // the MAT's free count is not that
};

inline VolumeReading ReadVolume(std::span<const uint8_t> image) {
  VolumeReading reading;
  auto sector = [&](uint32_t n) {
    return image.subspan(n * kSectorSize, kSectorSize);
  };
  auto problem = [&](const std::string& text) {
    reading.problems.push_back(text);
  };
  const uint32_t mat_address = ReadU32(sector(0), boot::kMatAddress);
  const uint32_t rdt_address = ReadU32(sector(0), boot::kRdtAddress);
  if (mat_address > kLastSector || rdt_address > kLastSector) {
    problem("the boot sector points past the volume");
    return reading;
  }
  const uint32_t dat_address = ReadU32(sector(mat_address), mat::kDatAddress);
  auto dat = [&](uint32_t n) { return image[dat_address * kSectorSize + n]; };
  std::array<std::string, kVolumeSectors> holder{};
  auto hold = [&](uint32_t first, uint32_t length, const std::string& who) {
    if (length == 0 || first > kLastSector ||
        length - 1 > kLastSector - first) {
      problem(who + ": its run leaves the volume");
      return false;
    }
    for (uint32_t s = first; s < first + length; ++s) {
      if (dat(s) == dat::kFree) {
        problem(who + ": sector " + std::to_string(s) + " is free");
      }
      if (!holder[s].empty()) {
        problem(who + ": sector " + std::to_string(s) + " is held by " +
                holder[s] + " too");
      }
      holder[s] = who;
    }
    return true;
  };
  hold(0, 1, "boot sector");
  hold(mat_address, 1, "MAT");
  hold(dat_address, ReadU32(sector(mat_address), mat::kDatSectorCount), "DAT");

  struct Pending {
    uint32_t address;
    std::string path;
  };
  std::vector<Pending> pending{{rdt_address, "/"}};
  while (!pending.empty()) {
    Pending directory = pending.back();
    pending.pop_back();
    auto descriptor = sector(directory.address);
    const uint32_t count = ReadU32(descriptor, desc::kDataSectorCount);
    if (!hold(directory.address, count + 1, directory.path)) continue;
    reading.tree[directory.path] = {true, directory.address, {}};
    const uint32_t serial = ReadU32(descriptor, desc::kSerial);
    for (uint32_t k = 1; k <= count; ++k) {
      auto data = sector(directory.address + k);
      bool ended = false;
      for (std::size_t slot = 0; slot < dir::kSlotsPerSector && !ended;
           ++slot) {
        const uint32_t entry = ReadU32(data, slot * dir::kSlotSize);
        if (entry == dir::kEndOfList) ended = true;
        if (entry == dir::kEndOfList || entry == dir::kDeletedEntry) continue;
        const std::string at = directory.path + " slot " + std::to_string(slot);
        if (entry > kLastSector) {
          problem(at + " points past the volume");
          continue;
        }
        if (dat(entry) == dat::kFree) {
          problem(at + " points at free sector " + std::to_string(entry));
        }
        auto member = sector(entry);
        const bool is_file = HasSignature(member, desc::kFdt);
        if (!is_file && !HasSignature(member, desc::kDdt)) {
          problem(at + " points at no descriptor");
          continue;
        }
        std::string name = ReadTextField(member, desc::kName, desc::kNameWidth);
        std::string path =
            (directory.path == "/" ? "/" : directory.path + "/") + name;
        if (ReadU32(member, desc::kSelfAddress) != entry) {
          problem(path + " records another sector as its own");
        }
        if (ReadU32(member, desc::kParentAddress) != directory.address ||
            ReadU32(member, desc::kParentSerialLow) != serial) {
          problem(path + " records another parent");
        }
        if (reading.tree.count(path) != 0) problem(path + " is listed twice");
        if (is_file) {
          const uint32_t data_sectors = ReadU32(member, desc::kDataSectorCount);
          if (!hold(entry, data_sectors + 1, path)) continue;
          const uint32_t size = ReadU32(member, desc::kFileSize);
          if (size > data_sectors * kSectorSize) {
            problem(path + " is larger than its data sectors");
            continue;
          }
          auto bytes = image.subspan((entry + 1) * kSectorSize, size);
          reading.tree[path] = {false, entry, {bytes.begin(), bytes.end()}};
        } else {
          pending.push_back({entry, path});
        }
      }
    }
  }
  const uint32_t startup = ReadU32(sector(0), boot::kStartupFdtAddress);
  if (startup != 0 && startup <= kLastSector) {
    auto fdt = sector(startup);
    const uint32_t data_sectors = ReadU32(fdt, desc::kDataSectorCount);
    const uint32_t size = ReadU32(fdt, desc::kFileSize);
    if (!HasSignature(fdt, desc::kFdt)) {
      problem("the startup pointer names no FDT");
    } else if (hold(startup, data_sectors + 1, "@startup") &&
               size <= data_sectors * kSectorSize) {
      auto bytes = image.subspan((startup + 1) * kSectorSize, size);
      reading.tree["@startup"] = {false, startup, {bytes.begin(), bytes.end()}};
    }
  }
  for (uint32_t s = 0; s < kVolumeSectors; ++s) {
    if (dat(s) == dat::kFree) {
      ++reading.free_count;
    } else if (holder[s].empty()) {
      reading.unowned.insert(s);
    }
  }
  reading.mat_count_differs =
      reading.free_count != ReadU32(sector(mat_address), mat::kFreeSectorCount);
  return reading;
}

// The tree alone, for comparisons.
inline VolumeTree ReadTree(std::span<const uint8_t> image) {
  return ReadVolume(image).tree;
}

// The kinds of what vq2 check finds wrong on the image (notes left out).
inline std::vector<FindingKind> CheckErrors(std::span<const uint8_t> image) {
  MemoryDevice device(std::vector<uint8_t>(image.begin(), image.end()));
  CheckReport report = CheckVolume(device, {}, nullptr);
  std::vector<FindingKind> kinds;
  for (const Finding& finding : report.findings) {
    if (IsError(finding)) kinds.push_back(finding.kind);
  }
  if (report.status != CheckStatus::kChecked) kinds.push_back(FindingKind{});
  return kinds;
}

// What a fault between marking a run in the DAT and the pointer that names
// it leaves: sectors no one holds, and MAT counters that are not the DAT's.
inline bool IsLeak(FindingKind kind) {
  return kind == FindingKind::kLeak || kind == FindingKind::kOrphanData ||
         kind == FindingKind::kMatFreeCount ||
         kind == FindingKind::kMatFirstFree;
}

// Nothing out of place, by this reading and by vq2 check. With
// leaks_allowed, sectors in use that nothing
// holds are allowed, and a MAT free count that is not the DAT's: what a fault
// between marking a run in the DAT and the pointer that names it leaves, and
// what vq2 check mends without asking.
inline ::testing::AssertionResult HoldsTogether(std::span<const uint8_t> image,
                                                bool leaks_allowed = false) {
  VolumeReading reading = ReadVolume(image);
  const bool leaks = !reading.unowned.empty() || reading.mat_count_differs;
  std::vector<FindingKind> checked = CheckErrors(image);
  std::erase_if(
      checked, [&](FindingKind kind) { return leaks_allowed && IsLeak(kind); });
  if (reading.problems.empty() && (leaks_allowed || !leaks) &&
      checked.empty()) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (FindingKind kind : checked) {
    failure << "vq2 check finds kind " << static_cast<int>(kind) << "\n";
  }
  for (const std::string& text : reading.problems) failure << text << "\n";
  if (!leaks_allowed && !reading.unowned.empty()) {
    failure << reading.unowned.size() << " sectors in use that nothing holds, "
            << "the first " << *reading.unowned.begin() << "\n";
  }
  if (!leaks_allowed && reading.mat_count_differs) {
    failure << "the MAT's free count is not the DAT's\n";
  }
  return failure;
}

}  // namespace vq2::test
