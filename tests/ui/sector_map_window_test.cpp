// The Sector Map window on the offscreen platform: each cell painted in its
// kind's fill where the cylinder, head and sector put it, the pointer's
// sector named in the status line, the legend; and Form1 enabling "Sector
// Map..." only once a volume is open.
#include "vq2/qt/sector_map_window.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include "kivo_program.h"
#include "vq2/host/new_image_file.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/services.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/image_commands.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/volume.h"
#include "vq2/words/sector_kinds.h"

namespace vq2::qt {
namespace {

// A picture of free sectors but for a few of other kinds.
ui::SectorMapPicture SomePicture() {
  ui::SectorMapPicture picture;
  picture.ok = true;
  picture.head_line =
      "Volume 'DISK', serial 4433-2211: 2875 of 2880 sectors free";
  picture.cells.resize(kVolumeSectors);
  picture.cells[0].kind = SectorKind::kBootSector;
  picture.cells[17].kind = SectorKind::kMat;
  picture.cells[18] = {SectorKind::kFileData, {40, "/A.TXT"}};
  picture.cells[36].kind = SectorKind::kBad;
  picture.cells[37].kind = SectorKind::kUnread;
  picture.cells[2879].kind = SectorKind::kUnowned;
  for (const words::SectorKindLook& look : words::kSectorKindLooks) {
    picture.legend.push_back({look.kind, look.fill, look.legend});
  }
  return picture;
}

}  // namespace

class SectorMapWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Where each sector lies: cylinder by cylinder, head 0's track above
  // head 1's, and its cell painted in its kind's fill.
  void CellsLieByCylinderHeadAndSector_data() {
    QTest::addColumn<uint>("sector");
    QTest::addColumn<QString>("fill");
    QTest::newRow("boot") << 0u << "#b03fb0";
    QTest::newRow("last of head 0's first track") << 17u << "#8a2be2";
    QTest::newRow("first of head 1") << 18u << "#70d070";
    QTest::newRow("cylinder 1") << 36u << "#d00000";
    QTest::newRow("unread") << 37u << "#600000";
    QTest::newRow("free") << 1000u << "#f4f4f4";
    QTest::newRow("last") << 2879u << "#ff8000";
  }

  void CellsLieByCylinderHeadAndSector() {
    QFETCH(uint, sector);
    QFETCH(QString, fill);
    SectorMapWindow window;
    window.ShowMap(SomePicture());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint centre = window.CellCentre(sector);
    QCOMPARE(window.SectorAt(centre), std::optional<uint32_t>(sector));
    const QImage painted = window.grid().grab().toImage();
    const qreal scale = painted.devicePixelRatio();
    QCOMPARE(painted
                 .pixelColor(QPoint(qRound(centre.x() * scale),
                                    qRound(centre.y() * scale)))
                 .name(),
             fill);
  }

  void PlacesAreUniqueAndBetweenCellsIsNone() {
    SectorMapWindow window;
    window.ShowMap(SomePicture());
    const QPoint first = window.CellCentre(0);
    const QPoint below = window.CellCentre(1);
    const QPoint beside = window.CellCentre(36);
    QVERIFY(below.y() > first.y() && below.x() == first.x());
    QVERIFY(beside.x() > first.x() && beside.y() == first.y());
    // Head 1 lies under the whole of head 0's track.
    QVERIFY(window.CellCentre(18).y() > window.CellCentre(17).y());
    QCOMPARE(window.SectorAt({0, 0}), std::nullopt);
    QCOMPARE(window.SectorAt({first.x() + 5, first.y()}), std::nullopt);
  }

  void ThePointersSectorIsNamedWithItsOwner() {
    SectorMapWindow window;
    window.ShowMap(SomePicture());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseMove(&window.grid(), window.CellCentre(18));
    QTRY_COMPARE(window.status_line().text(),
                 QStringLiteral("Sector 18 (cylinder 0, head 1, sector 1): "
                                "file data, /A.TXT"));
    auto* head = window.findChild<QLabel*>("mapHeadLine");
    QVERIFY(head);
    QCOMPARE(head->text(), QStringLiteral("Volume 'DISK', serial 4433-2211: "
                                          "2875 of 2880 sectors free"));
    auto* legend = window.findChild<QLabel*>("legend-bad");
    QVERIFY(legend);
    QCOMPARE(legend->text(), QStringLiteral("unread in the rescue map"));
    auto* unread = window.findChild<QLabel*>("legend-unread");
    QVERIFY(unread);
    QCOMPARE(unread->text(), QStringLiteral("could not be read for this map"));
    QCOMPARE(
        window.findChildren<QLabel*>(QRegularExpression("^legend-")).size(),
        static_cast<qsizetype>(words::kSectorKindLooks.size()));
  }

  // KIVO: "Sector Map..." is disabled until an image is open, and enabled
  // by the command that opened one.
  void TheEntryNeedsAnOpenVolume() {
    QTemporaryDir folder;
    const std::filesystem::path image =
        (folder.path() + "/disk.img").toStdString();
    QVERIFY(host::BuildNewImage(image, {"OS", "DISK"}, SystemServices()).ok());
    Form1 form(ui::kKivoWindow);
    QtDialogServices dialogs(form, form.status_label(), SystemServices().clock,
                             "KIVO");
    ui::Session session(kKivoProfile, dialogs, SystemServices());
    ui::CommandRegistry registry;
    kivo::RegisterKivoCommands(registry);
    form.Connect(registry, session);
    auto* entry = form.findChild<QAction*>("kivoSectorMap");
    QVERIFY(entry);
    QVERIFY(!entry->isEnabled());
    QVERIFY(form.findChild<QAction*>("kivoOpenImage")->isEnabled());

    form.RunCommand([&image](ui::Session& opened) {
      ui::OpenKivoImageFile(opened, image);
    });
    QVERIFY(entry->isEnabled());
  }
};

}  // namespace vq2::qt

QTEST_MAIN(vq2::qt::SectorMapWindowTest)
#include "sector_map_window_test.moc"
