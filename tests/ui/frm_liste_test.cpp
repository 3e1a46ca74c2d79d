// frmListe on the offscreen platform: the window and its grid, the headers,
// rows, widths and alignments, sorting by a header click, the double-click
// on a "File" and a "DIR" row, space, Enter and Escape, the header row and
// the window beside the grid, the main window staying usable; selecting
// several rows, the context menu and its commands, Delete and F2, the size
// and place on the screen, host files dropped on both windows, and what a
// drag of rows carries.
#include "vq2/qt/frm_liste.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixed_services.h"
#include "kivo_program.h"
#include "modal_answerer.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/host/host_file.h"
#include "vq2/host/image_device.h"
#include "vq2/host/new_image_file.h"
#include "vq2/lookup.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/volume.h"

namespace vq2::qt {
namespace {

using vq2::test::FixedClock;
using vq2::test::FixedRandom;

// Every byte a command draws is 0x5A.
constexpr uint8_t kRandomByte = 0x5A;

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

void WriteBytes(const std::filesystem::path& path,
                const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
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
    WriteBytes(host, Bytes(600));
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
    // The window's commands run as the main window runs its own.
    list.set_command_runner(
        [this](const ui::Command& command) { form.RunCommand(command); });
  }

  std::filesystem::path Path(const std::string& name) const {
    return std::filesystem::path(folder.path().toStdString()) / name;
  }

  // Records a host file of size bytes in the root, through the core.
  void AddFile(const std::string& name, std::size_t size) {
    const std::filesystem::path host = Path("host-" + name);
    WriteBytes(host, Bytes(size));
    RecordRequest request{
        host::HostFileSource(host, size), static_cast<uint32_t>(size), name,
        CurrentDirectory(session.volume()), kKivoProfile.file};
    if (!RecordFile(session.volume(), request).ok()) qFatal("record");
  }

  // Selects row alone, whatever keys an earlier test left held.
  void Select(int row) {
    list.grid().setCurrentCell(
        row, 0,
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  // The names of the selected rows, top to bottom.
  QStringList SelectedNames() {
    QStringList names;
    for (const ListRow& row : list.SelectedRows()) {
      names << QString::fromStdString(row.name);
    }
    return names;
  }

  // The members of a directory as a fresh mount of the image lists them.
  QStringList RemountedNames(const std::string& path = "/") {
    host::ImageSectorStore store(session.image_path());
    Volume volume(store, kKivoProfile, session.services());
    if (!volume.Mount().ok()) qFatal("remount");
    QStringList names;
    uint32_t directory = ResolveDirectory(volume, path);
    for (const ListRow& row : ListDirectory(volume, directory).value) {
      names << QString::fromStdString(row.name);
    }
    return names;
  }

  // The bytes of the file name in the directory at path, copied out of a
  // fresh mount.
  std::vector<uint8_t> CopiedOut(const std::string& path,
                                 const std::string& name) {
    host::ImageSectorStore store(session.image_path());
    Volume volume(store, kKivoProfile, session.services());
    if (!volume.Mount().ok()) qFatal("remount");
    MemberResult found =
        FindMemberNamed(volume, path + (path.ends_with('/') ? "" : "/") + name);
    if (!found.ok()) return {};
    Result<FileCopy> copied =
        ReadFileForCopy(volume, found.value.address, "copy");
    return copied.ok() ? copied.value.bytes : std::vector<uint8_t>{};
  }

  // Drops the paths on target as a file manager would, and lets the event
  // loop run the recording. Returns whether the drop was taken.
  bool Drop(QWidget* target, const std::vector<std::filesystem::path>& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::filesystem::path& path : paths) {
      urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    mime.setUrls(urls);
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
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
  FixedRandom random{{kRandomByte}};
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
    // each column's margin and the room the style leaves beside a text; the
    // name column takes what the others leave of the grid instead
    // (TheNameColumnGivesAndTakesTheWidth).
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
      if (c != 1) {
        QCOMPARE(grid.columnWidth(c),
                 (twips + 7) / 15 + FrmListe::CellTextPadding(grid));
      }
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

  void SpaceSelectsTheRowAndOpensNothing() {
    Program program;
    QVERIFY(program.List());
    QTableWidget& grid = program.list.grid();
    const QString label = program.form.status_label().text();
    grid.setFocus();
    grid.setCurrentCell(0, 3, QItemSelectionModel::NoUpdate);
    grid.clearSelection();

    QTest::keyClick(&grid, Qt::Key_Space);

    QCOMPARE(grid.currentColumn(), 0);
    QCOMPARE(grid.selectionModel()->selectedIndexes().size(), 7);
    QVERIFY(program.list.isVisible());
    QCOMPARE(program.form.status_label().text(), label);
    QVERIFY(std::filesystem::is_empty(program.Path("out")));
  }

  // Enter on a row does what a double-click does: the file is copied out
  // and the window closes.
  void EnterOnARowDoesWhatADoubleClickDoes_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
  }

  void EnterOnARowDoesWhatADoubleClickDoes() {
    QFETCH(int, key);
    Program program;
    QVERIFY(program.List());
    QTableWidget& grid = program.list.grid();
    grid.setFocus();
    grid.setCurrentCell(program.RowOf("File"), 3);

    QTest::keyClick(&grid, Qt::Key(key));

    QCOMPARE(program.form.status_label().text(),
             QStringLiteral("Open FS File : A.TXT"));
    QCOMPARE(ReadAll(program.Path("out") / "A.TXT"), Bytes(600));
    QVERIFY(!program.list.isVisible());

    // On a "DIR" row it enters the directory.
    QVERIFY(program.List());
    program.list.grid().setFocus();
    program.list.grid().setCurrentCell(program.RowOf("DIR"), 0);
    QTest::keyClick(&program.list.grid(), Qt::Key(key));
    QCOMPARE(program.session.volume().state().current_directory_path,
             std::string("/DOCS"));
    QVERIFY(!program.list.isVisible());
  }

  void EscapeClosesTheWindow() {
    Program program;
    QVERIFY(program.List());
    program.list.grid().setFocus();
    QTest::keyClick(&program.list.grid(), Qt::Key_Escape);
    QVERIFY(!program.list.isVisible());
    QVERIFY(!program.list.loaded());

    // Also when the window itself has the key.
    QVERIFY(program.List());
    QTest::keyClick(&program.list, Qt::Key_Escape);
    QVERIFY(!program.list.isVisible());
    QVERIFY(std::filesystem::is_empty(program.Path("out")));
  }

  // A click selects one row; Ctrl adds a row, Shift a range.
  void SeveralRowsCanBeSelected() {
    Program program;
    program.AddFile("B.TXT", 40);
    QVERIFY(program.List());
    QCOMPARE(program.ColumnTexts(1), (QStringList{"A.TXT", "DOCS", "B.TXT"}));
    QWidget* viewport = program.list.grid().viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, program.CellCentre(0, 1));
    QCOMPARE(program.SelectedNames(), (QStringList{"A.TXT"}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier,
                      program.CellCentre(2, 1));
    QCOMPARE(program.SelectedNames(), (QStringList{"A.TXT", "DOCS", "B.TXT"}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier,
                      program.CellCentre(1, 1));
    QCOMPARE(program.SelectedNames(), (QStringList{"A.TXT", "B.TXT"}));
    QCOMPARE(program.list.grid().currentColumn(), 0);
    // A plain click selects that row alone again.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, program.CellCentre(2, 4));
    QCOMPARE(program.SelectedNames(), (QStringList{"B.TXT"}));
  }

  // What the context menu offers on a file row, a directory row and beside
  // the rows, with the file row selected.
  void TheContextMenuOffersWhatTheRowAllows_data() {
    QTest::addColumn<QString>("type");  // of the row; empty: beside the rows
    QTest::addColumn<QStringList>("enabled");
    const QStringList all = {"listCopyOut", "listDelete", "listRename",
                             "listCopyAllOut"};
    QTest::newRow("File") << "File" << all;
    QTest::newRow("DIR") << "DIR"
                         << QStringList{"listCopyOut", "listDelete",
                                        "listCopyAllOut"};
    QTest::newRow("beside")
        << "" << QStringList{"listCopyOut", "listCopyAllOut"};
  }

  void TheContextMenuOffersWhatTheRowAllows() {
    QFETCH(QString, type);
    QFETCH(QStringList, enabled);
    Program program;
    QVERIFY(program.List());
    program.Select(program.RowOf("File"));

    std::unique_ptr<QMenu> menu =
        program.list.ContextMenuFor(type.isEmpty() ? -1 : program.RowOf(type));

    QStringList texts;
    QStringList on;
    for (QAction* action : menu->actions()) {
      texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
      if (action->isEnabled() && !action->isSeparator()) {
        on << action->objectName();
      }
    }
    QCOMPARE(texts, (QStringList{"Copy Out To...", "Delete", "Rename", "-",
                                 "Copy All Out To..."}));
    QCOMPARE(on, enabled);
    QCOMPARE(program.SelectedNames(), (QStringList{"A.TXT"}));
  }

  // Rename asks for one name: with several rows selected it is greyed, on
  // the menu and for F2, while the copy and delete stay.
  void RenameIsGreyedWithSeveralRowsSelected() {
    Program program;
    program.AddFile("B.TXT", 40);
    QVERIFY(program.List());
    program.list.grid().selectAll();

    std::unique_ptr<QMenu> menu =
        program.list.ContextMenuFor(program.RowOf("File"));

    QStringList on;
    for (QAction* action : menu->actions()) {
      if (action->isEnabled() && !action->isSeparator()) {
        on << action->objectName();
      }
    }
    QCOMPARE(on, (QStringList{"listCopyOut", "listDelete", "listCopyAllOut"}));
    test::ModalAnswerer answerer;
    QTableWidget& grid = program.list.grid();
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_F2);
    QVERIFY(answerer.shown.isEmpty());
  }

  // A right-click on a row outside the selection selects it and opens the
  // menu there.
  void ARightClickOpensTheMenuOnItsRow() {
    Program program;
    QVERIFY(program.List());
    const int row = program.RowOf("DIR");
    // The menu goes once it closes: what it was is noted while it is open.
    QString opened;
    QStringList selected;
    QTimer::singleShot(50, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      selected = program.SelectedNames();
      if (!menu) return;
      opened = menu->objectName();
      menu->close();
    });
    QWidget* viewport = program.list.grid().viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse,
                            program.CellCentre(row, 1),
                            viewport->mapToGlobal(program.CellCentre(row, 1)));
    QApplication::sendEvent(viewport, &event);

    QCOMPARE(opened, QStringLiteral("listContextMenu"));
    QCOMPARE(selected, (QStringList{"DOCS"}));
  }

  void CopyOutToCopiesTheSelectedFilesIntoTheChosenFolder() {
    Program program;
    program.AddFile("B.TXT", 40);
    QVERIFY(program.List());
    const std::filesystem::path folder = program.Path("chosen");
    std::filesystem::create_directory(folder);
    program.list.grid().selectAll();
    test::ModalAnswerer answerer;
    answerer.ChooseFolder(QString::fromStdString(folder.string()));

    program.list.ContextMenuFor(0)
        ->findChild<QAction*>("listCopyOut")
        ->trigger();

    QCOMPARE(answerer.shown, (QStringList{"folder COPY FS FILES TO"}));
    QCOMPARE(ReadAll(folder / "A.TXT"), Bytes(600));
    QCOMPARE(ReadAll(folder / "B.TXT"), Bytes(40));
    QCOMPARE(program.form.status_label().text(),
             QString::fromStdString("FS Files copied : 2\nWindows Folder : " +
                                    folder.string()));
    // Copying out leaves the window open.
    QVERIFY(program.list.isVisible());
  }

  void DeleteOnTheMenuDeletesTheRowsMemberAndListsAgain() {
    Program program;
    QVERIFY(program.List());
    test::ModalAnswerer answerer;
    answerer.Answer(true);

    program.list.ContextMenuFor(program.RowOf("File"))
        ->findChild<QAction*>("listDelete")
        ->trigger();

    QCOMPARE(answerer.shown.mid(0, 2),
             (QStringList{"question  Delete FS File: Do you want to delete "
                          "file 'A.TXT' ?",
                          "notice  Delete FS File: 'A.TXT' has been "
                          "deleted..."}));
    QCOMPARE(program.ColumnTexts(1), (QStringList{"DOCS"}));
    QVERIFY(program.list.isVisible());
    QCOMPARE(program.RemountedNames(), (QStringList{"DOCS"}));
  }

  void TheDeleteAndF2KeysDeleteAndRenameTheRowsMember() {
    Program program;
    QVERIFY(program.List());
    test::ModalAnswerer answerer;
    answerer.Type(QStringLiteral("NEW.TXT"));
    answerer.Answer(true);
    QTableWidget& grid = program.list.grid();
    grid.setFocus();
    grid.setCurrentCell(program.RowOf("File"), 0);

    QTest::keyClick(&grid, Qt::Key_F2);

    QCOMPARE(answerer.shown.first(),
             QStringLiteral("input  Rename FS File: New FS File Name : "
                            "[A.TXT]"));
    QCOMPARE(program.RemountedNames(), (QStringList{"NEW.TXT", "DOCS"}));
    QCOMPARE(program.ColumnTexts(1), (QStringList{"NEW.TXT", "DOCS"}));

    answerer.Answer(true);
    grid.setCurrentCell(program.RowOf("DIR"), 0);
    QTest::keyClick(&grid, Qt::Key_Delete);
    QCOMPARE(program.RemountedNames(), (QStringList{"NEW.TXT"}));
  }

  // The window starts at the layout's size and can be made larger or
  // smaller, the grid growing and shrinking with it.
  void TheGridFollowsTheWindowsSize() {
    Program program;
    QVERIFY(program.List());
    QCOMPARE(program.list.size(), QSize(721, 525));
    QVERIFY(program.list.minimumSize() != program.list.maximumSize());

    program.list.resize(780, 560);
    QCOMPARE(program.list.grid().geometry(), QRect(8, 16, 764, 529));
    program.list.resize(400, 300);
    QCOMPARE(program.list.grid().geometry(), QRect(8, 16, 384, 269));
    // Not smaller than a few rows of the first columns.
    program.list.resize(50, 50);
    QVERIFY(program.list.width() >= 320);
    QVERIFY(program.list.height() >= 200);
  }

  // The name column gives and takes the width the other columns leave of
  // the grid, so that they keep their opening widths and stay in view; it
  // is never narrower than the longest name shown or 16 characters,
  // whichever is less, and elides a longer name in the middle. Run also at
  // QT_SCALE_FACTOR=2 on a screen that holds the window only made smaller.
  void TheNameColumnGivesAndTakesTheWidth_data() {
    QTest::addColumn<QStringList>("names");
    // What bounds the column's minimum: the longest name or 16 characters.
    QTest::addColumn<bool>("by_name");
    QTest::newRow("short names") << QStringList{"A.TXT", "DOCS", "B"} << true;
    QTest::newRow("a long name")
        << QStringList{"A.TXT", "THE-ANNUAL-REPORT-OF-THE-SOCIETY-1987.TXT"}
        << false;
    // More rows than the grid shows: its vertical scroll bar narrows the
    // room the name column has.
    QStringList many;
    for (int i = 0; i < 60; ++i) {
      many << QStringLiteral("FILE%1.DAT").arg(i, 2, 10, QChar('0'));
    }
    QTest::newRow("rows past the bottom") << many << true;
  }

  void TheNameColumnGivesAndTakesTheWidth() {
    QFETCH(QStringList, names);
    QFETCH(bool, by_name);
    Program program;
    std::vector<ListRow> rows;
    for (const QString& name : names) {
      rows.push_back(Row(static_cast<uint32_t>(10 + rows.size()),
                         qPrintable(name), MemberKind::kFile));
    }
    program.list.ShowListing(rows);
    QVERIFY(QTest::qWaitForWindowExposed(&program.list));
    FrmListe& list = program.list;
    QTableWidget& grid = list.grid();
    QCOMPARE(grid.verticalScrollBar()->isVisible(), names.size() > 50);

    const QFontMetrics metrics(grid.font());
    int longest = 0;
    for (const QString& name : names) {
      longest = std::max(longest, metrics.horizontalAdvance(name));
    }
    const int sixteen = metrics.horizontalAdvance(QString(16, 'x'));
    QCOMPARE(longest < sixteen, by_name);
    const int minimum =
        (by_name ? longest : sixteen) + FrmListe::CellTextPadding(grid);
    std::vector<int> opening;
    int fixed = 0;
    for (int c = 0; c < 7; ++c) {
      opening.push_back(grid.columnWidth(c));
      if (c != 1) fixed += grid.columnWidth(c);
    }
    // The window beside the grid's viewport, which the height keeps.
    const int beside = list.width() - grid.viewport()->width();
    const int opened = grid.viewport()->width();
    const int fits = fixed + minimum;

    // Opened as the screen allows, larger, just wide enough, a pixel too
    // narrow, and back.
    for (int viewport : {opened, fits + 300, fits, fits - 1, opened}) {
      list.resize(viewport + beside, list.height());
      QCOMPARE(grid.viewport()->width(), viewport);
      const bool room = viewport >= fits;
      QTRY_COMPARE(grid.horizontalScrollBar()->isVisible(), !room);
      QCOMPARE(grid.columnWidth(1), room ? viewport - fixed : minimum);
      for (int c = 0; c < 7; ++c) {
        if (c != 1) QCOMPARE(grid.columnWidth(c), opening[c]);
      }
    }
    // A name wider than the column keeps its beginning and its extension.
    QCOMPARE(grid.textElideMode(), Qt::ElideMiddle);
  }

  // However large the screen's scale makes the window, it is placed and
  // sized within the screen's free area. Run also at QT_SCALE_FACTOR=2,
  // where the window is larger than the screen.
  void TheWindowStaysInTheScreensFreeArea() {
    Program program;
    QVERIFY(program.List());
    const QRect free_area = program.list.screen()->availableGeometry();
    const QRect frame = program.list.frameGeometry();
    QVERIFY2(free_area.contains(frame),
             qPrintable(QString("frame %1,%2 %3x%4 free %5x%6")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(free_area.width())
                            .arg(free_area.height())));
    // As large as the layout says, or as the free area holds with the
    // window's frame around it.
    const QSize frame_extra = frame.size() - program.list.size();
    QCOMPARE(program.list.width(),
             std::min(721, free_area.width() - frame_extra.width()));
    QCOMPARE(program.list.height(),
             std::min(525, free_area.height() - frame_extra.height()));
    QVERIFY(program.list.grid().geometry().right() < program.list.width());
    QVERIFY(program.list.grid().geometry().bottom() < program.list.height());
  }

  // Host files and a folder dropped on the grid are recorded in the current
  // directory, and the window lists them.
  void HostFilesDroppedOnTheWindowAreRecorded() {
    Program program;
    QVERIFY(program.List());
    const std::filesystem::path folder = program.Path("drop");
    std::filesystem::create_directories(folder / "sub");
    WriteBytes(folder / "one.txt", Bytes(100));
    WriteBytes(folder / "sub" / "two.bin", Bytes(700));
    WriteBytes(program.Path("three"), Bytes(3));
    test::ModalAnswerer answerer;

    QVERIFY(program.Drop(program.list.grid().viewport(),
                         {folder, program.Path("three")}));

    QTRY_COMPARE(answerer.shown.size(), qsizetype{1});
    QCOMPARE(answerer.shown.first(),
             QStringLiteral("notice  Save Open/Windows File as Corvane FS "
                            "File: 3 file(s) and 2 sub directory(s) have been "
                            "recorded on the Corvane FS '/' directory"));
    QCOMPARE(program.RemountedNames(),
             (QStringList{"A.TXT", "DOCS", "drop", "three"}));
    QCOMPARE(program.RemountedNames("/drop"), (QStringList{"one.txt", "sub"}));
    QCOMPARE(program.RemountedNames("/drop/sub"), (QStringList{"two.bin"}));
    QCOMPARE(program.CopiedOut("/drop/sub", "two.bin"), Bytes(700));
    QCOMPARE(program.ColumnTexts(1),
             (QStringList{"A.TXT", "DOCS", "drop", "three"}));
  }

  void HostFilesDroppedOnTheMainWindowAreRecorded() {
    Program program;
    program.form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&program.form));
    WriteBytes(program.Path("main.txt"), Bytes(50));
    test::ModalAnswerer answerer;

    QVERIFY(program.Drop(&program.form, {program.Path("main.txt")}));

    QTRY_COMPARE(answerer.shown.size(), qsizetype{1});
    QCOMPARE(answerer.shown.first(),
             QStringLiteral("notice  Save Open/Windows File as Corvane FS "
                            "File: File has been recorded on the Corvane FS "
                            "'/' directory as 'main.txt'"));
    QCOMPARE(program.form.status_label().text(),
             QStringLiteral("FS Directory : /\nFS File : main.txt\n"
                            "File Size: 50 bytes."));
    QCOMPARE(program.CopiedOut("/", "main.txt"), Bytes(50));
  }

  // What a drag of rows carries: the selected files, copied out to a folder
  // of their own, as file URLs; a directory row carries nothing.
  void DraggedRowsCarryCopiesOfTheirFiles() {
    Program program;
    program.AddFile("B.TXT", 40);
    QVERIFY(program.List());
    program.list.grid().selectAll();

    std::unique_ptr<QMimeData> mime = program.list.MimeDataForDrag();

    QVERIFY(mime);
    QList<QUrl> urls = mime->urls();
    QCOMPARE(urls.size(), qsizetype{2});
    QCOMPARE(QFileInfo(urls[0].toLocalFile()).fileName(),
             QStringLiteral("A.TXT"));
    QCOMPARE(ReadAll(urls[0].toLocalFile().toStdString()), Bytes(600));
    QCOMPARE(ReadAll(urls[1].toLocalFile().toStdString()), Bytes(40));
    // In a folder of their own, not the working folder.
    QVERIFY(std::filesystem::is_empty(program.Path("out")));

    program.Select(program.RowOf("DIR"));
    QVERIFY(!program.list.MimeDataForDrag());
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
