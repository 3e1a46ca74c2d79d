// "Current FS Directory List" without widgets: the rows it lists, their
// texts, the sorting, the caption, and what a double-click on a row does.
#include "vq2/ui/directory_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/ui/file_commands.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A list window that records what it is asked to do, and the label at that
// moment.
class RecordingListView final : public ui::DirectoryListView {
 public:
  explicit RecordingListView(ui::DialogServices& dialogs) : dialogs_(dialogs) {}
  void ShowListing(std::vector<ui::ListRowCells> rows) override {
    listings.push_back(std::move(rows));
    events.push_back("show");
  }
  void SetBusy(bool busy) override {
    events.push_back(std::string(busy ? "busy on" : "busy off") + " [" +
                     dialogs_.LabelText() + "]");
  }
  void Close() override { events.push_back("close"); }

  std::vector<std::vector<ui::ListRowCells>> listings;
  std::vector<std::string> events;

 private:
  ui::DialogServices& dialogs_;
};

struct ListBench : SessionBench {
  ListBench() : SessionBench(InMemory{}, {ui::RegisterFileCommands}) {
    session.set_directory_list_view(&view);
  }
  std::vector<ui::ListRowCells> List() {
    view.listings.clear();
    Run("fsDirList");
    EXPECT_EQ(view.listings.size(), 1u);
    return view.listings.empty() ? std::vector<ui::ListRowCells>{}
                                 : view.listings.back();
  }
  RecordingListView view{dialogs};
};

TEST(DirectoryListTest, ListsTheMembersOfTheFirstDataSectorInSlotOrder) {
  ListBench bench;
  bench.clock.now = {2027, 3, 4, 5, 6, 7};
  ASSERT_EQ(bench.Save("report.txt", Pattern(1000)), 10u);
  bench.clock.now = {2028, 11, 30, 23, 59, 58};
  ASSERT_EQ(bench.MakeSubDirectory("DOCS"), 13u);
  // A member that is neither a file nor a directory.
  std::span<uint8_t, kSectorSize> odd = bench.sector(20);
  std::fill(odd.begin(), odd.end(), 0);
  std::copy_n("XYZ", 3, odd.begin());
  odd[37] = 0xFF;
  WriteU32(odd, 28, 4242);
  WriteTextField(odd, 64, 64, "ODD");
  std::copy_n(kStamp, 8, odd.begin() + 56);
  // Slots: the file, a deleted member, the directory, the odd one, the end
  // of the list, and an address behind it that is not listed.
  WriteSlot(bench.sector(9), 1, 0xFFFFFFFF);
  WriteSlot(bench.sector(9), 2, 13);
  WriteSlot(bench.sector(9), 3, 20);
  WriteSlot(bench.sector(9), 4, 0);
  WriteSlot(bench.sector(9), 5, 10);

  EXPECT_THAT(
      bench.List(),
      ElementsAre(ui::ListRowCells{"10", "report.txt", "File", "rw-------",
                                   "1000 bytes ", "04/03/2027", "05:06:07"},
                  ui::ListRowCells{"13", "DOCS", "DIR", "rw-------", "",
                                   "30/11/2028", "23:59:58"},
                  ui::ListRowCells{"20", "ODD", "-", "rwxrwxrwx", "",
                                   "21/12/2026", "03:14:27"}));
  EXPECT_THAT(bench.Shown(), IsEmpty());  // the listing says nothing
}

TEST(DirectoryListTest, ListsTheCurrentSubDirectory) {
  ListBench bench;
  ASSERT_EQ(bench.MakeSubDirectory("DOCS"), 10u);
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), 10u);
  EXPECT_THAT(bench.List(), IsEmpty());

  ASSERT_EQ(bench.Save("caf\xC3\xA9", Pattern(5)), 12u);
  std::vector<ui::ListRowCells> rows = bench.List();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "12");
  EXPECT_EQ(rows[0][1], "caf\xC3\xA9");
  EXPECT_EQ(rows[0][4], "5 bytes ");
}

TEST(DirectoryListTest, AnUnreadableDirectoryShowsTheWindowWithNoRows) {
  ListBench bench;
  ASSERT_EQ(bench.Save("A", Pattern(5)), 10u);
  bench.fail_on = Fails(Transfer::kRead, 9);

  EXPECT_THAT(bench.List(), IsEmpty());
  EXPECT_THAT(bench.view.events, ElementsAre("show"));
  EXPECT_EQ(bench.dialogs.boxes().size(), 1u);  // the save's notice only
}

TEST(DirectoryListTest, AnUnreadableMemberIsLeftOut) {
  ListBench bench;
  ASSERT_EQ(bench.Save("A", Pattern(5)), 10u);
  ASSERT_EQ(bench.Save("B", Pattern(5)), 12u);
  bench.fail_on = Fails(Transfer::kRead, 10);

  std::vector<ui::ListRowCells> rows = bench.List();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "B");
}

TEST(DirectoryListTest, WithoutAListWindowNothingHappens) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A", Pattern(5)), 10u);
  bench.Run("fsDirList");
  EXPECT_THAT(bench.Shown(), IsEmpty());
}

// --- Row texts ------------------------------------------------------------

struct RowCase {
  const char* name;
  ListRow row;
  ui::ListRowCells cells;
};
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class ListRowText : public ::testing::TestWithParam<RowCase> {};

TEST_P(ListRowText, GivesTheSevenCells) {
  EXPECT_EQ(ui::ListRowText(GetParam().row), GetParam().cells);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListRowText,
    ::testing::Values(
        RowCase{"File",
                {123, "A B", MemberKind::kFile, 0x01, 4294967295u,
                 DateTimeStamp{0x20, 0x26, 0x03, 0x05, 0x09, 0x08, 0x07, 0}},
                {"123", "A B", "File", "rw-------", "4294967295 bytes ",
                 "05/03/2026", "09:08:07"}},
        RowCase{
            "Directory",
            {2879, "Docs", MemberKind::kDirectory, 0x00, 77,
             DateTimeStamp{0x20, 0x30, 0x12, 0x31, 0x23, 0x59, 0x59, 0}},
            {"2879", "Docs", "DIR", "r--------", "", "31/12/2030", "23:59:59"}},
        RowCase{"Other",
                {5, "\xE9t\xE9", MemberKind::kOther, 0xA5, 9, DateTimeStamp{}},
                {"5", "\xC3\xA9t\xC3\xA9", "-", "rw-r--r-x", "", "00/00/0000",
                 "00:00:00"}}),
    CaseName());

// --- Sorting --------------------------------------------------------------

ui::ListRowCells Row(std::string number, std::string name,
                     std::string size = "") {
  return {std::move(number), std::move(name), "File",    "rw-------",
          std::move(size),   "01/01/2026",    "00:00:00"};
}

std::vector<std::string> Column(const std::vector<ui::ListRowCells>& rows,
                                std::size_t column) {
  std::vector<std::string> cells;
  for (const ui::ListRowCells& row : rows) cells.push_back(row[column]);
  return cells;
}

TEST(SortListRowsTest, FileNumbersSortAsNumbers) {
  std::vector<ui::ListRowCells> rows = {Row("10", "a"), Row("9", "b"),
                                        Row("100", "c"), Row("2879", "d"),
                                        Row("11", "e")};
  ui::SortListRows(rows, ui::kNumberColumn);
  EXPECT_THAT(Column(rows, 0), ElementsAre("9", "10", "11", "100", "2879"));
  // Whole rows move.
  EXPECT_THAT(Column(rows, 1), ElementsAre("b", "a", "e", "c", "d"));
}

TEST(SortListRowsTest, OtherColumnsSortAsTextWithoutRegardToCase) {
  std::vector<ui::ListRowCells> rows = {Row("1", "beta"),
                                        Row("2", "Alpha"),
                                        Row("3", "gamma"),
                                        Row("4", "ALPHA"),
                                        Row("5", "\xC3\x89lan"),
                                        Row("6", "alpha"),
                                        Row("7", "Zed"),
                                        Row("8",
                                            "\xC3\xA9"
                                            "clair")};
  ui::SortListRows(rows, ui::kNameColumn);
  // Equal names keep their order; é and É are one letter, after the ASCII
  // ones.
  EXPECT_THAT(Column(rows, 1),
              ElementsAre("Alpha", "ALPHA", "alpha", "beta", "gamma", "Zed",
                          "\xC3\xA9"
                          "clair",
                          "\xC3\x89lan"));

  // Sizes sort as text too: "1000 bytes " before "512 bytes ".
  std::vector<ui::ListRowCells> sized = {Row("1", "a", "512 bytes "),
                                         Row("2", "b", "1000 bytes "),
                                         Row("3", "c", "")};
  ui::SortListRows(sized, 4);
  EXPECT_THAT(Column(sized, 4), ElementsAre("", "1000 bytes ", "512 bytes "));
}

// --- The window's caption and measures --------------------------------------

TEST(ListWindowTest, KivoNamesTheCurrentDirectoryInTheCaption) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  EXPECT_EQ(ui::ListWindowCaption(ui::kKivoListWindow, bench.session),
            " FS [ / ] Directory List");
  EXPECT_EQ(ui::ListWindowCaption(ui::kDiskKivoListWindow, bench.session),
            " FS Directory List");
  bench.MakeSubDirectory("DOCS");
  ASSERT_GT(ChangeDirectory(bench.session.volume(), "DOCS/"), 0u);
  EXPECT_EQ(ui::ListWindowCaption(ui::kKivoListWindow, bench.session),
            " FS [ /DOCS/ ] Directory List");
  EXPECT_EQ(ui::ListWindowCaption(ui::kDiskKivoListWindow, bench.session),
            " FS Directory List");
}

TEST(ListWindowTest, TwipsBecomeWholePixelsAtFifteenAPixel) {
  const std::pair<int, int> cases[] = {{10815, 721}, {7875, 525},  {120, 8},
                                       {240, 16},    {10580, 705}, {7410, 494},
                                       {7, 0},       {8, 1},       {0, 0}};
  for (const auto& [twips, pixels] : cases) {
    EXPECT_EQ(ui::TwipsToPixels(twips), pixels) << twips;
  }
}

// --- A double-click on a row
// --------------------------------------------------

TEST(ActivateListRowTest, AFileRowCopiesTheFileOutAndClosesTheWindow) {
  ListBench bench;
  ASSERT_EQ(bench.Save("A.TXT", Pattern(700)), 10u);
  ui::ListRowCells row = bench.List().at(0);

  EXPECT_TRUE(ui::ActivateListRow(bench.session, bench.view, row));

  EXPECT_THAT(bench.Shown(),
              ElementsAre(LabelSetLine("Open FS File FDT Number : 10"),
                          LabelSetLine("Open FS File : A.TXT")));
  EXPECT_THAT(bench.view.events,
              ElementsAre("show", "busy on [Open FS File FDT Number : 10]",
                          "busy off [Open FS File : A.TXT]", "close"));
  EXPECT_EQ(ReadFileBytes(bench.out_folder() / "A.TXT"), Pattern(700));
}

TEST(ActivateListRowTest, AFileRowThatCannotBeReadWarnsAndStillCloses) {
  ListBench bench;
  ASSERT_EQ(bench.Save("A.TXT", Pattern(700)), 10u);
  ui::ListRowCells row = bench.List().at(0);
  bench.sector(10)[2] = 'E';

  EXPECT_TRUE(ui::ActivateListRow(bench.session, bench.view, row));

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine("Open FS File FDT Number : 10"),
                  WarningLine(" Reading File Descriptor Table",
                              "File Descriptor Table Reading Error !")));
  EXPECT_EQ(bench.view.events.back(), "close");
}

TEST(ActivateListRowTest, ADirRowEntersTheDirectoryAndTheNextListingShowsIt) {
  ListBench bench;
  const uint32_t docs = bench.MakeSubDirectory("DOCS");
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), docs);
  ASSERT_EQ(bench.Save("INSIDE.TXT", Pattern(5)), 12u);
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "/"), kRootAddress);
  ui::ListRowCells row = bench.List().at(0);
  ASSERT_EQ(row[2], "DIR");
  bench.dialogs.SetLabel("");
  bench.Mark();

  EXPECT_TRUE(ui::ActivateListRow(bench.session, bench.view, row));

  EXPECT_THAT(bench.Shown(), ElementsAre(LabelSetLine("FS Directory : /DOCS")));
  EXPECT_THAT(bench.view.events,
              ElementsAre("show", "busy on []",
                          "busy off [FS Directory : /DOCS]", "close"));
  const VolumeState& state = bench.session.volume().state();
  EXPECT_EQ(state.current_directory_path, "/DOCS");
  EXPECT_EQ(state.current_directory_address, docs);
  EXPECT_EQ(state.current_directory_serial, ReadU32(bench.sector(docs), 28));
  std::vector<ui::ListRowCells> inside = bench.List();
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0][1], "INSIDE.TXT");
}

TEST(ActivateListRowTest, ADirRowThatIsGoneShowsNothingAndCloses) {
  ListBench bench;
  bench.MakeSubDirectory("DOCS");
  ui::ListRowCells row = bench.List().at(0);
  row[1] = "  GONE ";

  EXPECT_TRUE(ui::ActivateListRow(bench.session, bench.view, row));

  EXPECT_THAT(bench.Shown(), IsEmpty());
  EXPECT_EQ(bench.session.volume().state().current_directory_path, "/");
  EXPECT_THAT(bench.view.events,
              ElementsAre("show", "busy on []", "busy off []", "close"));
}

TEST(ActivateListRowTest, ARowOfAnotherKindDoesNothing) {
  ListBench bench;
  ui::ListRowCells row = {"20", "ODD", "-", "rwxrwxrwx", "", "", ""};

  EXPECT_FALSE(ui::ActivateListRow(bench.session, bench.view, row));

  EXPECT_THAT(bench.Shown(), IsEmpty());
  EXPECT_THAT(bench.view.events, IsEmpty());
}

}  // namespace
}  // namespace vq2::test
