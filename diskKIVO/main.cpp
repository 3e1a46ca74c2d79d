// disk_kivo: the Corvane VQ2 manager of floppy drive A:, drive B: or an
// image file, chosen once at start in the chooser Form2.
#include <QApplication>
#include <QIcon>
#include <QLabel>

#include "disk_kivo_program.h"
#include "vq2/drive/form2.h"
#include "vq2/drive/medium_chooser.h"
#include "vq2/drive/medium_device.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/frm_liste.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/services.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/volume.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(":/icons/disk_kivo.ico"));
  vq2::qt::InstallControlFontSubstitutes();
  vq2::Services services = vq2::SystemServices();
  vq2::drive::MediumDevice medium;

  // The main window is made now and shown once a medium is ready. Its
  // session builds the RDT template and starts in "/"; every sector goes
  // through the medium.
  vq2::qt::Form1 form(vq2::ui::kDiskKivoWindow);
  vq2::qt::QtDialogServices dialogs(form, form.status_label(), services.clock,
                                    vq2::kDiskKivoProfile.program);
  vq2::ui::Session session(vq2::kDiskKivoProfile, dialogs, services, medium);
  vq2::ui::CommandRegistry registry;
  vq2::disk_kivo::RegisterDiskKivoCommands(registry, medium);
  form.Connect(registry, session);
  // The list window, loaded by "Current FS Directory List"; it goes before
  // the session and the main window do.
  vq2::qt::FrmListe list(vq2::ui::kDiskKivoListWindow, session, &form);
  session.set_directory_list_view(&list);

  // The chooser reads sector 0 into the session's boot-sector buffer. It
  // has no status label; its flow writes none.
  vq2::drive::Form2 chooser;
  QLabel no_label;
  vq2::qt::QtDialogServices chooser_dialogs(chooser, no_label, services.clock,
                                            vq2::kDiskKivoProfile.program);
  vq2::drive::MediumChooser flow(medium, chooser_dialogs,
                                 session.volume().boot_sector());
  chooser.Connect([&](vq2::drive::ChooserOption option) {
    if (!flow.Open(option)) return false;
    // The main window opens, its load step mounts the medium from the boot
    // sector just read, and then the chooser closes for good.
    form.ShowCentred();
    vq2::disk_kivo::MountChosenMedium(session, medium);
    return true;
  });

  // Closing the chooser before a medium is ready closes the last window,
  // which ends the program.
  chooser.ShowCentred();
  return application.exec();
}
