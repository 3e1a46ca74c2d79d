// disk_kivo: the Corvane VQ2 manager of floppy drive A:, drive B: or an
// image file, chosen once at start in the chooser Form2.
#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <optional>

#include "drive_medium.h"
#include "vq2/drive/medium_device.h"
#include "vq2/drive/raw_drive.h"
#include "vq2/host/image_device.h"
#include "vq2/qt/command_line.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/form2.h"
#include "vq2/qt/frm_liste.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/qt/sector_map_window.h"
#include "vq2/qt/transfer_monitor.h"
#include "vq2/services.h"
#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/disk_kivo_commands.h"
#include "vq2/ui/medium_chooser.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/version.h"
#include "vq2/volume.h"

int main(int argc, char* argv[]) {
  QApplication::setOrganizationName(QStringLiteral("Corvane"));
  QApplication::setApplicationName(QStringLiteral("disk_kivo"));
  QApplication::setApplicationVersion(QString::fromLatin1(vq2::kVersion));
  // The drives' devices come from the command line, else from the
  // settings file.
  const QSettings settings;
  std::optional<QApplication> application;
  const vq2::qt::DesktopOptions options = vq2::qt::StartDesktopProgram(
      vq2::qt::DesktopProgram::kDiskKivo, argc, argv,
      QStringLiteral(":/icons/disk_kivo.ico"), &settings, application);
  if (options.exit) return options.exit_status;

  vq2::qt::InstallControlFontSubstitutes();
  vq2::Services services = vq2::SystemServices();
  // An image chosen instead of a drive goes through the host's image store.
  vq2::drive::MediumDevice device(
      vq2::drive::RawDrive(
          vq2::drive::MappedDevicePaths(options.drive_a, options.drive_b)),
      {vq2::host::ReadImageSectors, vq2::host::WriteImageSectors});
  vq2::disk_kivo::DriveMedium drive_medium(device);
  // What the chooser chose, for the commands; set once, when it closes.
  vq2::ui::MediumInfo medium;
  // Raw transfers run beside the windows, which repaint meanwhile.
  vq2::qt::TransferMonitor monitor;
  device.set_transfer_runner(
      [&monitor](const std::function<int32_t()>& transfer) {
        return monitor.Run(transfer);
      });

  // The main window is made now and shown once a medium is ready. Its
  // session builds the RDT template and starts in "/"; every sector goes
  // through the medium's dispatch.
  vq2::qt::Form1 form(vq2::ui::kDiskKivoWindow);
  vq2::qt::QtDialogServices dialogs(form, form.status_label(), services.clock,
                                    vq2::kDiskKivoProfile.program);
  dialogs.set_monitor(&monitor);
  vq2::ui::Session session(vq2::kDiskKivoProfile, dialogs, services, device);
  vq2::ui::CommandRegistry registry;
  vq2::ui::RegisterDiskKivoCommands(registry, medium);
  form.Connect(registry, session);
  // The list window, loaded by "Current FS Directory List"; it goes before
  // the session and the main window do. Its commands run as the main
  // window's do.
  vq2::qt::FrmListe list(vq2::ui::kDiskKivoListWindow, session, &form);
  session.set_directory_list_view(&list);
  list.set_command_runner(
      [&form](const vq2::ui::Command& command) { form.RunCommand(command); });
  // The Sector Map window, shown by "Sector Map..."; it goes before the
  // session does.
  vq2::qt::SectorMapWindow sector_map(&form);
  session.set_sector_map_view(&sector_map);

  // The chooser hands sector 0 to the session's volume. It has no status
  // label; its flow writes none, and says in its box why a drive failed.
  vq2::qt::Form2 chooser;
  QLabel no_label;
  vq2::qt::QtDialogServices chooser_dialogs(chooser, no_label, services.clock,
                                            vq2::kDiskKivoProfile.program);
  chooser_dialogs.set_monitor(&monitor);
  vq2::ui::MediumChooser flow(drive_medium, chooser_dialogs, session.volume());
  chooser.Connect([&](vq2::ui::ChooserOption option) {
    if (!flow.Open(option)) return false;
    medium = drive_medium.Info();
    // An image is guarded like KIVO's against other programs at work on it;
    // a drive keeps its byte-range lock.
    if (medium.image_mode) session.set_device_image(medium.image_path);
    // From now on the main window's label names why a drive transfer
    // failed.
    drive_medium.ReportProblemsTo(dialogs);
    // The main window opens, its load step mounts the medium from the boot
    // sector just read, and then the chooser closes for good.
    form.ShowCentred();
    // Run as a command, so that the entries that need a volume follow it.
    form.RunCommand([&medium](vq2::ui::Session& mounted) {
      vq2::ui::MountChosenMedium(mounted, medium);
    });
    return true;
  });

  // Closing the chooser before a medium is ready closes the last window,
  // which ends the program.
  chooser.ShowCentred();
  return QApplication::exec();
}
