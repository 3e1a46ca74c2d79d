// disk_kivo: the Corvane VQ2 manager of floppy drive A:, drive B: or an
// image file, chosen once at start in the chooser Form2.
#include <QApplication>
#include <QIcon>
#include <QLabel>

#include "drive_medium.h"
#include "vq2/drive/medium_device.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/form2.h"
#include "vq2/qt/frm_liste.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/services.h"
#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/disk_kivo_commands.h"
#include "vq2/ui/medium_chooser.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/volume.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(":/icons/disk_kivo.ico"));
  vq2::qt::InstallControlFontSubstitutes();
  vq2::Services services = vq2::SystemServices();
  vq2::drive::MediumDevice device;
  vq2::disk_kivo::DriveMedium drive_medium(device);
  // What the chooser chose, for the commands; set once, when it closes.
  vq2::ui::MediumInfo medium;

  // The main window is made now and shown once a medium is ready. Its
  // session builds the RDT template and starts in "/"; every sector goes
  // through the medium's dispatch.
  vq2::qt::Form1 form(vq2::ui::kDiskKivoWindow);
  vq2::qt::QtDialogServices dialogs(form, form.status_label(), services.clock,
                                    vq2::kDiskKivoProfile.program);
  vq2::ui::Session session(vq2::kDiskKivoProfile, dialogs, services, device);
  vq2::ui::CommandRegistry registry;
  vq2::ui::RegisterDiskKivoCommands(registry, medium);
  form.Connect(registry, session);
  // The list window, loaded by "Current FS Directory List"; it goes before
  // the session and the main window do.
  vq2::qt::FrmListe list(vq2::ui::kDiskKivoListWindow, session, &form);
  session.set_directory_list_view(&list);

  // The chooser hands sector 0 to the session's volume. It has no status
  // label; its flow writes none.
  vq2::qt::Form2 chooser;
  QLabel no_label;
  vq2::qt::QtDialogServices chooser_dialogs(chooser, no_label, services.clock,
                                            vq2::kDiskKivoProfile.program);
  vq2::ui::MediumChooser flow(drive_medium, chooser_dialogs, session.volume());
  chooser.Connect([&](vq2::ui::ChooserOption option) {
    if (!flow.Open(option)) return false;
    medium = drive_medium.Info();
    // An image is guarded like KIVO's against other programs at work on it;
    // a drive keeps its byte-range lock.
    if (medium.image_mode) session.set_device_image(medium.image_path);
    // The main window opens, its load step mounts the medium from the boot
    // sector just read, and then the chooser closes for good.
    form.ShowCentred();
    vq2::ui::MountChosenMedium(session, medium);
    return true;
  });

  // Closing the chooser before a medium is ready closes the last window,
  // which ends the program.
  chooser.ShowCentred();
  return application.exec();
}
