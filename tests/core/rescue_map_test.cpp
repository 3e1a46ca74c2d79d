// The rescue map's text: maps written as ddrescue writes them, read back;
// what a malformed map is refused for; the sector view of a map.
#include "vq2/rescue_map.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vq2 {
namespace {

// A refused text fails the test with the text printed. The empty map returned then lets the
// caller's other checks run, where a bare std::get would throw.
RescueMap Parsed(std::string_view text) {
  auto parsed = ParseRescueMap(text);
  EXPECT_TRUE(std::holds_alternative<RescueMap>(parsed)) << text;
  return std::holds_alternative<RescueMap>(parsed) ? std::get<RescueMap>(parsed)
                                                   : RescueMap{};
}

// As ddrescue 1.27 writes one, after a rescue with a few bad sectors.
constexpr char kDdrescueMap[] =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -d /dev/sdb floppy.img floppy.map\n"
    "# Start time:   2024-03-01 10:00:00\n"
    "# Current time: 2024-03-01 10:03:12\n"
    "# Finished\n"
    "# current_pos  current_status  current_pass\n"
    "0x00096200     +               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x00096000  +\n"
    "0x00096000  0x00000400  -\n"
    "0x00096400  0x00000200  /\n"
    "0x00096600  0x000D1A00  +\n";

TEST(RescueMapText, ReadsAMapAsDdrescueWritesIt) {
  RescueMap map = Parsed(kDdrescueMap);
  EXPECT_EQ(map.current_position, 0x96200u);
  EXPECT_EQ(map.current_status, CurrentStatus::kFinished);
  EXPECT_EQ(map.current_pass, 1u);
  const std::vector<MapExtent> expected = {
      {0x0, 0x96000, ExtentStatus::kFinished},
      {0x96000, 0x400, ExtentStatus::kBadSector},
      {0x96400, 0x200, ExtentStatus::kNonScraped},
      {0x96600, 0xD1A00, ExtentStatus::kFinished},
  };
  EXPECT_EQ(map.extents, expected);
}

// The prefix sets the base: 02000 is octal for 1024, 0x200 is 512 and 1536 is decimal. The extents
// then meet end to end at 1024 and 1536 and stop at 1474560, the end of the medium; 02000 read as
// decimal would leave a gap. The '*' has two meanings: kTrimming on the status line, kNonTrimmed
// on an extent.
TEST(RescueMapText, ReadsDecimalOctalBlankLinesAndAMissingPass) {
  // Older ddrescue versions write no pass; hand-made maps use decimal.
  RescueMap map = Parsed(
      "\n  # a comment after blanks\n"
      "1024\t*\n"
      "\n"
      "0 1024 +\n"
      "02000 0x200 *\n"
      "1536   1473024\t?\r\n");
  EXPECT_EQ(map.current_position, 1024u);
  EXPECT_EQ(map.current_status, CurrentStatus::kTrimming);
  EXPECT_EQ(map.current_pass, 0u);
  const std::vector<MapExtent> expected = {
      {0, 1024, ExtentStatus::kFinished},
      {1024, 512, ExtentStatus::kNonTrimmed},
      {1536, 1473024, ExtentStatus::kNonTried},
  };
  EXPECT_EQ(map.extents, expected);
}

// The first two extents, 0 to 0x200 and 0x200 to 0x1200, come out as one line of size 0x1200. The
// bad extent keeps them apart from the last finished one, whose size is 0x168000 - 0x1400 =
// 0x166C00.
TEST(RescueMapText, WritesTheHeaderAndMergesAdjacentExtents) {
  RescueMap map;
  map.current_position = 0x1200;
  map.current_status = CurrentStatus::kRetrying;
  map.current_pass = 2;
  map.extents = {{0, 0x200, ExtentStatus::kFinished},
                 {0x200, 0x1000, ExtentStatus::kFinished},
                 {0x1200, 0x200, ExtentStatus::kBadSector},
                 {0x1400, kImageSize - 0x1400, ExtentStatus::kFinished}};
  // The newline in the command has to become a space: left in, "--map m" would start a line
  // without a '#' and be read as the status line.
  EXPECT_EQ(WriteRescueMap(map, "vq2 rescue /dev/sdb out.img\n--map m"),
            "# Mapfile. Created by vq2 rescue\n"
            "# Command line: vq2 rescue /dev/sdb out.img --map m\n"
            "# current_pos  current_status  current_pass\n"
            "0x00001200     -               2\n"
            "#      pos        size  status\n"
            "0x00000000  0x00001200  +\n"
            "0x00001200  0x00000200  -\n"
            "0x00001400  0x00166C00  +\n");
}

TEST(RescueMapText, RoundTripsThroughItsText) {
  RescueMap map = Parsed(kDdrescueMap);
  RescueMap again = Parsed(WriteRescueMap(map, "vq2 rescue a b"));
  // Comments such as the start time are not part of a RescueMap, so the first trip is compared as
  // values, and only text that WriteRescueMap made is compared as text.
  EXPECT_EQ(again, map);
  // Text written from a parsed text is the same text again.
  std::string text = WriteRescueMap(again, "vq2 rescue a b");
  EXPECT_EQ(WriteRescueMap(Parsed(text), "vq2 rescue a b"), text);
}

struct RefusedCase {
  const char* name;
  std::string text;
  // Line numbers count from 1; 0 marks a problem of the text as a whole, such as extents that end
  // too early.
  MapError error;
};

class RescueMapRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RescueMapRefusal, NamesTheProblemAndLine) {
  auto parsed = ParseRescueMap(GetParam().text);
  ASSERT_TRUE(std::holds_alternative<MapError>(parsed));
  EXPECT_EQ(std::get<MapError>(parsed), GetParam().error);
}

const std::string kStatus = "0x0 ?\n";
// Runs from 0x200 to the end of the medium at 0x168000, so after an extent of 0x400 bytes from
// zero it overlaps by one sector.
const std::string kRest = "0x200 0x167E00 +\n";

// "NoStatusLine" has three fields, as a status line may, but its second is a number, which tells
// it from "0 X 1", a status line with a wrong status. "BadOctal" fails because the leading 0 of 09
// makes it octal, where 9 is no digit. 0x168001 is one byte past the end of the medium, 0x168200
// one sector.
INSTANTIATE_TEST_SUITE_P(
    Cases, RescueMapRefusal,
    ::testing::Values(
        RefusedCase{"Empty", "# nothing\n\n", {MapProblem::kNoStatusLine, 0}},
        RefusedCase{
            "NoStatusLine", "0x0 0x168000 +\n", {MapProblem::kNoStatusLine, 1}},
        RefusedCase{"StatusLineTooLong",
                    "0 ? 1 extra\n",
                    {MapProblem::kBadFieldCount, 1}},
        RefusedCase{"BadPass", "0 ? x\n", {MapProblem::kBadNumber, 1}},
        RefusedCase{"BadCurrentStatus", "0 X 1\n", {MapProblem::kBadStatus, 1}},
        RefusedCase{
            "CurrentPastEnd", "0x168001 +\n", {MapProblem::kPastEnd, 1}},
        RefusedCase{"ExtentMissingStatus",
                    kStatus + "0x0 0x168000\n",
                    {MapProblem::kBadFieldCount, 2}},
        RefusedCase{"BadHex",
                    kStatus + "0x0 0x16G000 +\n",
                    {MapProblem::kBadNumber, 2}},
        RefusedCase{
            "BadOctal", kStatus + "0 09 +\n", {MapProblem::kBadNumber, 2}},
        RefusedCase{"BadExtentStatus",
                    kStatus + "0x0 0x168000 F\n",
                    {MapProblem::kBadStatus, 2}},
        RefusedCase{"NotFromZero",
                    kStatus + "0x200 0x167E00 +\n",
                    {MapProblem::kGap, 2}},
        RefusedCase{"Gap",
                    kStatus + "0x0 0x200 +\n0x400 0x167C00 +\n",
                    {MapProblem::kGap, 3}},
        RefusedCase{"Overlap",
                    kStatus + "0x0 0x400 +\n" + kRest,
                    {MapProblem::kOverlap, 3}},
        RefusedCase{"Empty extent",
                    kStatus + "0x0 0x0 +\n",
                    {MapProblem::kEmptyExtent, 2}},
        RefusedCase{
            "PastEnd", kStatus + "0x0 0x168200 +\n", {MapProblem::kPastEnd, 2}},
        RefusedCase{
            "Short", kStatus + "0x0 0x200 +\n", {MapProblem::kShort, 0}}),
    [](const auto& row) {
      // GoogleTest takes only letters, digits and underscores in a case's name, so "Empty extent"
      // becomes "Emptyextent", still distinct from "Empty".
      std::string name = row.param.name;
      std::erase(name, ' ');
      return name;
    });

TEST(RescueMapSectors, GivesEachSectorItsExtentsStatus) {
  auto statuses = ToSectorStatuses(Parsed(kDdrescueMap));
  ASSERT_TRUE(std::holds_alternative<SectorStatuses>(statuses));
  const SectorStatuses& each = std::get<SectorStatuses>(statuses);
  // 0x96000 / 512 is sector 1200. The bad extent of 0x400 bytes covers 1200 and 1201, the
  // non-scraped one 1202, and the last finished extent starts at 1203, so both sides of each
  // boundary are checked.
  EXPECT_EQ(each[1199], ExtentStatus::kFinished);
  EXPECT_EQ(each[1200], ExtentStatus::kBadSector);
  EXPECT_EQ(each[1201], ExtentStatus::kBadSector);
  EXPECT_EQ(each[1202], ExtentStatus::kNonScraped);
  EXPECT_EQ(each[1203], ExtentStatus::kFinished);
  EXPECT_EQ(CountSectors(each, ExtentStatus::kFinished), 2877u);
  // And back: the same extents, merged the same way.
  RescueMap map =
      FromSectorStatuses(each, 0x96200, CurrentStatus::kFinished, 1);
  EXPECT_EQ(map, Parsed(kDdrescueMap));
}

TEST(RescueMapSectors, RefusesExtentsInsideASector) {
  // ddrescue with a 1-byte hardware block size may write such a map.
  RescueMap map = Parsed("0 ?\n0 0x100 +\n0x100 0x167F00 -\n");
  // Parsing accepted the split at byte 256, half way into sector 0; only the sector view, with one
  // status for a whole sector, has to refuse it.
  auto statuses = ToSectorStatuses(map);
  ASSERT_TRUE(std::holds_alternative<MapError>(statuses));
  EXPECT_EQ(std::get<MapError>(statuses).problem,
            MapProblem::kNotSectorAligned);
  // A map value that does not cover the medium is refused as text would be.
  map.extents.pop_back();
  // The extent left, 0 to 0x100, is both too short and inside a sector. kShort shows that the
  // cover is checked before the alignment.
  EXPECT_EQ(std::get<MapError>(ToSectorStatuses(map)).problem,
            MapProblem::kShort);
}

TEST(RescueMapSectors, ANewMapIsOneNonTriedExtent) {
  RescueMap map = NewRescueMap();
  auto statuses = ToSectorStatuses(map);
  ASSERT_TRUE(std::holds_alternative<SectorStatuses>(statuses));
  EXPECT_EQ(
      CountSectors(std::get<SectorStatuses>(statuses), ExtentStatus::kNonTried),
      kVolumeSectors);
  EXPECT_EQ(Parsed(WriteRescueMap(map, "vq2 rescue a b")), map);
}

}  // namespace
}  // namespace vq2
