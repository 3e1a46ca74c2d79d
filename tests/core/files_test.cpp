// The smaller file operations: how many sectors a file takes, which names
// may become host file names, renaming (only the name field changes) and
// listing a directory's first data sector.
#include "vq2/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::FileBench;
using test::Hex;
using test::kRoot;
using test::Pattern;
using test::Transfer;

// A file costs one descriptor sector plus its length rounded up to whole 512-byte sectors, so an
// empty file still takes 1 and 513 bytes take 1 + 2 = 3.
TEST(SectorsForFileTest, OneDescriptorAndWholeDataSectors) {
  struct Case {
    uint64_t length;
    uint32_t sectors;
  };
  // 1468928 is 2869 * 512, so that file needs 2870 sectors, exactly the data sectors 10 to 2879.
  // The last row is the largest 32-bit length, where adding 511 to round up would wrap in 32 bits;
  // hence the 64-bit parameter.
  for (const Case& c :
       {Case{0, 1}, Case{1, 2}, Case{511, 2}, Case{512, 2}, Case{513, 3},
        Case{1000, 3}, Case{1024, 3}, Case{1025, 4}, Case{1468928, 2870},
        Case{4294967295u, 8388609}}) {
    EXPECT_EQ(SectorsForFile(c.length), c.sectors) << c.length;
  }
}

// Dots are refused as the whole names "." and "..", which mean directories to a host, while "..."
// and ".hidden" pass. Path separators of both kinds, the colon and the wildcards are refused
// wherever they stand, and a byte above 0x7F is accepted.
TEST(IsSafeHostNameTest, PlainNamesOnly) {
  struct Case {
    const char* name;
    bool safe;
  };
  for (const Case& c :
       {Case{"A.TXT", true}, Case{"read me", true}, Case{"...", true},
        Case{".hidden", true}, Case{"Caf\xE9", true}, Case{"", false},
        Case{".", false}, Case{"..", false}, Case{"a/b", false},
        Case{"/", false}, Case{"a\\b", false}, Case{"C:", false},
        Case{"*", false}, Case{"a?", false}}) {
    EXPECT_EQ(IsSafeHostName(c.name), c.safe) << c.name;
  }
}

// --- Rename ------------------------------------------------------------------

TEST(RenameFileTest, OnlyTheNameFieldChanges) {
  FileBench bench;
  ASSERT_TRUE(bench.Record("OLD NAME.TXT", Pattern(700)).ok());
  bench.Remount();
  const std::vector<uint8_t> before = {bench.medium.bytes.begin(),
                                       bench.medium.bytes.end()};
  // The clock moves on after the recording, so a rename that stamped the current time would show
  // in the date bytes 48 to 63.
  bench.fixed.clock.now = {2030, 6, 7, 8, 9, 10};

  ASSERT_TRUE(RenameFile(*bench.volume, 10, "new").ok());
  // One read and one write of the same sector: the descriptor is changed in memory and put back
  // whole, and the DAT is not written for a rename.
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 10, 1},
                                   {Transfer::kWrite, 10, 1}}));
  bench.Remount();
  auto fdt = bench.sector(10);
  // The name field is bytes 64 to 127. Three characters and a zero cover 64 to 67; the 60 bytes
  // behind them must be zero too, or the tail of the longer old name would remain.
  EXPECT_TRUE(BytesEqual(fdt.subspan(64, 4), Hex("6E 65 77 00")));
  EXPECT_TRUE(AllBytesAre(fdt.subspan(68, 60), 0x00));
  EXPECT_TRUE(
      BytesEqual(fdt.first(64), std::span(before).subspan(10 * 512, 64)));
  EXPECT_TRUE(BytesEqual(fdt.subspan(128),
                         std::span(before).subspan(10 * 512 + 128, 384)));
  // The dates are the recording's.
  EXPECT_TRUE(
      BytesEqual(fdt.subspan(48, 16),
                 Hex("20 26 12 21 03 14 27 00 20 26 12 21 03 14 27 00")));
  // No other sector changed.
  std::vector<uint8_t> after = bench.medium.bytes;
  // Putting the old sector 10 into a copy of the new image cancels the one permitted difference,
  // so equality of the two images covers all the other sectors.
  std::copy_n(before.begin() + 10 * 512, 512, after.begin() + 10 * 512);
  EXPECT_TRUE(BytesEqual(after, before));
}

TEST(RenameFileTest, ALongNameFillsTheFieldAndAShortOneZeroesTheRest) {
  FileBench bench;
  ASSERT_TRUE(bench.Record("A", Pattern(10)).ok());
  // Exactly as long as the field, so no zero byte ends the name. Byte 128 is the first one behind
  // the field and would change if the write ran one byte over.
  const std::string long_name(64, 'L');
  ASSERT_TRUE(RenameFile(*bench.volume, 10, long_name).ok());
  EXPECT_TRUE(AllBytesAre(bench.sector(10).subspan(64, 64), 'L'));
  EXPECT_EQ(bench.sector(10)[128], 0x30);

  // Shortening the name straight after the full-width one leaves 63 old 'L' bytes to be cleared,
  // which a rename from "A" would not test.
  ASSERT_TRUE(RenameFile(*bench.volume, 10, "S").ok());
  EXPECT_EQ(bench.sector(10)[64], 'S');
  EXPECT_TRUE(AllBytesAre(bench.sector(10).subspan(65, 63), 0x00));
  EXPECT_EQ(bench.sector(10)[128], 0x30);
}

// The three addresses are the root's descriptor, a sub-directory's descriptor, and a file
// descriptor whose third byte has been overwritten. The refusal comes at the read step, before a
// write is tried.
TEST(RenameFileTest, AnythingButAnFdtIsRefusedUnwritten) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceDirectory(image, 10, "DOCS", kRoot, 7);
  test::PlaceFdt(image, 12, {"GONE", 5, 1});
  image[12 * 512 + 2] = 'E';
  FileBench bench(image);
  for (uint32_t address : {8u, 10u, 12u}) {
    EXPECT_EQ(RenameFile(*bench.volume, address, "X"),
              Outcome::Refused(Failure::kNotAFile, Step::kReadFdt))
        << address;
  }
  EXPECT_FALSE(bench.wrote_anything());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
}

TEST(RenameFileTest, AFailedWriteIsNamed) {
  FileBench bench(test::NewVolumeBytes());
  ASSERT_TRUE(bench.Record("A", Pattern(10)).ok());
  // Reads still pass, so the rename gets beyond its first step and fails at the write. The file is
  // recorded before this device is mounted because recording needs writes itself. 5 is the code
  // the device reports when the test gives none.
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kWrite;
  });
  bench.Remount(&failing);
  EXPECT_EQ(RenameFile(*bench.volume, 10, "B"),
            Outcome::TransferFailed(Step::kWriteFdt, 5));
  EXPECT_EQ(bench.sector(10)[64], 'A');
}

// --- List --------------------------------------------------------------------

struct ExpectedRow {
  uint32_t address;
  std::string name;
  MemberKind kind;
  uint8_t attributes;
  uint32_t file_size;
  const char* modified;
};

// The size check must stay ahead of the loop, which indexes both vectors with one counter. A
// failed ASSERT leaves this helper alone; the calling test goes on.
void ExpectRows(const std::vector<ListRow>& rows,
                const std::vector<ExpectedRow>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(rows[i].address, expected[i].address);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_EQ(rows[i].attributes, expected[i].attributes);
    EXPECT_EQ(rows[i].file_size, expected[i].file_size);
    EXPECT_TRUE(BytesEqual(rows[i].modified, Hex(expected[i].modified)));
  }
}

// A root listing a directory, a deleted entry, a file, a sector that is no
// descriptor, an address past the volume, an end of list and a member
// behind it.
std::vector<uint8_t> ImageWithMembers() {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, 10, {"A.TXT", 1000, 2});
  test::PlaceDirectory(image, 13, "DOCS", kRoot, 7);  // slot 0
  // Sector 9 is the root's data sector, directly behind its descriptor in sector 8.
  auto root = test::SectorOf(image, 9);
  WriteSlot(root, 1, dir::kDeletedEntry);
  WriteSlot(root, 2, 10);
  WriteSlot(root, 3, 2000);  // new data sectors: 0xF6 everywhere
  WriteSlot(root, 4, 5000);  // past the volume: left out
  WriteSlot(root, 5, 0);
  WriteSlot(root, 6, 10);  // after the end of list: not listed
  // Byte 37 is the attribute byte; 0xFF shows that a row carries it unmasked.
  image[10 * 512 + 37] = 0xFF;
  return image;
}

TEST(ListDirectoryTest, MembersInSlotOrderUpToTheEndOfList) {
  FileBench bench(ImageWithMembers());

  Result<std::vector<ListRow>> listed = ListDirectory(*bench.volume, 8);
  ASSERT_TRUE(listed.ok());
  // Slot 1 is skipped as deleted, slot 4 is dropped and the zero in slot 5 ends the list. Sector
  // 2000 still gets a row: its name, attributes and date are the raw 0xF6 bytes, with all 64 name
  // bytes kept as there is no zero among them, but its size is given as 0 because it is no file.
  ExpectRows(
      listed.value,
      {{13, "DOCS", MemberKind::kDirectory, 1, 0, "20 26 12 21 03 14 27 00"},
       {10, "A.TXT", MemberKind::kFile, 0xFF, 1000, "20 26 12 21 03 14 27 00"},
       {2000, std::string(64, '\xF6'), MemberKind::kOther, 0xF6, 0,
        "F6 F6 F6 F6 F6 F6 F6 F6"}});
  EXPECT_FALSE(bench.wrote_anything());
}

// The members that cannot be read are left out of the rows, and told to a
// caller that asks, with the read that failed, in slot order.
TEST(ListDirectoryTest, TellsTheMembersItCouldNotRead) {
  FileBench bench(ImageWithMembers());
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == 10;
  });
  bench.Remount(&failing);
  std::vector<UnreadableMember> unreadable;
  Result<std::vector<ListRow>> listed =
      ListDirectory(*bench.volume, 8, &unreadable);
  // An unreadable member does not fail the listing: the search goes on to slot 3 and returns the
  // rows it could build.
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0].address, 13u);
  EXPECT_EQ(listed.value[1].address, 2000u);
  ASSERT_EQ(unreadable.size(), 2u);
  EXPECT_EQ(unreadable[0].address, 10u);
  EXPECT_EQ(unreadable[0].read,
            Outcome::TransferFailed(Step::kReadDescriptor, 5));
  // The address past the volume is refused before the device.
  EXPECT_EQ(unreadable[1].address, 5000u);
  // The code tells the two causes apart: 5 came from the device, kTransferRefused from the check
  // on the address.
  EXPECT_EQ(unreadable[1].read,
            Outcome::TransferFailed(Step::kReadDescriptor, kTransferRefused));
}

TEST(ListDirectoryTest, ReadsTheFirstDataSectorAndEachMemberOnce) {
  // Two data sectors recorded: only the first is listed.
  std::vector<uint8_t> image = ImageWithMembers();
  WriteU32(test::SectorOf(image, 8), desc::kDataSectorCount, 2);
  FileBench bench(image);
  ASSERT_TRUE(ListDirectory(*bench.volume, 8).ok());
  // The address past the volume never reaches the device.
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 9, 1},
                                   {Transfer::kRead, 13, 1},
                                   {Transfer::kRead, 10, 1},
                                   {Transfer::kRead, 2000, 1}}));
}

TEST(ReadMemberTest, GivesTheRowTheListingGivesAndReadsOneSector) {
  FileBench bench(ImageWithMembers());
  Result<std::vector<ListRow>> listed = ListDirectory(*bench.volume, 8);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value.size(), 3u);
  for (const ListRow& row : listed.value) {
    SCOPED_TRACE(row.address);
    // Cleared on each pass, so the comparison below sees this one call's transfers and not those
    // of the listing or the previous row.
    bench.recorder.transfers.clear();
    Result<ListRow> member = ReadMember(*bench.volume, row.address);
    ASSERT_TRUE(member.ok());
    EXPECT_EQ(member.value.address, row.address);
    EXPECT_EQ(member.value.name, row.name);
    EXPECT_EQ(member.value.kind, row.kind);
    EXPECT_EQ(member.value.attributes, row.attributes);
    EXPECT_EQ(member.value.file_size, row.file_size);
    EXPECT_EQ(member.value.modified, row.modified);
    EXPECT_EQ(bench.recorder.transfers,
              (std::vector<Transfer>{{Transfer::kRead, row.address, 1}}));
  }

  bench.recorder.transfers.clear();
  // 2880 is the first address past the last sector, 2879, so this is the boundary case of the
  // refusal.
  EXPECT_EQ(ReadMember(*bench.volume, 2880).outcome,
            Outcome::TransferFailed(Step::kReadDescriptor, kTransferRefused));
  EXPECT_TRUE(bench.recorder.transfers.empty());
  test::FailingDevice failing(bench.medium,
                              [](const Transfer& t) { return t.first == 13; });
  bench.Remount(&failing);
  EXPECT_EQ(ReadMember(*bench.volume, 13).outcome,
            Outcome::TransferFailed(Step::kReadDescriptor, 5));
  EXPECT_FALSE(bench.wrote_anything());
}

TEST(ListDirectoryTest, ASubDirectoryListsItsOwnMembers) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceDirectory(image, 10, "DOCS", kRoot, 7);
  FileBench bench(image);
  // The directory placed at 10 also occupies sector 11 with its data, so the new file's descriptor
  // lands at 12, the address expected below.
  ASSERT_TRUE(bench.Record("IN DOCS", Pattern(3), DirectoryRef{10, 7}).ok());
  Result<std::vector<ListRow>> listed = ListDirectory(*bench.volume, 10);
  ASSERT_TRUE(listed.ok());
  ExpectRows(listed.value, {{12, "IN DOCS", MemberKind::kFile, 1, 3,
                             "20 26 12 21 03 14 27 00"}});
}

TEST(ListDirectoryTest, EmptyUnreadableAndOffTheVolume) {
  FileBench bench;
  Result<std::vector<ListRow>> empty = ListDirectory(*bench.volume, 8);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.empty());

  // The data sector of a directory at 2879 would be 2880, off the volume. That counts as damage
  // and is a refusal, not a failed transfer.
  EXPECT_EQ(ListDirectory(*bench.volume, 2879).outcome,
            Outcome::Refused(Failure::kDamaged, Step::kReadDirectoryData));

  // With a member on the medium, the failed read of sector 9 is told apart from the empty listing
  // above by its outcome, though both give no rows.
  ASSERT_TRUE(bench.Record("A", Pattern(3)).ok());
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == 9;
  });
  bench.Remount(&failing);
  Result<std::vector<ListRow>> unread = ListDirectory(*bench.volume, 8);
  EXPECT_EQ(unread.outcome,
            Outcome::TransferFailed(Step::kReadDirectoryData, 5));
  EXPECT_TRUE(unread.value.empty());
}

}  // namespace
}  // namespace vq2
