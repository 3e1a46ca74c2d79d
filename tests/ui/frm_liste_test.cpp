// frmListe on the offscreen platform: the window and its grid, the headers,
// rows, widths and alignments, sorting by a header click, the double-click
// on a "File" and a "DIR" row, space and Enter, the header row and the
// window beside the grid, and the main window staying usable.
#include "vq2/qt/frm_liste.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivo_program.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/host/host_file.h"
#include "vq2/host/new_image_file.h"
#include "vq2/lookup.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/services.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/volume.h"

namespace vq2::qt {
namespace {

class FixedClock final : public Clock {
 public:
  LocalTime Now() override { return {2026, 12, 21, 3, 14, 27}; }
};

class FixedRandom final : public RandomSource {
 public:
  void Reseed() override {}
  uint8_t NextByte() override { return 0x5A; }
};

std::vector<uint8_t> Bytes(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return bytes;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// KIVO's windows over a new image in a temporary folder, holding the file
// A.TXT (FDT at 10, 600 bytes) and the directory DOCS (DDT at 12) in its
// root, with the list window connected to the session.
struct Program {
  Program()
      : form(ui::kKivoWindow),
        dialogs(form, form.status_label(), clock, "KIVO"),
        session(kKivoProfile, dialogs, Services{clock, random}),
        list(ui::kKivoListWindow, session, &form) {
    const std::filesystem::path image = Path("disk.img");
    if (!host::BuildNewImage(image, {"", "Data Disk"}, session.services())
             .ok()) {
      qFatal("building the image failed");
    }
    session.set_image_path(image);
    session.set_working_folder(Path("out"));
    std::filesystem::create_directory(Path("out"));
    if (!session.volume().Mount().ok()) qFatal("mounting failed");
    const std::filesystem::path host = Path("a.txt");
    {
      std::ofstream out(host, std::ios::binary);
      const std::vector<uint8_t> bytes = Bytes(600);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    RecordRequest request{host::HostFileSource(host, 600), 600, "A.TXT",
                          CurrentDirectory(session.volume()),
                          kKivoProfile.file};
    if (RecordFile(session.volume(), request).value != 10) qFatal("record");
    if (MakeDirectory(session.volume(), CurrentDirectory(session.volume()),
                      "DOCS")
            .value != 13) {
      qFatal("make directory");
    }
    session.set_directory_list_view(&list);
    kivo::RegisterKivoCommands(registry);
    form.Connect(registry, session);
  }

  std::filesystem::path Path(const std::string& name) const {
    return std::filesystem::path(folder.path().toStdString()) / name;
  }

  // Lists the current directory, as "Current FS Directory List" does, and
  // waits for the window.
  bool List() {
    form.Dispatch("fsDirList");
    return QTest::qWaitForWindowExposed(&list);
  }

  // The row whose "Type" cell is type.
  int RowOf(const QString& type) {
    for (int r = 0; r < list.grid().rowCount(); ++r) {
      if (list.grid().item(r, 2)->text() == type) return r;
    }
    return -1;
  }

  QPoint CellCentre(int row, int column) {
    QTableWidget& grid = list.grid();
    return grid.visualItemRect(grid.item(row, column)).center();
  }

  QPoint HeaderCentre(int column) {
    QHeaderView* header = list.grid().horizontalHeader();
    return {header->sectionViewportPosition(column) +
                header->sectionSize(column) / 2,
            header->height() / 2};
  }

  QStringList ColumnTexts(int column) {
    QStringList texts;
    for (int r = 0; r < list.grid().rowCount(); ++r) {
      texts << list.grid().item(r, column)->text();
    }
    return texts;
  }

  QTemporaryDir folder;
  FixedClock clock;
  FixedRandom random;
  Form1 form;
  QtDialogServices dialogs;
  ui::Session session;
  ui::CommandRegistry registry;
  FrmListe list;
};

// A double-click as a person gives it: the first click, then the second
// that makes it a double-click. (Qt Test's double-click alone is not taken
// for one by a view that has not seen a click before.)
void DoubleClick(QWidget* widget, QPoint position) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, position);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, position);
}

ListRow Row(uint32_t address, const char* name, MemberKind kind) {
  return {address, name,
          kind,    0x01,
          0,       DateTimeStamp{0x20, 0x26, 0x12, 0x21, 0x03, 0x14, 0x27, 0}};
}

}  // namespace

class FrmListeTest : public QObject {
  Q_OBJECT

 private slots:
  void TheWindowAndItsGrid_data() {
    QTest::addColumn<bool>("kivo");
    QTest::addColumn<QString>("caption");
    QTest::newRow("KIVO") << true << " FS [ / ] Directory List";
    QTest::newRow("disk_kivo") << false << " FS Directory List";
  }

  void TheWindowAndItsGrid() {
    QFETCH(bool, kivo);
    QFETCH(QString, caption);
    Program program;
    FrmListe list(kivo ? ui::kKivoListWindow : ui::kDiskKivoListWindow,
                  program.session, &program.form);
    QCOMPARE(list.windowTitle(), QStringLiteral(" FS Directory List"));

    list.ShowListing({});
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QCOMPARE(list.objectName(), QStringLiteral("frmListe"));
    QCOMPARE(list.windowTitle(), caption);
    QCOMPARE(list.size(), QSize(721, 525));
    QCOMPARE(list.font().family(), QStringLiteral("Arial"));
    QCOMPARE(list.font().pointSize(), 9);
    QCOMPARE(list.windowModality(), Qt::NonModal);
    QCOMPARE(list.grid().objectName(), QStringLiteral("MSFlexGrid1"));
    QCOMPARE(list.grid().geometry(), QRect(8, 16, 705, 494));
    QCOMPARE(list.grid().columnCount(), 7);
    QCOMPARE(list.grid().rowCount(), 0);
    const QStringList headers = {"File No.",   "File Name",    "Type",
                                 "Attributes", "File Size   ", "Date",
                                 "Time"};
    for (int c = 0; c < 7; ++c) {
      QCOMPARE(list.grid().horizontalHeaderItem(c)->text(), headers[c]);
    }
    // Centred on the screen.
    QPoint centre = list.frameGeometry().center();
    QPoint screen = list.screen()->availableGeometry().center();
    QVERIFY((centre - screen).manhattanLength() <= 2);
  }

  void RowsWidthsAndAlignments() {
    Program program;
    QVERIFY(program.List());
    QTableWidget& grid = program.list.grid();

    QCOMPARE(grid.rowCount(), 2);
    const QStringList file = {"10",        "A.TXT",      "File",
                              "rw-------", "600 bytes ", "21/12/2026",
                              "03:14:27"};
    const QStringList directory = {"13", "DOCS",       "DIR",     "rw-------",
                                   "",   "21/12/2026", "03:14:27"};
    for (int c = 0; c < 7; ++c) {
      QCOMPARE(grid.item(0, c)->text(), file[c]);
      QCOMPARE(grid.item(1, c)->text(), directory[c]);
    }

    // The sample texts in the window's font, in twips (15 a pixel), plus
    // each column's margin and the room the style leaves beside a text.
    struct Expected {
      const char* sample;
      int margin;
      Qt::Alignment alignment;
    };
    const Expected columns[] = {
        {"File No.", 180, Qt::AlignLeft},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 0,
         Qt::AlignLeft},
        {"TYPE", 100, Qt::AlignHCenter},
        {"rwxrwxrwx", 100, Qt::AlignHCenter},
        {"999,999,999,999", 100, Qt::AlignRight},
        {"99/99/9999/", 50, Qt::AlignLeft},
        {"99:99:99/", 100, Qt::AlignLeft},
    };
    const QFontMetrics metrics(program.list.font());
    for (int c = 0; c < 7; ++c) {
      const int twips =
          metrics.horizontalAdvance(QString(columns[c].sample)) * 15 +
          columns[c].margin;
      QCOMPARE(grid.columnWidth(c),
               (twips + 7) / 15 + FrmListe::CellTextPadding(grid));
      QCOMPARE(Qt::Alignment::fromInt(grid.item(0, c)->textAlignment()) &
                   Qt::AlignHorizontal_Mask,
               columns[c].alignment);
    }
    QVERIFY(grid.columnWidth(1) > grid.columnWidth(0));
  }

  void AClickHighlightsTheWholeRow() {
    Program program;
    QVERIFY(program.List());
    QTableWidget& grid = program.list.grid();

    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                      program.CellCentre(1, 4));

    QCOMPARE(grid.currentRow(), 1);
    QCOMPARE(grid.currentColumn(), 0);
    QCOMPARE(grid.selectionModel()->selectedIndexes().size(), 7);
    for (const QModelIndex& index : grid.selectionModel()->selectedIndexes()) {
      QCOMPARE(index.row(), 1);
    }
  }

  void AHeaderClickSortsByItsColumn() {
    Program program;
    program.list.ShowListing({Row(10, "beta", MemberKind::kFile),
                              Row(9, "Alpha", MemberKind::kFile),
                              Row(100, "gamma", MemberKind::kDirectory),
                              Row(11, "ALPHA2", MemberKind::kFile)});
    QVERIFY(QTest::qWaitForWindowExposed(&program.list));
    QHeaderView* header = program.list.grid().horizontalHeader();

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      program.HeaderCentre(0));
    QCOMPARE(program.ColumnTexts(0), (QStringList{"9", "10", "11", "100"}));
    QCOMPARE(program.ColumnTexts(1),
             (QStringList{"Alpha", "beta", "ALPHA2", "gamma"}));

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      program.HeaderCentre(1));
    QCOMPARE(program.ColumnTexts(1),
             (QStringList{"Alpha", "ALPHA2", "beta", "gamma"}));
    QCOMPARE(program.list.grid().currentColumn(), 0);
    QVERIFY(program.list.isVisible());
  }

  void DoubleClickOnAFileRowCopiesItOutAndCloses() {
    Program program;
    QVERIFY(program.List());
    const int row = program.RowOf("File");
    QVERIFY(row >= 0);

    DoubleClick(program.list.grid().viewport(), program.CellCentre(row, 1));

    QCOMPARE(program.form.status_label().text(),
             QStringLiteral("Open FS File : A.TXT"));
    QCOMPARE(ReadAll(program.Path("out") / "A.TXT"), Bytes(600));
    QVERIFY(!program.list.isVisible());
    QVERIFY(!program.list.loaded());
    QCOMPARE(program.list.cursor().shape(), Qt::ArrowCursor);
  }

  void DoubleClickOnADirRowEntersItAndCloses() {
    Program program;
    QVERIFY(program.List());
    const int row = program.RowOf("DIR");
    QVERIFY(row >= 0);

    DoubleClick(program.list.grid().viewport(), program.CellCentre(row, 0));

    QCOMPARE(program.form.status_label().text(),
             QStringLiteral("FS Directory : /DOCS"));
    QCOMPARE(program.session.volume().state().current_directory_path,
             std::string("/DOCS"));
    QVERIFY(!program.list.isVisible());

    // The next listing shows the directory entered, which is empty.
    QVERIFY(program.List());
    QCOMPARE(program.list.grid().rowCount(), 0);
    QCOMPARE(program.list.windowTitle(),
             QStringLiteral(" FS [ /DOCS ] Directory List"));
  }

  void DoubleClickAfterASortOpensTheRowShown() {
    Program program;
    QVERIFY(program.List());
    QCOMPARE(program.ColumnTexts(1), (QStringList{"A.TXT", "DOCS"}));
    // "DIR" before "File": the directory moves to the top.
    QTest::mouseClick(program.list.grid().horizontalHeader()->viewport(),
                      Qt::LeftButton, {}, program.HeaderCentre(2));
    QCOMPARE(program.ColumnTexts(1), (QStringList{"DOCS", "A.TXT"}));

    DoubleClick(program.list.grid().viewport(), program.CellCentre(1, 1));

    QCOMPARE(program.form.status_label().text(),
             QStringLiteral("Open FS File : A.TXT"));
    QCOMPARE(ReadAll(program.Path("out") / "A.TXT"), Bytes(600));
    QCOMPARE(program.session.volume().state().current_directory_path,
             std::string("/"));
  }

  void DoubleClickGoesByTheMemberNotTheCellTexts() {
    Program program;
    QVERIFY(program.List());
    const int row = program.RowOf("File");
    QVERIFY(row >= 0);
    // Whatever the cells come to read, the row stays the member listed.
    program.list.grid().item(row, 0)->setText(QStringLiteral("13"));
    program.list.grid().item(row, 1)->setText(QStringLiteral("DOCS"));
    program.list.grid().item(row, 2)->setText(QStringLiteral("DIR"));

    DoubleClick(program.list.grid().viewport(), program.CellCentre(row, 1));

    QCOMPARE(program.form.status_label().text(),
             QStringLiteral("Open FS File : A.TXT"));
    QCOMPARE(ReadAll(program.Path("out") / "A.TXT"), Bytes(600));
    QCOMPARE(program.session.volume().state().current_directory_path,
             std::string("/"));
    QVERIFY(!program.list.isVisible());
  }

  void SpaceAndEnterSelectTheRowAndOpenNothing_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
  }

  void SpaceAndEnterSelectTheRowAndOpenNothing() {
    QFETCH(int, key);
    Program program;
    QVERIFY(program.List());
    QTableWidget& grid = program.list.grid();
    const QString label = program.form.status_label().text();
    grid.setFocus();
    grid.setCurrentCell(0, 3, QItemSelectionModel::NoUpdate);
    grid.clearSelection();

    QTest::keyClick(&grid, Qt::Key(key));

    QCOMPARE(grid.currentColumn(), 0);
    QCOMPARE(grid.selectionModel()->selectedIndexes().size(), 7);
    QVERIFY(program.list.isVisible());
    QCOMPARE(program.form.status_label().text(), label);
    QVERIFY(std::filesystem::is_empty(program.Path("out")));
  }

  void DoubleClickOnTheHeaderRowDoesNothing() {
    Program program;
    QVERIFY(program.List());
    const QString label = program.form.status_label().text();
    QHeaderView* header = program.list.grid().horizontalHeader();

    DoubleClick(header->viewport(), program.HeaderCentre(2));

    QVERIFY(program.list.isVisible());
    QVERIFY(program.list.loaded());
    QCOMPARE(program.form.status_label().text(), label);
    QVERIFY(std::filesystem::is_empty(program.Path("out")));
    QCOMPARE(program.session.volume().state().current_directory_path,
             std::string("/"));
  }

  void DoubleClickBesideTheGridCloses() {
    Program program;
    QVERIFY(program.List());
    // Inside the grid, below its rows: nothing.
    DoubleClick(program.list.grid().viewport(),
                QPoint(20, program.list.grid().viewport()->height() - 5));
    QVERIFY(program.list.isVisible());

    DoubleClick(&program.list, QPoint(3, 3));

    QVERIFY(!program.list.isVisible());
    QVERIFY(!program.list.loaded());
  }

  void TheMainWindowStaysUsable() {
    Program program;
    program.form.ShowCentred();
    QVERIFY(program.List());
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    QTest::mouseClick(program.form.findChild<QPushButton*>("Command2"),
                      Qt::LeftButton);

    QVERIFY(program.form.status_label().text().startsWith(
        QStringLiteral("Image File Name : ")));
    QVERIFY(program.list.isVisible());
    // A second listing writes over the first in the same window.
    program.form.findChild<QAction*>("fsDirList")->trigger();
    QCOMPARE(program.list.grid().rowCount(), 2);
  }
};

}  // namespace vq2::qt

QTEST_MAIN(vq2::qt::FrmListeTest)
#include "frm_liste_test.moc"
