// Directory and file descriptors: their bytes, the round trip through the
// records, the tests by which a descriptor is accepted, and the slots of a
// directory data sector.
#include "vq2/descriptors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Hex;

using Sector = std::array<uint8_t, kSectorSize>;

// What encoding must leave alone.
constexpr uint8_t kUntouched = 0xA5;

// Fills the whole sector with a non-zero value before encoding. A byte the encoder should have
// cleared then shows up as kUntouched instead of passing as a zero, and a byte it should have
// skipped is seen to have kept its value.
Sector DirtySector() {
  Sector sector;
  sector.fill(kUntouched);
  return sector;
}

// Turns hexadecimal text into a stamp byte for byte, with no BCD conversion. The copy does not
// check the length, so the text must not give more bytes than a stamp holds, which is eight; with
// fewer, the rest stay zero.
DateTimeStamp Stamp(const char* hex) {
  std::vector<uint8_t> bytes = Hex(hex);
  DateTimeStamp stamp{};
  std::copy(bytes.begin(), bytes.end(), stamp.begin());
  return stamp;
}

// A sub-directory descriptor with a distinct value in every field.
DdtRecord SampleDirectory() {
  DdtRecord record;
  record.signature = "DDT";
  record.format_byte = 0;
  record.sector_size = 512;
  // The two bytes differ so that a swapped order shows: stored low byte first, 0x0102 appears as
  // 02 01 at offset 6.
  record.reserved6 = 0x0102;
  record.self_address = 2879;
  record.next_descriptor = 0x0A0B0C0D;
  record.data_sector_count = 1;
  record.parent_address = 8;
  record.parent_serial = 0x44332211;
  record.serial = 0x0C1B2D7F;
  record.format_word = 0;  // encoded as 4 all the same
  record.reserved34 = 0x0304;
  record.reserved36 = 0x05;
  record.attributes = 0x01;
  record.reserved38 = {0xDEADBEEF, 1};  // never stored
  // This is an array of bytes, not a number, so it is stored in the order written here: 5A at
  // offset 46, 00 at 47.
  record.mark_word = {0x5A, 0x00};
  record.created = Stamp("20 26 12 21 03 14 27 00");
  record.modified = Stamp("20 26 12 22 04 15 28 00");
  record.name = "DOCS";
  // The character 0, stored as 0x30 at offset 128, not a zero byte. It makes the text one
  // character long, so the tests can tell it from an empty field.
  record.extra_text = "0";
  return record;
}

// The first 64 bytes that SampleDirectory must encode to, eight to a row, so row n starts at
// offset 8 * n counting from 0. Numbers are little-endian: 2879 is 0x0B3F and appears as 3F 0B 00
// 00. When a field of the sample changes, its bytes here must change too.
const char* const kSampleDirectoryHead =
    "44 44 54 00 00 02 02 01"   // "DDT", 0, 512, reserved6
    "3F 0B 00 00 0D 0C 0B 0A"   // self 2879, next
    "01 00 00 00 08 00 00 00"   // one data sector, parent 8
    "11 22 33 44 7F 2D 1B 0C"   // parent serial, serial
    "04 00 04 03 05 01 00 00"   // format word 4, 0; reserved; attributes
    "00 00 00 00 00 00 5A 00"   // reserved38 zero; mark word
    "20 26 12 21 03 14 27 00"   // created
    "20 26 12 22 04 15 28 00";  // modified

// The FDT of a 1000-byte file recorded at sector 10 in the root.
FdtRecord SampleFile() {
  // The format byte and the reserved fields are not set here. They must start out as zero in a new
  // FdtRecord, because kSampleFileHead expects zeros in their places.
  FdtRecord record;
  record.signature = "FDT";
  record.sector_size = 512;
  record.self_address = 10;
  record.next_descriptor = 0;
  record.data_sector_count = 2;
  record.parent_address = 8;
  record.parent_serial = 0x44332211;
  // 1000 bytes need two sectors of 512, which agrees with data_sector_count above. The value is
  // 0x03E8, stored as E8 03 00 00 at offset 28.
  record.file_size = 1000;
  // Unlike the format word of a directory, this one is stored as given, so the zero stays a zero.
  record.format_word = 0;
  record.attributes = 1;
  record.mark_word = {0x5A, 0x00};
  record.created = Stamp("20 26 03 05 10 20 30 00");
  record.modified = Stamp("20 26 03 05 10 20 30 00");
  record.name = "REPORT.TXT";
  record.extra_text = "0";
  return record;
}

// The layout follows the directory head, except that the four bytes at offset 28 hold the file
// size where a directory has its own serial.
const char* const kSampleFileHead =
    "46 44 54 00 00 02 00 00"   // "FDT", 0, 512, 0
    "0A 00 00 00 00 00 00 00"   // self 10, no next
    "02 00 00 00 08 00 00 00"   // two data sectors, parent 8
    "11 22 33 44 E8 03 00 00"   // parent serial, 1000 bytes
    "00 00 00 00 00 01 00 00"   // format word 0; attributes 1
    "00 00 00 00 00 00 5A 00"   // mark word
    "20 26 03 05 10 20 30 00"   // created
    "20 26 03 05 10 20 30 00";  // modified

TEST(DirectoryDescriptorCodecTest, EncodesEveryFieldInPlace) {
  Sector sector = DirtySector();
  EncodeDirectoryDescriptor(SampleDirectory(), sector);
  EXPECT_TRUE(
      BytesEqual(std::span(sector).first(64), Hex(kSampleDirectoryHead)));
  // The name field covers offsets 64 to 127. DOCS takes the first four bytes, and the other 60
  // must be cleared, or the kUntouched bytes behind the name would be read as part of it.
  EXPECT_TRUE(BytesEqual(std::span(sector).subspan(64, 4), Hex("44 4F 43 53")));
  EXPECT_TRUE(AllBytesAre(std::span(sector).subspan(68, 60), 0x00));
  // The extra text covers offsets 128 to 255: one byte for the character 0, then 127 zeros.
  EXPECT_EQ(sector[128], 0x30);
  EXPECT_TRUE(AllBytesAre(std::span(sector).subspan(129, 127), 0x00));
  // A descriptor ends at offset 256. The encoder must leave the second half of the sector as it
  // found it, so a caller who wants it cleared has to do that beforehand.
  EXPECT_TRUE(AllBytesAre(std::span(sector).subspan(256), kUntouched));
}

// Most expected values are written out because two fields do not come back as given: format_word
// goes in as 0 and returns as 4, and reserved38 goes in non-zero and returns as zeros. Comparing
// the whole record with the original would therefore fail.
TEST(DirectoryDescriptorCodecTest, RoundTripKeepsEveryStoredField) {
  const DdtRecord original = SampleDirectory();
  Sector sector = DirtySector();
  EncodeDirectoryDescriptor(original, sector);
  DdtRecord decoded = DecodeDirectoryDescriptor(sector);

  EXPECT_EQ(decoded.signature, "DDT");
  EXPECT_EQ(decoded.format_byte, 0);
  EXPECT_EQ(decoded.sector_size, 512);
  EXPECT_EQ(decoded.reserved6, 0x0102);
  EXPECT_EQ(decoded.self_address, 2879u);
  EXPECT_EQ(decoded.next_descriptor, 0x0A0B0C0Du);
  EXPECT_EQ(decoded.data_sector_count, 1u);
  EXPECT_EQ(decoded.parent_address, 8u);
  EXPECT_EQ(decoded.parent_serial, 0x44332211u);
  EXPECT_EQ(decoded.serial, 0x0C1B2D7Fu);
  EXPECT_EQ(decoded.format_word, 4);
  EXPECT_EQ(decoded.reserved34, 0x0304);
  EXPECT_EQ(decoded.reserved36, 0x05);
  EXPECT_EQ(decoded.attributes, 0x01);
  EXPECT_EQ(decoded.reserved38, (std::array<uint32_t, 2>{0, 0}));
  EXPECT_EQ(decoded.mark_word, (std::array<uint8_t, 2>{0x5A, 0x00}));
  EXPECT_EQ(decoded.created, original.created);
  EXPECT_EQ(decoded.modified, original.modified);
  EXPECT_EQ(decoded.name, "DOCS");
  EXPECT_EQ(decoded.extra_text, "0");

  // Encoding what was decoded gives the same bytes again.
  Sector again = DirtySector();
  // The values the first encoding changed, 4 and the zeros, are ones the encoder leaves as they
  // are, so a second pass changes nothing. Both sectors start out dirty in the same way, which
  // lets the comparison cover the untouched half as well.
  EncodeDirectoryDescriptor(decoded, again);
  EXPECT_TRUE(BytesEqual(again, sector));
}

TEST(DirectoryDescriptorCodecTest, FormatWordIsAlwaysFourAndReservedZero) {
  struct Case {
    uint16_t format_word;
    std::array<uint32_t, 2> reserved38;
  };
  // The cases cover a word that needs correcting, one that is already 4 beside reserved values
  // that must be dropped, and all bits set. The result has to be the same whatever the record
  // holds.
  for (const Case& c : {Case{0, {0, 0}}, Case{4, {1, 2}},
                        Case{0xFFFF, {0xFFFFFFFF, 0xFFFFFFFF}}}) {
    DdtRecord record = SampleDirectory();
    record.format_word = c.format_word;
    record.reserved38 = c.reserved38;
    Sector sector = DirtySector();
    EncodeDirectoryDescriptor(record, sector);
    // The word is checked byte by byte, so the low byte 4 must come first. The eight bytes from
    // offset 38 are the two reserved numbers, and they end just before the mark word at 46.
    EXPECT_EQ(sector[32], 4) << "format word " << c.format_word;
    EXPECT_EQ(sector[33], 0) << "format word " << c.format_word;
    EXPECT_TRUE(AllBytesAre(std::span(sector).subspan(38, 8), 0x00));
  }
}

// Puts one value into four neighbouring fields at once. 0x01020304 has four different bytes and so
// exposes any wrong order, while 0xFFFFFFFF shows that large values pass through without being
// limited to the size of a volume.
TEST(DirectoryDescriptorCodecTest, AddressesAreLittleEndian) {
  struct Case {
    uint32_t value;
    const char* bytes;
  };
  const Case cases[] = {
      {2879, "3F 0B 00 00"},
      {8, "08 00 00 00"},
      {0x01020304, "04 03 02 01"},
      {0xFFFFFFFF, "FF FF FF FF"},
  };
  for (const Case& c : cases) {
    DdtRecord record = SampleDirectory();
    record.self_address = c.value;
    record.next_descriptor = c.value;
    record.data_sector_count = c.value;
    record.parent_address = c.value;
    Sector sector = DirtySector();
    EncodeDirectoryDescriptor(record, sector);
    // The offsets of self_address, next_descriptor, data_sector_count and parent_address, in that
    // order.
    for (std::size_t offset : {8u, 12u, 16u, 20u}) {
      EXPECT_TRUE(
          BytesEqual(std::span(sector).subspan(offset, 4), Hex(c.bytes)))
          << "value " << c.value << " at " << offset;
    }
    DdtRecord decoded = DecodeDirectoryDescriptor(sector);
    EXPECT_EQ(decoded.self_address, c.value);
    EXPECT_EQ(decoded.next_descriptor, c.value);
    EXPECT_EQ(decoded.data_sector_count, c.value);
    EXPECT_EQ(decoded.parent_address, c.value);
  }
}

TEST(DirectoryDescriptorCodecTest, DecodesTheRootOfANewVolume) {
  std::vector<uint8_t> image = test::NewVolumeBytes("", "ARCHIVE");
  // The root descriptor of a new volume is in sector 8. Its address and its serial, 0x44332211,
  // are the parent address and parent serial that both sample records carry, so the samples
  // describe children of such a root.
  DdtRecord root = DecodeDirectoryDescriptor(test::SectorOf(image, 8));
  EXPECT_EQ(root.signature, "RDT");
  EXPECT_EQ(root.self_address, 8u);
  EXPECT_EQ(root.data_sector_count, 1u);
  // The root has no parent, which is recorded as address 0 and serial 0.
  EXPECT_EQ(root.parent_address, 0u);
  EXPECT_EQ(root.parent_serial, 0u);
  EXPECT_EQ(root.serial, 0x44332211u);
  EXPECT_EQ(root.format_word, 4);
  EXPECT_EQ(root.attributes, 0);
  EXPECT_EQ(root.created, Stamp("20 26 12 21 03 14 27 00"));
  EXPECT_EQ(root.modified, root.created);
  EXPECT_EQ(root.name, "ARCHIVE");
  EXPECT_EQ(root.extra_text, "");
}

TEST(FileDescriptorCodecTest, ThousandByteFileInTheRoot) {
  Sector sector = DirtySector();
  EncodeFileDescriptor(SampleFile(), sector);
  EXPECT_TRUE(BytesEqual(std::span(sector).first(64), Hex(kSampleFileHead)));
  // Ten characters of the name and one zero make eleven bytes, so the remaining zeros run from
  // offset 75 for 53 bytes, up to the end of the name field at 128.
  EXPECT_TRUE(BytesEqual(std::span(sector).subspan(64, 11),
                         Hex("52 45 50 4F 52 54 2E 54 58 54 00")));
  EXPECT_TRUE(AllBytesAre(std::span(sector).subspan(75, 53), 0x00));
  EXPECT_EQ(sector[128], 0x30);
  EXPECT_TRUE(AllBytesAre(std::span(sector).subspan(129, 127), 0x00));
  EXPECT_TRUE(AllBytesAre(std::span(sector).subspan(256), kUntouched));
}

// A file keeps its format byte, format word and the reserved fields at 6, 34 and 36 as given, so
// each gets a value of its own here. Only reserved38 is dropped, as it is for a directory: 5 and 6
// go in, zeros come back.
TEST(FileDescriptorCodecTest, RoundTripKeepsEveryStoredField) {
  FdtRecord original = SampleFile();
  original.format_byte = 0x07;
  original.reserved6 = 0x0809;
  original.next_descriptor = 2000;
  original.format_word = 0x1234;
  original.reserved34 = 0x5678;
  original.reserved36 = 0x9A;
  original.attributes = 0xFF;
  original.reserved38 = {5, 6};
  original.modified = Stamp("20 27 01 02 03 04 05 00");
  Sector sector = DirtySector();
  EncodeFileDescriptor(original, sector);
  // The six bytes from offset 32 are the format word 0x1234, reserved34 0x5678, reserved36 0x9A
  // and the attributes 0xFF. The two words are stored low byte first.
  EXPECT_TRUE(
      BytesEqual(std::span(sector).subspan(32, 6), Hex("34 12 78 56 9A FF")));
  EXPECT_TRUE(AllBytesAre(std::span(sector).subspan(38, 8), 0x00));

  FdtRecord decoded = DecodeFileDescriptor(sector);
  EXPECT_EQ(decoded.signature, "FDT");
  EXPECT_EQ(decoded.format_byte, 0x07);
  EXPECT_EQ(decoded.sector_size, 512);
  EXPECT_EQ(decoded.reserved6, 0x0809);
  EXPECT_EQ(decoded.self_address, 10u);
  EXPECT_EQ(decoded.next_descriptor, 2000u);
  EXPECT_EQ(decoded.data_sector_count, 2u);
  EXPECT_EQ(decoded.parent_address, 8u);
  EXPECT_EQ(decoded.parent_serial, 0x44332211u);
  EXPECT_EQ(decoded.file_size, 1000u);
  EXPECT_EQ(decoded.format_word, 0x1234);
  EXPECT_EQ(decoded.reserved34, 0x5678);
  EXPECT_EQ(decoded.reserved36, 0x9A);
  EXPECT_EQ(decoded.attributes, 0xFF);
  EXPECT_EQ(decoded.reserved38, (std::array<uint32_t, 2>{0, 0}));
  EXPECT_EQ(decoded.mark_word, (std::array<uint8_t, 2>{0x5A, 0x00}));
  EXPECT_EQ(decoded.created, original.created);
  EXPECT_EQ(decoded.modified, Stamp("20 27 01 02 03 04 05 00"));
  EXPECT_EQ(decoded.name, "REPORT.TXT");
  EXPECT_EQ(decoded.extra_text, "0");
}

// --- Names, for both kinds of descriptor -------------------------------------

const std::string k64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// One name and what it should become on disk and when read again. The stored form must not exceed
// 64 bytes, because the test subtracts its length from 64 to find how much zero fill to expect,
// and that unsigned subtraction would wrap.
struct NameCase {
  const char* label;
  std::string name;       // as given in the record
  std::string stored;     // the bytes at 64.. before the zero fill
  std::string read_back;  // the name decoded again
};
// Test names and failure messages show the label only.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class DescriptorNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  // Encodes the name as a directory and as a file; both must agree.
  std::vector<Sector> Encoded(const NameCase& c) {
    Sector directory = DirtySector();
    DdtRecord ddt = SampleDirectory();
    ddt.name = c.name;
    // Puts a non-zero byte right behind the name field. A 64-character name has no zero to end it,
    // so a decoder that read too far would return the name with EXTRA attached.
    ddt.extra_text = "EXTRA";
    EncodeDirectoryDescriptor(ddt, directory);
    Sector file = DirtySector();
    FdtRecord fdt = SampleFile();
    fdt.name = c.name;
    fdt.extra_text = "EXTRA";
    EncodeFileDescriptor(fdt, file);
    return {directory, file};
  }
};

// Both decoders run on both sectors. That works because the name and the extra text lie at the
// same offsets in a directory and in a file, and because decoding does not depend on the
// signature.
TEST_P(DescriptorNameTest, StoredZeroFilledAndReadUpToTheFirstZero) {
  const NameCase& c = GetParam();
  for (const Sector& sector : Encoded(c)) {
    // Copies the characters into unsigned bytes, so that 0xE9 in the Latin1 case compares as a
    // byte even where char is signed.
    std::vector<uint8_t> stored(c.stored.begin(), c.stored.end());
    EXPECT_TRUE(
        BytesEqual(std::span(sector).subspan(64, stored.size()), stored));
    EXPECT_TRUE(AllBytesAre(
        std::span(sector).subspan(64 + stored.size(), 64 - stored.size()),
        0x00));
    EXPECT_EQ(DecodeDirectoryDescriptor(sector).name, c.read_back);
    EXPECT_EQ(DecodeFileDescriptor(sector).name, c.read_back);
    // The name never runs into the text behind it.
    EXPECT_EQ(DecodeFileDescriptor(sector).extra_text, "EXTRA");
  }
}

// Only the outer blanks go: the name with two blanks at each end is stored as "my docs", its inner
// blank kept. SixtyFourNoZero fills the field completely and leaves no room for a zero. The labels
// become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, DescriptorNameTest,
    ::testing::Values(
        NameCase{"Docs", "DOCS", "DOCS", "DOCS"},
        NameCase{"OneLetter", "a", "a", "a"},
        NameCase{"BlanksTrimmed", "  my docs  ", "my docs", "my docs"},
        NameCase{"SixtyFourNoZero", k64, k64, k64},
        NameCase{"Latin1", "r\xE9sum\xE9", "r\xE9sum\xE9", "r\xE9sum\xE9"},
        NameCase{"Empty", "", "", ""}),
    [](const auto& row) { return std::string(row.param.label); });

// No field here contains a zero, so only its width can end it: 64 bytes of N, then 128 of X. A Z
// in the extra text would mean that reading went past offset 256. The signature bytes are zero,
// and the decoders still return the texts.
TEST(DescriptorDecodeTest, FullFieldsStopAtTheirWidth) {
  Sector sector{};
  std::fill_n(sector.begin() + 64, 64, uint8_t{'N'});
  std::fill_n(sector.begin() + 128, 128, uint8_t{'X'});
  std::fill_n(sector.begin() + 256, 256, uint8_t{'Z'});
  EXPECT_EQ(DecodeDirectoryDescriptor(sector).name, std::string(64, 'N'));
  EXPECT_EQ(DecodeDirectoryDescriptor(sector).extra_text,
            std::string(128, 'X'));
  EXPECT_EQ(DecodeFileDescriptor(sector).name, std::string(64, 'N'));
  EXPECT_EQ(DecodeFileDescriptor(sector).extra_text, std::string(128, 'X'));
}

// The decoders return zeros for reserved38 whatever the sector holds. A descriptor that is decoded
// and encoded again therefore loses any bytes it had at offsets 38 to 45.
TEST(DescriptorDecodeTest, ReservedBytesAreNotRead) {
  Sector sector{};
  std::fill_n(sector.begin() + 38, 8, uint8_t{0x77});
  EXPECT_EQ(DecodeDirectoryDescriptor(sector).reserved38,
            (std::array<uint32_t, 2>{0, 0}));
  EXPECT_EQ(DecodeFileDescriptor(sector).reserved38,
            (std::array<uint32_t, 2>{0, 0}));
}

// What follows the first zero is ignored even when it is not zero itself, so old bytes left behind
// a shorter name do not come back as part of it.
TEST(DescriptorDecodeTest, NameEndsAtTheFirstZeroByte) {
  Sector sector{};
  std::vector<uint8_t> field = Hex("41 42 43 00 44 45 46");  // "ABC", 0, "DEF"
  std::copy(field.begin(), field.end(), sector.begin() + 64);
  EXPECT_EQ(DecodeDirectoryDescriptor(sector).name, "ABC");
  EXPECT_EQ(DecodeFileDescriptor(sector).name, "ABC");
}

// --- Descriptor tests --------------------------------------------------------

struct DescriptorTestCase {
  // The five flags are the answers of five separate tests to the same sector. They differ in
  // strictness, so a case often passes one and fails another.
  const char* label;
  const char* head;  // bytes 0..7
  // Written at offset 16. Only the walkable test depends on it, and only on whether it is zero:
  // 0xFFFFFFFF passes as well as 1.
  uint32_t data_sector_count;
  // Needs a directory signature, format byte 0, sector size 512 and at least one data sector.
  // NoDataSector fails this and still counts as a directory.
  bool walkable;
  // Looks at the signature alone, RDT or DDT in capitals. A directory with a wrong sector size
  // still passes, but one whose signature has become DDE does not.
  bool directory;
  // True for DDT only, which is how the root is told from the directories below it.
  bool sub_directory;
  bool file_short;  // signature "FDT"
  bool file_full;   // and format byte 0, sector size 512
};
// Test names and failure messages show the label only.
void PrintTo(const DescriptorTestCase& c, std::ostream* out) {
  *out << c.label;
}

class DescriptorAcceptanceTest
    : public ::testing::TestWithParam<DescriptorTestCase> {};

TEST_P(DescriptorAcceptanceTest, AcceptsWhatItsTestNames) {
  const DescriptorTestCase& c = GetParam();
  // Everything outside the head and the count stays zero, so the answers cannot depend on a name,
  // a self address or a parent. The sector size is read from bytes 4 and 5 low byte first: 00 02
  // is 512, while 02 00 is 2 and is rejected by the strict tests.
  Sector sector{};
  std::vector<uint8_t> head = Hex(c.head);
  std::copy(head.begin(), head.end(), sector.begin());
  WriteU32(sector, 16, c.data_sector_count);
  EXPECT_EQ(IsWalkableDirectory(sector), c.walkable);
  EXPECT_EQ(IsDirectoryDescriptor(sector), c.directory);
  EXPECT_EQ(IsSubDirectoryDescriptor(sector), c.sub_directory);
  EXPECT_EQ(IsFileDescriptor(sector), c.file_short);
  EXPECT_EQ(IsValidFileDescriptor(sector), c.file_full);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Signatures, DescriptorAcceptanceTest,
    ::testing::Values(
        //                  head                        count walk  dir   sub   fshort ffull
        DescriptorTestCase{"Root", "52 44 54 00 00 02 00 00", 1, true, true, false, false, false},
        DescriptorTestCase{"SubDirectory", "44 44 54 00 00 02 00 00", 1, true, true, true, false, false},
        DescriptorTestCase{"ManyDataSectors", "44 44 54 00 00 02 00 00", 0xFFFFFFFF, true, true, true, false, false},
        DescriptorTestCase{"NoDataSector", "44 44 54 00 00 02 00 00", 0, false, true, true, false, false},
        DescriptorTestCase{"FormatByteSet", "52 44 54 01 00 02 00 00", 1, false, true, false, false, false},
        DescriptorTestCase{"SectorSize256", "44 44 54 00 00 01 00 00", 1, false, true, true, false, false},
        DescriptorTestCase{"SectorSizeBytesSwapped", "44 44 54 00 02 00 00 00", 1, false, true, true, false, false},
        DescriptorTestCase{"SectorSize513", "44 44 54 00 01 02 00 00", 1, false, true, true, false, false},
        DescriptorTestCase{"RemovedDirectory", "44 44 45 00 00 02 00 00", 1, false, false, false, false, false},
        DescriptorTestCase{"LowerCase", "64 64 74 00 00 02 00 00", 1, false, false, false, false, false},
        DescriptorTestCase{"File", "46 44 54 00 00 02 00 00", 2, false, false, false, true, true},
        DescriptorTestCase{"DeletedFile", "46 44 45 00 00 02 00 00", 2, false, false, false, false, false},
        DescriptorTestCase{"FileFormatByteSet", "46 44 54 01 00 02 00 00", 2, false, false, false, true, false},
        DescriptorTestCase{"FileSectorSize256", "46 44 54 00 00 01 00 00", 2, false, false, false, true, false},
        DescriptorTestCase{"FileSectorSizeBytesSwapped", "46 44 54 00 02 00 00 00", 2, false, false, false, true, false},
        DescriptorTestCase{"FileSectorSize513", "46 44 54 00 01 02 00 00", 2, false, false, false, true, false},
        DescriptorTestCase{"Zeroes", "00 00 00 00 00 00 00 00", 1, false, false, false, false, false},
        DescriptorTestCase{"Mat", "4D 41 54 00 00 02 00 00", 1, false, false, false, false, false}),
    [](const auto& row) { return std::string(row.param.label); });
// clang-format on

// --- Directory data sectors --------------------------------------------------

TEST(ClassifyEntryTest, ZeroEndsAllOnesIsDeletedTheRestAreMembers) {
  struct Case {
    uint32_t entry;
    EntryKind kind;
  };
  // Only the two exact values are special. 0x000000FF and 0xFF000000 would fail a check that
  // looked at a single byte, and 0xFFFFFFFE shows that an entry counts as a member without any
  // check that such a sector exists.
  const Case cases[] = {
      {0x00000000, EntryKind::kEndOfList}, {0xFFFFFFFF, EntryKind::kDeleted},
      {0x00000001, EntryKind::kMember},    {0x00000008, EntryKind::kMember},
      {0x00000B3F, EntryKind::kMember},    {0x000000FF, EntryKind::kMember},
      {0xFF000000, EntryKind::kMember},    {0xFFFFFFFE, EntryKind::kMember},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyEntry(c.entry), c.kind) << "entry " << c.entry;
  }
}

// A sector of 512 bytes holds 128 slots of four bytes, numbered 0 to 127, and slot n starts at
// offset 4 * n. The last one is therefore at 508, and the 500 bytes between slot 1 and slot 127
// must remain zero.
TEST(DirectorySlotTest, SlotsAreFourLittleEndianBytes) {
  Sector data{};
  WriteSlot(data, 0, 0x0000000A);
  WriteSlot(data, 1, 0xFFFFFFFF);
  WriteSlot(data, 127, 0x00000B3F);
  EXPECT_TRUE(
      BytesEqual(std::span(data).first(8), Hex("0A 00 00 00 FF FF FF FF")));
  EXPECT_TRUE(BytesEqual(std::span(data).subspan(508), Hex("3F 0B 00 00")));
  EXPECT_TRUE(AllBytesAre(std::span(data).subspan(8, 500), 0x00));
  EXPECT_EQ(ReadSlot(data, 0), 10u);
  EXPECT_EQ(ReadSlot(data, 1), 0xFFFFFFFFu);
  EXPECT_EQ(ReadSlot(data, 127), 2879u);
}

struct SlotCase {
  const char* label;
  std::vector<uint32_t> slots;  // from slot 0; the rest stay 0
  // Empty when neither kind of free slot exists, that is, when all 128 slots hold members.
  std::optional<std::size_t> free_slot;
};
// Test names and failure messages show the label only.
void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.label; }

// Makes entries two apart: 10, 12, 14 and so on, up to 264 for 128 of them. With the default start
// none is 0 or all ones, so no entry is mistaken for a free slot.
std::vector<uint32_t> Members(std::size_t count, uint32_t first = 10) {
  std::vector<uint32_t> slots;
  for (std::size_t i = 0; i < count; ++i) {
    slots.push_back(first + static_cast<uint32_t>(i) * 2);
  }
  return slots;
}

class FindFreeSlotTest : public ::testing::TestWithParam<SlotCase> {};

// The search takes whichever comes first, a deleted slot or the end of the list. In
// DeletedAfterMembers that is slot 5, although a member follows, and in EndBeforeLaterMembers it
// is slot 1.
TEST_P(FindFreeSlotTest, FirstSlotOfAllZeroOrAllOnes) {
  const SlotCase& c = GetParam();
  // Starting from zeros makes each slot after the given ones an end of list. Three members are
  // thus followed by a free slot 3, and only a case that fills all 128 slots can have no free one.
  Sector data{};
  for (std::size_t i = 0; i < c.slots.size(); ++i)
    WriteSlot(data, i, c.slots[i]);
  EXPECT_EQ(FindFreeSlot(data), c.free_slot);
}

// Works on its own copy of the list and needs at least one entry, since back() on an empty vector
// is undefined. With 128 members and a deleted mark as the last, only slot 127 is free.
std::vector<uint32_t> WithLast(std::vector<uint32_t> slots, uint32_t last) {
  slots.back() = last;
  return slots;
}

INSTANTIATE_TEST_SUITE_P(
    Slots, FindFreeSlotTest,
    ::testing::Values(
        SlotCase{"Empty", {}, 0},
        SlotCase{"DeletedFirstThenEnd", {0xFFFFFFFF, 0}, 0},
        SlotCase{"AfterThreeMembers", Members(3), 3},
        SlotCase{
            "DeletedAfterMembers", {10, 12, 14, 16, 18, 0xFFFFFFFF, 22}, 5},
        SlotCase{"EndBeforeLaterMembers", {9, 0, 12}, 1},
        SlotCase{"PartlyFFIsAMember", {0x000000FF, 0xFF000000, 0x00FFFFFF}, 3},
        SlotCase{"OnlyTheLastSlotFree", WithLast(Members(128), 0xFFFFFFFF),
                 127},
        SlotCase{"AllMembers", Members(128), std::nullopt}),
    [](const auto& row) { return std::string(row.param.label); });

// Unlike a walk through the members, this search does not stop at the first zero. Slot 1 ends the
// list here, yet 42 in slot 3 and 99 in slot 127 are still found. An entry that is in no slot
// gives an empty result, not an index.
TEST(FindSlotOfTest, LooksAtAllSlotsPastTheEnd) {
  Sector data{};
  WriteSlot(data, 0, 10);
  WriteSlot(data, 3, 42);  // behind the end of the list at slot 1
  WriteSlot(data, 127, 99);
  struct Case {
    uint32_t entry;
    std::optional<std::size_t> slot;
  };
  for (const Case& c :
       {Case{10, 0}, Case{42, 3}, Case{99, 127}, Case{11, std::nullopt}}) {
    EXPECT_EQ(FindSlotOf(data, c.entry), c.slot) << "entry " << c.entry;
  }
}

}  // namespace
}  // namespace vq2
