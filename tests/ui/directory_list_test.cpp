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
  // Only the reference is kept, so the dialogs must outlive the view.
  explicit RecordingListView(ui::DialogServices& dialogs) : dialogs_(dialogs) {}
  void ShowListing(std::vector<ListRow> rows) override {
    listings.push_back(std::move(rows));
    events.push_back("show");
  }
  void SetBusy(bool busy) override {
    // The label is read during the call, so the event string fixes the order of label and busy
    // changes: "busy on []" means that no label had been set when the window turned busy.
    events.push_back(std::string(busy ? "busy on" : "busy off") + " [" +
                     dialogs_.LabelText() + "]");
  }
  void Close() override { events.push_back("close"); }

  std::vector<std::vector<ListRow>> listings;
  std::vector<std::string> events;

 private:
  ui::DialogServices& dialogs_;
};

// A session bench with a recording window attached. The base is built first, so its dialogs exist
// when the view binds to them, and the view exists before the constructor body hands its address
// to the session.
struct ListBench : SessionBench {
  ListBench() : SessionBench(InMemory{}, {ui::RegisterFileCommands}) {
    session.set_directory_list_view(&view);
  }
  // The members "Current FS Directory List" hands to the window.
  std::vector<ListRow> List() {
    // Only the listings are cleared. The "show" event stays in view.events, which is why tests
    // that call List() first expect "show" in front of the events of a double-click.
    view.listings.clear();
    Run("fsDirList");
    EXPECT_EQ(view.listings.size(), 1u);
    // EXPECT_EQ does not stop the function, so a command that showed nothing must yield an empty
    // vector here instead of calling back() on one.
    return view.listings.empty() ? std::vector<ListRow>{}
                                 : view.listings.back();
  }
  // What the window shows for them.
  std::vector<ui::ListRowCells> ListCells() {
    std::vector<ui::ListRowCells> cells;
    for (const ListRow& row : List()) cells.push_back(ui::ListRowText(row));
    return cells;
  }
  RecordingListView view{dialogs};
};

// Builds a root directory whose slots cover a live file, a deleted entry, a directory, an unknown
// kind and an entry behind the end mark, then checks the rendered rows. The clock is changed
// between the two creations so that each row must show its own member's stamp.
TEST(DirectoryListTest, ListsTheMembersOfTheFirstDataSectorInSlotOrder) {
  ListBench bench;
  bench.clock.now = {2027, 3, 4, 5, 6, 7};
  ASSERT_EQ(bench.Save("report.txt", Pattern(1000)), 10u);
  bench.clock.now = {2028, 11, 30, 23, 59, 58};
  // The 1000-byte file moves the next free address from 10 to 13, while the 5-byte files in the
  // tests below move it from 10 to 12.
  ASSERT_EQ(bench.MakeSubDirectory("DOCS"), 13u);
  // A member that is neither a file nor a directory.
  std::span<uint8_t, kSectorSize> odd = bench.sector(20);
  std::fill(odd.begin(), odd.end(), 0);
  std::copy_n("XYZ", 3, odd.begin());
  // All bits set give the full "rwxrwxrwx" in the expected row.
  odd[37] = 0xFF;
  // A nonzero number, so the empty size cell expected for this row comes from its kind and not
  // from a zero.
  WriteU32(odd, 28, 4242);
  WriteTextField(odd, 64, 64, "ODD");
  std::copy_n(kStamp, 8, odd.begin() + 56);
  // Slots: the file, a deleted member, the directory, the odd one, the end
  // of the list, and an address behind it that is not listed.
  WriteSlot(bench.sector(9), 1, 0xFFFFFFFF);
  // Slot 1 now holds the deleted mark, so the directory's address goes into slot 2. A listing that
  // stopped at the deleted entry would miss both this row and the next.
  WriteSlot(bench.sector(9), 2, 13);
  WriteSlot(bench.sector(9), 3, 20);
  WriteSlot(bench.sector(9), 4, 0);
  // Address 10 is a readable file, so a scan that ran past the zero in slot 4 would show
  // "report.txt" a second time.
  WriteSlot(bench.sector(9), 5, 10);

  EXPECT_THAT(
      bench.ListCells(),
      ElementsAre(ui::ListRowCells{"10", "report.txt", "File", "rw-------",
                                   "1000 bytes ", "04/03/2027", "05:06:07"},
                  ui::ListRowCells{"13", "DOCS", "DIR", "rw-------", "",
                                   "30/11/2028", "23:59:58"},
                  ui::ListRowCells{"20", "ODD", "-", "rwxrwxrwx", "",
                                   "21/12/2026", "03:14:27"}));
  EXPECT_THAT(bench.Shown(), IsEmpty());  // the listing says nothing
}

// The listing follows the session's current directory: a new subdirectory lists nothing, and a
// file saved after entering it is the only row. The directory took addresses 10 and 11, so the
// file starts at 12.
TEST(DirectoryListTest, ListsTheCurrentSubDirectory) {
  ListBench bench;
  ASSERT_EQ(bench.MakeSubDirectory("DOCS"), 10u);
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), 10u);
  EXPECT_THAT(bench.List(), IsEmpty());

  ASSERT_EQ(bench.Save("caf\xC3\xA9", Pattern(5)), 12u);
  std::vector<ui::ListRowCells> rows = bench.ListCells();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "12");
  EXPECT_EQ(rows[0][1], "caf\xC3\xA9");
  EXPECT_EQ(rows[0][4], "5 bytes ");
}

TEST(DirectoryListTest, AnUnreadableDirectoryShowsTheWindowWithNoRows) {
  ListBench bench;
  ASSERT_EQ(bench.Save("A", Pattern(5)), 10u);
  // Set after the save, which needs the volume to work. Sector 9 holds the root's slots, so the
  // listing cannot learn of any member, yet the window must still be shown, with zero rows.
  bench.fail_on = Fails(Transfer::kRead, 9);

  EXPECT_THAT(bench.List(), IsEmpty());
  EXPECT_THAT(bench.view.events, ElementsAre("show"));
  EXPECT_EQ(bench.dialogs.boxes().size(), 1u);  // the save's notice only
}

TEST(DirectoryListTest, AnUnreadableMemberIsLeftOut) {
  ListBench bench;
  ASSERT_EQ(bench.Save("A", Pattern(5)), 10u);
  ASSERT_EQ(bench.Save("B", Pattern(5)), 12u);
  // Sector 10 is the descriptor of "A". Its slot can still be read, so the listing has to skip
  // this one member and go on to "B" at 12.
  bench.fail_on = Fails(Transfer::kRead, 10);

  std::vector<ui::ListRowCells> rows = bench.ListCells();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "B");
}

TEST(DirectoryListTest, WithoutAListWindowNothingHappens) {
  // A plain SessionBench, because ListBench would attach a view. The command has to cope with a
  // session that has no list window.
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
// GoogleTest finds this overload through the parameter's namespace and prints the case name
// instead of a dump of the struct's bytes.
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class ListRowText : public ::testing::TestWithParam<RowCase> {};

TEST_P(ListRowText, GivesTheSevenCells) {
  EXPECT_EQ(ui::ListRowText(GetParam().row), GetParam().cells);
}

// The first "r" shows even for 0x00; the eight bits, lowest first, switch on the other letters.
// 0xA5 is 10100101, so bits 0, 2, 5 and 7 give "rw-r--r-x". Stamp bytes hold two decimal digits
// each: 0x20, 0x26, 0x03, 0x05 read 05/03/2026. A month of 0x1A is no decimal pair, and it blanks
// the time as well as the date. The sizes 77 and 9 stay hidden because those rows are not files.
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
                {"5", "\xC3\xA9t\xC3\xA9", "-", "rw-r--r-x", "", "--/--/----",
                 "--:--:--"}},
        // A stamp that holds no date shows no digit it does not hold.
        RowCase{"NoDate",
                {11, "B", MemberKind::kFile, 0x01, 0,
                 DateTimeStamp{0x20, 0x26, 0x1A, 0x05, 0x09, 0x08, 0x07, 0}},
                {"11", "B", "File", "rw-------", "0 bytes ", "--/--/----",
                 "--:--:--"}}),
    CaseName());

// --- Sorting --------------------------------------------------------------

ListRow Row(uint32_t address, std::string name,
            MemberKind kind = MemberKind::kFile, uint32_t size = 0) {
  // Permissions and stamp are the same for each row, so rows differ only in what a test passes in.
  // Midnight on a valid date is a real time and renders as "00:00:00", not as dashes.
  return {address, std::move(name),
          kind,    0x01,
          size,    DateTimeStamp{0x20, 0x26, 0x01, 0x01, 0, 0, 0, 0}};
}

// Reads the rendered cells rather than the raw fields, so expected names are in UTF-8 even where
// the rows were built from single-byte names.
std::vector<std::string> Column(const std::vector<ListRow>& rows,
                                std::size_t column) {
  std::vector<std::string> cells;
  for (const ListRow& row : rows) cells.push_back(ui::ListRowText(row)[column]);
  return cells;
}

// Sorted as text, "10" and "100" would come before "9". The two rows numbered 10, "a" and "f",
// show that the sort is stable.
TEST(SortListRowsTest, FileNumbersSortAsNumbers) {
  std::vector<ListRow> rows = {Row(10, "a"),   Row(9, "b"),  Row(100, "c"),
                               Row(2879, "d"), Row(11, "e"), Row(10, "f")};
  ui::SortListRows(rows, ui::kNumberColumn);
  EXPECT_THAT(Column(rows, 0),
              ElementsAre("9", "10", "10", "11", "100", "2879"));
  // Whole rows move; equal numbers keep their order.
  EXPECT_THAT(Column(rows, 1), ElementsAre("b", "a", "f", "e", "c", "d"));
}

TEST(SortListRowsTest, OtherColumnsSortAsTextWithoutRegardToCase) {
  // The last name is split into two literals because a hex escape takes in all hex digits that
  // follow: the "c" of "clair" would become part of it. "\xC9lan" needs no split, since "l" is not
  // a hex digit.
  std::vector<ListRow> rows = {Row(1, "beta"),
                               Row(2, "Alpha"),
                               Row(3, "gamma"),
                               Row(4, "ALPHA"),
                               Row(5, "\xC9lan"),
                               Row(6, "alpha"),
                               Row(7, "Zed"),
                               Row(8,
                                   "\xE9"
                                   "clair")};
  ui::SortListRows(rows, ui::kNameColumn);
  // Equal names keep their order; é and É are one letter, after the ASCII
  // ones.
  EXPECT_THAT(Column(rows, 1),
              ElementsAre("Alpha", "ALPHA", "alpha", "beta", "gamma", "Zed",
                          "\xC3\xA9"
                          "clair",
                          "\xC3\x89lan"));
  // The addresses tell apart rows whose names differ only in case. Row 8 comes before row 5
  // because, with é and É equal, "c" decides against "l"; comparing raw bytes would put 0xC9
  // before 0xE9 and reverse them.
  EXPECT_THAT(Column(rows, 0),
              ElementsAre("2", "4", "6", "1", "3", "7", "8", "5"));

  // Sizes sort as text too: "1000 bytes " before "512 bytes ", and a
  // directory's empty cell first.
  std::vector<ListRow> sized = {Row(1, "a", MemberKind::kFile, 512),
                                Row(2, "b", MemberKind::kFile, 1000),
                                Row(3, "c", MemberKind::kDirectory, 4242)};
  // The key is the cell's text, not the stored size: the directory's 4242 would fall between
  // "1000" and "512", but its empty cell puts it first.
  ui::SortListRows(sized, 4);
  EXPECT_THAT(Column(sized, 4), ElementsAre("", "1000 bytes ", "512 bytes "));

  // The type column: "-" before "DIR" before "File".
  std::vector<ListRow> kinds = {
      Row(1, "a", MemberKind::kFile), Row(2, "b", MemberKind::kOther),
      Row(3, "c", MemberKind::kDirectory), Row(4, "d", MemberKind::kFile)};
  // "a" and "d" are both files and keep their order.
  ui::SortListRows(kinds, 2);
  EXPECT_THAT(Column(kinds, 1), ElementsAre("b", "c", "a", "d"));
}

// kListColumns is the first index past the last column. The rows start out descending in both
// number and name, so a fallback to either of those columns would swap them.
TEST(SortListRowsTest, AColumnPastTheLastChangesNothing) {
  std::vector<ListRow> rows = {Row(10, "b"), Row(9, "a")};
  ui::SortListRows(rows, ui::kListColumns);
  EXPECT_THAT(Column(rows, 1), ElementsAre("b", "a"));
}

// Indexes refer to the current order: after SortBy, row() and Cells() both see the moved rows, so
// DOCS goes from index 0 to 1. A default-built model is empty.
TEST(DirectoryListModelTest, RendersAndSortsTheMembersItHolds) {
  ui::DirectoryListModel model({Row(13, "DOCS", MemberKind::kDirectory),
                                Row(10, "A.TXT", MemberKind::kFile, 600)});
  ASSERT_EQ(model.size(), 2u);
  EXPECT_EQ(model.Cells(1),
            (ui::ListRowCells{"10", "A.TXT", "File", "rw-------", "600 bytes ",
                              "01/01/2026", "00:00:00"}));
  model.SortBy(ui::kNumberColumn);
  EXPECT_EQ(model.row(0).address, 10u);
  EXPECT_EQ(model.row(0).kind, MemberKind::kFile);
  EXPECT_EQ(model.row(1).name, "DOCS");
  EXPECT_EQ(model.Cells(1)[0], "13");
  EXPECT_EQ(ui::DirectoryListModel().size(), 0u);
}

// --- The window's caption and measures --------------------------------------

TEST(ListWindowTest, KivoNamesTheCurrentDirectoryInTheCaption) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  EXPECT_EQ(ui::ListWindowCaption(ui::kKivoListWindow, bench.session),
            " FS [ / ] Directory List");
  EXPECT_EQ(ui::ListWindowCaption(ui::kDiskKivoListWindow, bench.session),
            " FS Directory List");
  bench.MakeSubDirectory("DOCS");
  // The trailing slash stays in the current path, and so the caption reads "/DOCS/"; entering
  // "DOCS" without it gives "/DOCS" in the double-click tests.
  ASSERT_GT(ChangeDirectory(bench.session.volume(), "DOCS/"), 0u);
  EXPECT_EQ(ui::ListWindowCaption(ui::kKivoListWindow, bench.session),
            " FS [ /DOCS/ ] Directory List");
  EXPECT_EQ(ui::ListWindowCaption(ui::kDiskKivoListWindow, bench.session),
            " FS Directory List");
}

// The division rounds to the nearest pixel instead of cutting off: 8 / 15 is 0.53 and gives 1,
// while 7 / 15 is 0.47 and gives 0. Likewise 10580 / 15 is 705.33 and gives 705.
TEST(ListWindowTest, TwipsBecomeWholePixelsAtFifteenAPixel) {
  const std::pair<int, int> cases[] = {{10815, 721}, {7875, 525},  {120, 8},
                                       {240, 16},    {10580, 705}, {7410, 494},
                                       {7, 0},       {8, 1},       {0, 0}};
  for (const auto& [twips, pixels] : cases) {
    EXPECT_EQ(ui::TwipsToPixels(twips), pixels) << twips;
  }
}

// --- A double-click on a row ------------------------------------------------

TEST(ActivateListRowTest, AFileRowCopiesTheFileOutAndClosesTheWindow) {
  ListBench bench;
  ASSERT_EQ(bench.Save("A.TXT", Pattern(700)), 10u);
  ListRow row = bench.List().at(0);

  EXPECT_TRUE(
      ui::ActivateListRow(bench.session, bench.view, row, ui::OpenFile));

  EXPECT_THAT(bench.Shown(),
              ElementsAre(LabelSetLine("Open FS File FDT Number : 10"),
                          LabelSetLine("Open FS File : A.TXT")));
  // For a file the number label is set before the window turns busy, and the name label before
  // busy ends. Closing comes last.
  EXPECT_THAT(bench.view.events,
              ElementsAre("show", "busy on [Open FS File FDT Number : 10]",
                          "busy off [Open FS File : A.TXT]", "close"));
  EXPECT_EQ(ReadFileBytes(bench.out_folder() / "A.TXT"), Pattern(700));
}

TEST(ActivateListRowTest, AFileRowHandsItsAddressOverWhateverItsName) {
  // A file named like a directory row's cells and with a number for a name:
  // only the member's kind and address count.
  struct Case {
    const char* name;
    uint32_t address;
  };
  // The last two addresses belong to no member made here. That works because the opener is
  // replaced by a lambda that only records what it is given.
  const Case cases[] = {{"DIR", 10}, {"12", 2879}, {"  -  ", 4294967295u}};
  for (const Case& c : cases) {
    ListBench bench;
    std::vector<uint32_t> opened;
    const ListRow row{c.address, c.name, MemberKind::kFile, 0, 0, {}};

    EXPECT_TRUE(ui::ActivateListRow(bench.session, bench.view, row,
                                    [&opened](ui::Session&, uint32_t address) {
                                      opened.push_back(address);
                                      return true;
                                    }));

    // Exactly one element, so the opener must also run only once.
    EXPECT_THAT(opened, ElementsAre(c.address)) << c.name;
    EXPECT_THAT(bench.Shown(),
                ElementsAre(LabelSetLine("Open FS File FDT Number : " +
                                         std::to_string(c.address))))
        << c.name;
    EXPECT_EQ(bench.session.volume().state().current_directory_path, "/");
    EXPECT_EQ(bench.view.events.back(), "close");
  }
}

TEST(ActivateListRowTest, AFileRowThatCannotBeReadWarnsAndStillCloses) {
  ListBench bench;
  ASSERT_EQ(bench.Save("A.TXT", Pattern(700)), 10u);
  ListRow row = bench.List().at(0);
  // Damages the descriptor's leading mark after the row was listed, so the failure happens while
  // the file is opened and not while the listing is built.
  bench.sector(10)[2] = 'E';

  EXPECT_TRUE(
      ui::ActivateListRow(bench.session, bench.view, row, ui::OpenFile));

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine("Open FS File FDT Number : 10"),
                  WarningLine(" Reading File Descriptor Table",
                              "File Descriptor Table Reading Error !")));
  EXPECT_EQ(bench.view.events.back(), "close");
}

// The session goes back to the root before listing, so the row is DOCS itself. The double-click
// must then move the whole directory state, and a fresh listing must show what is inside.
TEST(ActivateListRowTest, ADirRowEntersTheDirectoryAndTheNextListingShowsIt) {
  ListBench bench;
  const uint32_t docs = bench.MakeSubDirectory("DOCS");
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), docs);
  ASSERT_EQ(bench.Save("INSIDE.TXT", Pattern(5)), 12u);
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "/"), kRootAddress);
  ListRow row = bench.List().at(0);
  ASSERT_EQ(row.kind, MemberKind::kDirectory);
  // The preparation may leave text in the label, which the busy events would record. Clearing it
  // before Mark() also keeps this change out of what Shown() is compared with.
  bench.dialogs.SetLabel("");
  bench.Mark();

  EXPECT_TRUE(
      ui::ActivateListRow(bench.session, bench.view, row, ui::OpenFile));

  EXPECT_THAT(bench.Shown(), ElementsAre(LabelSetLine("FS Directory : /DOCS")));
  // Unlike for a file, the label is still empty when the window turns busy; it is set once the
  // directory has been entered.
  EXPECT_THAT(bench.view.events,
              ElementsAre("show", "busy on []",
                          "busy off [FS Directory : /DOCS]", "close"));
  const VolumeState& state = bench.session.volume().state();
  EXPECT_EQ(state.current_directory_path, "/DOCS");
  EXPECT_EQ(state.current_directory_address, docs);
  // The serial must match the number stored at offset 28 of the directory's own descriptor, so
  // path, address and serial all describe the same directory.
  EXPECT_EQ(state.current_directory_serial, ReadU32(bench.sector(docs), 28));
  std::vector<ui::ListRowCells> inside = bench.ListCells();
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0][1], "INSIDE.TXT");
}

// The rows carry swapped addresses: DOCS lives at 10 but its rows say 12, which is the other
// directory. Going by address would end in the wrong path. The path keeps the single-byte é, while
// the label shows it in UTF-8.
TEST(ActivateListRowTest, ADirRowGoesByItsTrimmedNameNotItsAddress) {
  struct Case {
    const char* name;
    uint32_t address;  // another directory's: the name is what is entered
    const char* path;
    const char* label;
  };
  const Case cases[] = {
      {"DOCS", 12, "/DOCS", "FS Directory : /DOCS"},
      {"  DOCS ", 12, "/DOCS", "FS Directory : /DOCS"},
      {"caf\xE9", 10, "/caf\xE9", "FS Directory : /caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    ListBench bench;
    ASSERT_EQ(bench.MakeSubDirectory("DOCS"), 10u);
    ASSERT_EQ(bench.MakeSubDirectory("caf\xE9"), 12u);
    bench.dialogs.SetLabel("");
    bench.Mark();
    const ListRow row{c.address, c.name, MemberKind::kDirectory, 0, 0, {}};

    EXPECT_TRUE(
        ui::ActivateListRow(bench.session, bench.view, row, ui::OpenFile));

    EXPECT_EQ(bench.session.volume().state().current_directory_path, c.path)
        << c.name;
    EXPECT_THAT(bench.Shown(), ElementsAre(LabelSetLine(c.label))) << c.name;
    // No "show" comes first, because these rows are built by hand and List() is not called.
    EXPECT_THAT(bench.view.events,
                ElementsAre("busy on []",
                            std::string("busy off [") + c.label + "]", "close"))
        << c.name;
  }
}

TEST(ActivateListRowTest, ADirRowThatIsGoneShowsNothingAndCloses) {
  ListBench bench;
  bench.MakeSubDirectory("DOCS");
  ListRow row = bench.List().at(0);
  // Renamed after listing, so the row names a directory that the root does not hold. The failed
  // lookup leaves path and label alone, but the window still goes through busy on, busy off and
  // close.
  row.name = "  GONE ";

  EXPECT_TRUE(
      ui::ActivateListRow(bench.session, bench.view, row, ui::OpenFile));

  EXPECT_THAT(bench.Shown(), IsEmpty());
  EXPECT_EQ(bench.session.volume().state().current_directory_path, "/");
  EXPECT_THAT(bench.view.events,
              ElementsAre("show", "busy on []", "busy off []", "close"));
}

// The name "File" matches the type text of a file row, yet the kind decides. The false result goes
// with an untouched window: not even busy or close is sent.
TEST(ActivateListRowTest, ARowOfAnotherKindDoesNothing) {
  ListBench bench;
  bool opened = false;
  const ListRow row{20, "File", MemberKind::kOther, 0xFF, 0, {}};

  EXPECT_FALSE(ui::ActivateListRow(bench.session, bench.view, row,
                                   [&opened](ui::Session&, uint32_t) {
                                     opened = true;
                                     return true;
                                   }));

  EXPECT_FALSE(opened);
  EXPECT_THAT(bench.Shown(), IsEmpty());
  EXPECT_THAT(bench.view.events, IsEmpty());
}

}  // namespace
}  // namespace vq2::test
