// The windows while a command moves data, on the offscreen platform: with a
// stand-in drive whose writes take as long as a floppy's, the window keeps
// running its event loop, the pointer is the hourglass, clicks do not start
// another command, and after about a second a progress dialog without a
// Cancel shows the sectors moved; with a fast one, or an image file, nothing
// of that shows and the same bytes land in the same order.
#include "vq2/qt/transfer_monitor.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixed_services.h"
#include "modal_answerer.h"
#include "vq2/drive/medium_device.h"
#include "vq2/drive/raw_drive.h"
#include "vq2/files.h"
#include "vq2/host/image_device.h"
#include "vq2/host/new_image_file.h"
#include "vq2/lookup.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/disk_kivo_commands.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/volume.h"

namespace vq2::qt {
namespace {

// As long as a floppy drive takes for each sector written.
constexpr auto kSectorWriteTime = std::chrono::milliseconds(15);
// A file of this many data sectors takes well over a second to write.
constexpr std::size_t kSlowFileSectors = 100;

using vq2::test::FixedClock;
using vq2::test::FixedRandom;

// Every byte a command draws is 0x5A.
constexpr uint8_t kRandomByte = 0x5A;

std::vector<uint8_t> Bytes(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 13 + i / 512);
  }
  return bytes;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::filesystem::path& path,
              const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Makes each raw write of the stand-in take as long as a floppy's, and
// records the offsets written, in order.
class SlowWrites final : public drive::HostCallHook {
 public:
  explicit SlowWrites(bool slow) : slow_(slow) {}
  void Called(const drive::HostCallEvent& event) override {
    if (event.call != drive::HostCall::kWrite) return;
    offsets.push_back(event.offset);
    if (slow_)
      std::this_thread::sleep_for(kSectorWriteTime * (event.length / 512));
  }
  std::vector<uint64_t> offsets;

 private:
  bool slow_;
};

// What was seen while the command ran, every 20 ms.
struct Seen {
  int ticks = 0;
  bool busy_pointer = false;
  bool progress = false;
  QString progress_text;
  bool cancel_button = false;
  bool dialog_stayed = true;  // reject did not close it
  bool another_command_ran = false;
};

// disk_kivo's main window over a stand-in drive A: holding a new volume,
// wired as the program wires it: raw transfers through the monitor.
struct DriveProgram {
  explicit DriveProgram(bool slow, bool through_monitor = true)
      : form(ui::kDiskKivoWindow),
        dialogs(form, form.status_label(), clock, "disk_kivo"),
        hook(slow),
        device(drive::RawDrive({{"A:", Path("fd0")}}),
               {host::ReadImageSectors, host::WriteImageSectors}),
        session(kDiskKivoProfile, dialogs, Services{clock, random}, device) {
    if (!host::BuildNewImage(Path("fd0"), {"", "Data Disk"},
                             Services{clock, random})
             .ok()) {
      qFatal("building the stand-in failed");
    }
    device.set_selected_drive("A:");
    device.raw_drive().set_hook(&hook);
    dialogs.set_monitor(&monitor);
    if (through_monitor) {
      device.set_transfer_runner(
          [this](const std::function<int32_t()>& transfer) {
            ++runs;
            return monitor.Run(transfer);
          });
    }
    if (!session.volume().ReadBootSector().ok() ||
        !session.volume().Mount().ok()) {
      qFatal("mounting the stand-in failed");
    }
    ui::RegisterDiskKivoCommands(registry, medium);
    medium.drive = "A:";
    form.Connect(registry, session);
  }

  std::filesystem::path Path(const std::string& name) const {
    return std::filesystem::path(folder.path().toStdString()) / name;
  }

  // Records a host file of sectors data sectors as BIG.BIN with "Save as FS
  // File", answering its boxes, while looking at the windows.
  Seen SaveBigFile(std::size_t sectors) {
    const std::vector<uint8_t> bytes = Bytes(sectors * 512);
    WriteAll(Path("big.bin"), bytes);
    session.loaded_host_file() = {Path("big.bin"),
                                  static_cast<uint32_t>(bytes.size()), ""};
    test::ModalAnswerer answerer;
    answerer.Type(QStringLiteral("BIG.BIN"));
    Seen seen;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      ++seen.ticks;
      if (const QCursor* cursor = QApplication::overrideCursor()) {
        seen.busy_pointer |= cursor->shape() == Qt::WaitCursor;
      }
      if (!monitor.progress_visible()) return;
      seen.progress = true;
      QDialog* dialog = monitor.progress_dialog();
      seen.progress_text =
          dialog->findChild<QLabel*>("TransferProgressText")->text();
      seen.cancel_button |= !dialog->findChildren<QPushButton*>().isEmpty();
      dialog->reject();
      seen.dialog_stayed &= dialog->isVisible();
      // A click on "File Info" while the data moves starts nothing.
      QTest::mouseClick(form.findChild<QPushButton*>("Command3"),
                        Qt::LeftButton);
      seen.another_command_ran |=
          form.status_label().text().contains("Windows File");
    });
    probe.start();
    form.Dispatch("fsSaveFile");
    probe.stop();
    notices = answerer.shown;
    return seen;
  }

  QTemporaryDir folder;
  FixedClock clock;
  FixedRandom random{{kRandomByte}};
  Form1 form;
  QtDialogServices dialogs;
  TransferMonitor monitor;
  SlowWrites hook;
  drive::MediumDevice device;
  ui::Session session;
  ui::MediumInfo medium;
  ui::CommandRegistry registry;
  int runs = 0;
  QStringList notices;
};

// A device whose every write of a sector takes a floppy's time, made on the
// thread that asks: how an image on a slow medium behaves in KIVO.
class SlowImage final : public SectorDevice {
 public:
  // Moves at most run sectors a call: 1 as a floppy drive that moves a
  // sector a call, 63 as KIVO's image store.
  explicit SlowImage(std::filesystem::path path, int32_t run = 1)
      : store_(std::move(path)), run_(run) {}
  int32_t MaxSectorsPerTransfer() const override { return run_; }
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    return store_.Read(first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    std::this_thread::sleep_for(kSectorWriteTime * count);
    return store_.Write(first, count, buffer);
  }

 private:
  host::ImageSectorStore store_;
  int32_t run_;
};

}  // namespace

class TransferMonitorTest : public QObject {
  Q_OBJECT

 private slots:
  void ASlowDriveShowsProgressAndKeepsTheWindowAlive() {
    DriveProgram program(true);
    program.form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&program.form));
    QSignalSpy shown(&program.monitor, &TransferMonitor::ProgressShown);

    Seen seen = program.SaveBigFile(kSlowFileSectors);

    // About a second in, the dialog came: sectors moved of those to move,
    // no Cancel, and it would not go away before the command was done.
    QCOMPARE(shown.count(), 1);
    QVERIFY(seen.progress);
    QVERIFY2(seen.progress_text.startsWith(QStringLiteral("Moving sectors : ")),
             qPrintable(seen.progress_text));
    QVERIFY2(seen.progress_text.endsWith(QStringLiteral(" of 100")),
             qPrintable(seen.progress_text));
    QVERIFY(!seen.cancel_button);
    QVERIFY(seen.dialog_stayed);
    // The event loop ran throughout (a probe every 20 ms over 1.5 s), under
    // the hourglass.
    QVERIFY2(seen.ticks >= 40, qPrintable(QString::number(seen.ticks)));
    QVERIFY(seen.busy_pointer);
    // The command ran to its end, alone: the click on "File Info" did not
    // run, and the notice came after the dialog was gone.
    QVERIFY(!seen.another_command_ran);
    QCOMPARE(program.notices.last(),
             QStringLiteral("notice  Save Open/Windows File as Corvane FS "
                            "File: File has been recorded on the Corvane FS "
                            "'/' directory as 'BIG.BIN'"));
    QCOMPARE(program.form.status_label().text(),
             QStringLiteral("FS Directory : /\nFS File : BIG.BIN\nFile Size: "
                            "51200 bytes."));
    QVERIFY(!program.monitor.progress_visible());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // What was written is the file, whole.
    Volume volume(program.device, kDiskKivoProfile, program.session.services());
    QVERIFY(volume.ReadBootSector().ok() && volume.Mount().ok());
    MemberResult found = FindMemberNamed(volume, "/BIG.BIN");
    QVERIFY(found.ok());
    Result<FileCopy> copied =
        ReadFileForCopy(volume, found.value.address, "BIG.BIN");
    QVERIFY(copied.ok());
    QCOMPARE(copied.value.bytes, Bytes(kSlowFileSectors * 512));
  }

  // A fast drive: no dialog, and the very transfers, in the very order,
  // that the same command makes without the monitor.
  void AFastDriveShowsNothingAndMovesTheSameSectors() {
    DriveProgram monitored(false);
    DriveProgram direct(false, false);

    Seen seen = monitored.SaveBigFile(10);
    direct.SaveBigFile(10);

    QVERIFY(!seen.progress);
    QCOMPARE(monitored.monitor.times_shown(), 0);
    QVERIFY(monitored.runs > 10);
    QCOMPARE(direct.runs, 0);
    QCOMPARE(monitored.hook.offsets, direct.hook.offsets);
    QCOMPARE(ReadAll(monitored.Path("fd0")), ReadAll(direct.Path("fd0")));
    QCOMPARE(monitored.form.status_label().text(),
             direct.form.status_label().text());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  // An image file in disk_kivo goes straight to the image store, as today.
  void AnImageIsNotMovedThroughTheMonitor() {
    DriveProgram program(false);
    WriteAll(program.Path("chosen.img"), ReadAll(program.Path("fd0")));
    UseImageFile(program);
    program.runs = 0;

    program.SaveBigFile(4);

    QCOMPARE(program.runs, 0);
    QCOMPARE(program.monitor.times_shown(), 0);
  }

  // Transfers made on the user-interface thread (KIVO's image store) tell
  // the monitor only of the sectors moved: past a second it shows the
  // dialog and lets the windows repaint between transfers.
  void ASlowImageShowsProgressFromTheMovesAlone() {
    const SlowSave saved = SaveOnSlowImage(1, kSlowFileSectors);
    QCOMPARE(saved.times_shown, 1);
    QVERIFY(!saved.visible_after);
    // Repainted between transfers once shown: the probe ran meanwhile.
    QVERIFY2(saved.ticks >= 5, qPrintable(QString::number(saved.ticks)));
    QCOMPARE(saved.last_box,
             QStringLiteral("notice  Save Open/Windows File as Corvane FS "
                            "File: File has been recorded on the Corvane FS "
                            "'/' directory as 'BIG.BIN'"));
    QVERIFY(saved.default_pointer_after);
  }

  // KIVO's store moves 63 sectors a call, 945 ms on a slow image: the first
  // report comes only after the first run. The clock runs from the
  // command's first transfer, and the dialog shows at that report, since
  // the next would come past the second: about a second in, not after the
  // second run.
  void ASlowImageInRunsShowsProgressAfterAboutASecond() {
    const SlowSave saved =
        SaveOnSlowImage(host::ImageSectorStore::kMaxSectors, 3 * 63);
    QCOMPARE(saved.times_shown, 1);
    QVERIFY2(saved.shown_after >= 800 && saved.shown_after <= 1500,
             qPrintable(QString::number(saved.shown_after)));
    QVERIFY(!saved.visible_after);
    QVERIFY(saved.default_pointer_after);
  }

 private:
  // What a save on a slow image showed.
  struct SlowSave {
    int times_shown = 0;
    qint64 shown_after = -1;  // ms from the command's start to the dialog
    bool visible_after = false;
    int ticks = 0;  // of a 20 ms probe while it ran
    QString last_box;
    bool default_pointer_after = false;
  };

  // Records a file of sectors on a slow image, moving run sectors a call,
  // through KIVO's dialogs and the monitor.
  static SlowSave SaveOnSlowImage(int32_t run, std::size_t sectors) {
    QTemporaryDir folder;
    const std::filesystem::path image =
        std::filesystem::path(folder.path().toStdString()) / "disk.img";
    FixedClock clock;
    FixedRandom random{{kRandomByte}};
    // A bench that cannot be set up shows nothing, which the callers fail.
    if (!host::BuildNewImage(image, {"", "Data Disk"}, Services{clock, random})
             .ok()) {
      return {};
    }
    Form1 form(ui::kKivoWindow);
    QtDialogServices dialogs(form, form.status_label(), clock, "KIVO");
    TransferMonitor monitor;
    dialogs.set_monitor(&monitor);
    SlowImage slow(image, run);
    ui::Session session(kKivoProfile, dialogs, Services{clock, random}, slow);
    session.set_image_path(image);
    if (!session.volume().Mount().ok()) return {};
    const std::filesystem::path host =
        std::filesystem::path(folder.path().toStdString()) / "big.bin";
    WriteAll(host, Bytes(sectors * 512));
    session.loaded_host_file() = {host, static_cast<uint32_t>(sectors * 512),
                                  ""};
    test::ModalAnswerer answerer;
    answerer.Type(QStringLiteral("BIG.BIN"));
    int ticks = 0;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start();
    QElapsedTimer since_start;
    qint64 shown_after = -1;
    QObject::connect(&monitor, &TransferMonitor::ProgressShown,
                     [&] { shown_after = since_start.elapsed(); });
    since_start.start();

    ui::SaveAsFsFile(session);

    return {monitor.times_shown(),
            shown_after,
            monitor.progress_visible(),
            ticks,
            answerer.shown.isEmpty() ? QString() : answerer.shown.last(),
            QApplication::overrideCursor() == nullptr};
  }

 private:
  // Makes program work on its image file as disk_kivo's chooser does.
  static void UseImageFile(DriveProgram& program) {
    QCOMPARE(
        program.device.ChooseImageFile({drive::ImageDialogAnswer::End::kChosen,
                                        program.Path("chosen.img")}),
        drive::ImageChoice::kAccepted);
  }
};

}  // namespace vq2::qt

QTEST_MAIN(vq2::qt::TransferMonitorTest)
#include "transfer_monitor_test.moc"
