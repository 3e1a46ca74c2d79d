// Moving files and sub-directories between directories, and renaming both
// in place: what is written, in which order, what is refused, and that a
// fault at any write never leaves the member unlisted.
#include "vq2/move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_bench.h"
#include "volume_invariants.h"
#include "vq2/directories.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::FileBench;
using test::HoldsTogether;
using test::kRoot;
using test::ReadTree;
using test::SectorOf;
using test::Transfer;
using test::VolumeTree;

constexpr Transfer Read(uint32_t first, int32_t count = 1) {
  return {Transfer::kRead, first, count};
}
constexpr Transfer Write(uint32_t first, int32_t count = 1) {
  return {Transfer::kWrite, first, count};
}

// The root holds DOCS (10, data 11) and the file A.TXT (12, data 13-14);
// DOCS holds SUB (15, data 16), and SUB the file S (17, data 18).
class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Volume& volume = *bench_.volume;
    Result<uint32_t> docs = MakeDirectory(volume, kRoot, "DOCS");
    ASSERT_EQ(docs.value, 10u);
    ASSERT_EQ(bench_.Record("A.TXT", test::Pattern(700, 3)).value, 12u);
    docs_ = {10, ReadU32(bench_.sector(10), desc::kSerial)};
    ASSERT_EQ(MakeDirectory(volume, docs_, "SUB").value, 15u);
    sub_ = {15, ReadU32(bench_.sector(15), desc::kSerial)};
    ASSERT_EQ(bench_.Record("S", test::Pattern(20, 4), sub_).value, 17u);
    bench_.Remount();
  }

  std::vector<uint8_t>& image() { return bench_.medium.bytes; }

  // The tree with the entry for `from` renamed `to`, and every path below
  // it moved along.
  static VolumeTree Renamed(VolumeTree tree, const std::string& from,
                            const std::string& to) {
    VolumeTree moved;
    for (auto& [path, entry] : tree) {
      if (path == from || path.starts_with(from + "/")) {
        moved[to + path.substr(from.size())] = entry;
      } else {
        moved[path] = entry;
      }
    }
    return moved;
  }

  FileBench bench_;
  DirectoryRef docs_;
  DirectoryRef sub_;
};

TEST_F(MoveTest, AFileMovesAddingTheNewSlotBeforeRemovingTheOld) {
  const VolumeTree before = ReadTree(image());
  const std::vector<uint8_t> old_fdt(bench_.sector(12).begin(),
                                     bench_.sector(12).end());
  bench_.fixed.clock.now = {2027, 3, 4, 5, 6, 7};
  ASSERT_TRUE(MoveMember(*bench_.volume, 12, kRoot, docs_, "B.TXT").ok());

  EXPECT_EQ(bench_.recorder.transfers,
            (std::vector<Transfer>{Read(12),          // the member
                                   Read(8), Read(9),  // its slot in the root
                                   Read(10),  // DOCS, with the serial given
                                   Read(10), Read(11),    // a slot, reserved
                                   Read(10), Write(10),   // DOCS' last change
                                   Read(11), Write(11),   // the new slot
                                   Write(12),             // parent and name
                                   Read(9), Write(9)}));  // the old slot
  EXPECT_EQ(ReadTree(image()), Renamed(before, "/A.TXT", "/DOCS/B.TXT"));
  EXPECT_TRUE(HoldsTogether(image()));

  // Only the parent fields and the name changed; the dates stay.
  std::vector<uint8_t> expected = old_fdt;
  WriteU32(expected, desc::kParentAddress, 10);
  WriteU32(expected, desc::kParentSerialLow, docs_.serial);
  WriteTextField(expected, desc::kName, desc::kNameWidth, "B.TXT");
  EXPECT_TRUE(BytesEqual(bench_.sector(12), expected));
  EXPECT_TRUE(BytesEqual(bench_.sector(10).subspan(desc::kModified, 8),
                         test::Hex("20 27 03 04 05 06 07 00")));
  EXPECT_EQ(ReadSlot(bench_.sector(9), 1), dir::kDeletedEntry);
}

TEST_F(MoveTest, ADirectoryMovesWithEverythingBelowIt) {
  const VolumeTree before = ReadTree(image());
  ASSERT_TRUE(MoveMember(*bench_.volume, 15, docs_, kRoot, "TOP").ok());
  EXPECT_EQ(ReadTree(image()), Renamed(before, "/DOCS/SUB", "/TOP"));
  EXPECT_TRUE(HoldsTogether(image()));
  // Its member still records it: the directory's own sectors did not move.
  EXPECT_EQ(ReadU32(bench_.sector(17), desc::kParentAddress), 15u);

  // And down again, below a directory that is not its own.
  ASSERT_TRUE(MoveMember(*bench_.volume, 10, kRoot, sub_, "DOCS").ok());
  EXPECT_TRUE(HoldsTogether(image()));
  EXPECT_EQ(ReadTree(image()).count("/TOP/DOCS"), 1u);
}

TEST_F(MoveTest, RenamingInPlaceWritesOnlyTheName) {
  for (uint32_t address : {12u, 10u}) {
    std::vector<uint8_t> expected(bench_.sector(address).begin(),
                                  bench_.sector(address).end());
    WriteTextField(expected, desc::kName, desc::kNameWidth, "Renamed");
    const std::vector<uint8_t> others = image();
    bench_.recorder.transfers.clear();
    ASSERT_TRUE(
        MoveMember(*bench_.volume, address, kRoot, kRoot, "Renamed").ok());
    EXPECT_EQ(bench_.recorder.transfers,
              (std::vector<Transfer>{Read(address), Write(address)}));
    EXPECT_TRUE(BytesEqual(bench_.sector(address), expected));
    // Nothing else on the volume changed.
    std::vector<uint8_t> now = image();
    std::copy(others.begin() + address * kSectorSize,
              others.begin() + (address + 1) * kSectorSize,
              now.begin() + address * kSectorSize);
    EXPECT_TRUE(BytesEqual(now, others));
    WriteTextField(SectorOf(image(), address), desc::kName, desc::kNameWidth,
                   address == 12 ? "A.TXT" : "DOCS");
    bench_.Remount();
  }
}

TEST_F(MoveTest, RefusesBeforeWritingAnything) {
  // A root whose first data sector is full cannot take one more member.
  std::vector<uint8_t> full = image();
  for (std::size_t slot = 2; slot < dir::kSlotsPerSector; ++slot) {
    WriteSlot(SectorOf(full, 9), slot, 2000);
  }
  struct Case {
    const char* label;
    uint32_t address;
    DirectoryRef from;
    DirectoryRef to;
    Outcome refused;
    bool full_root = false;
  };
  const DirectoryRef wrong_serial{8, kRoot.serial ^ 1};
  const Case cases[] = {
      {"IntoItself",
       10,
       kRoot,
       {10, 0},
       Outcome::Refused(Failure::kMovesIntoItself)},
      {"BelowItself",
       10,
       kRoot,
       {15, 0},
       Outcome::Refused(Failure::kMovesIntoItself)},
      {"NoMember",
       11,
       kRoot,
       {15, 0},
       Outcome::Refused(Failure::kNotAFile, Step::kReadDescriptor)},
      {"NotListedThere", 12, docs_, sub_,
       Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData)},
      {"WrongSerial", 12, wrong_serial, docs_,
       Outcome::Refused(Failure::kWrongSerial, Step::kReadParentDescriptor)},
      {"NoDirectory",
       12,
       kRoot,
       {13, 0},
       Outcome::Refused(Failure::kNotADirectory, Step::kReadParentDescriptor)},
      {"TargetSerial",
       12,
       kRoot,
       {10, docs_.serial ^ 1},
       Outcome::Refused(Failure::kWrongSerial, Step::kReadParentDescriptor)},
      {"FullTarget", 17, sub_, kRoot,
       Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData), true},
  };
  for (const Case& c : cases) {
    if (c.full_root) bench_.medium.bytes = full;
    const std::vector<uint8_t> before = image();
    bench_.Remount();
    EXPECT_EQ(MoveMember(*bench_.volume, c.address, c.from, c.to, "X"),
              c.refused)
        << c.label;
    EXPECT_FALSE(bench_.wrote_anything()) << c.label;
    EXPECT_TRUE(BytesEqual(image(), before)) << c.label;
  }
}

// A fault at write N, for each write of the move, leaves the member listed
// where it was, where it goes, or both; never nowhere.
TEST_F(MoveTest, AFaultAtAnyWriteLeavesTheMemberListedAtLeastOnce) {
  const std::vector<uint8_t> start = image();
  for (int fail_at = 1;; ++fail_at) {
    bench_.medium.bytes = start;
    int writes = 0;
    test::FailingDevice failing(bench_.medium, [&](const Transfer& t) {
      return t.kind == Transfer::kWrite && ++writes == fail_at;
    });
    Volume& volume = bench_.Remount(&failing);
    Outcome moved = MoveMember(volume, 15, docs_, kRoot, "TOP");
    if (moved.ok()) {
      EXPECT_EQ(fail_at, 5) << "a move writes four sectors";
      break;
    }
    // Listed under one name or another, once or twice, and its file with
    // it each time.
    std::size_t listed = 0;
    std::size_t files = 0;
    for (const auto& [path, entry] : ReadTree(image())) {
      listed += entry.address == 15 ? 1 : 0;
      files += entry.address == 17 ? 1 : 0;
    }
    EXPECT_TRUE(listed == 1 || listed == 2) << "fault at write " << fail_at;
    EXPECT_EQ(files, listed) << "fault at write " << fail_at;
    // Listed once, the volume holds together; listed twice, vq2 check sees
    // the second listing, and mends it.
    if (listed == 1) {
      EXPECT_TRUE(HoldsTogether(image())) << "fault at write " << fail_at;
    } else {
      EXPECT_FALSE(test::CheckErrors(image()).empty())
          << "fault at write " << fail_at;
    }
  }
}

}  // namespace
}  // namespace vq2
