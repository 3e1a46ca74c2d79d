// KIVO: the Corvane VQ2 manager of 1.44 MB floppy image files.
#include <QApplication>
#include <QIcon>

#include "kivo_program.h"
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
  application.setWindowIcon(QIcon(":/icons/KIVO.ico"));
  vq2::qt::InstallControlFontSubstitutes();
  vq2::Services services = vq2::SystemServices();

  vq2::qt::Form1 form(vq2::ui::kKivoWindow);
  vq2::qt::QtDialogServices dialogs(form, form.status_label(), services.clock,
                                    vq2::kKivoProfile.program);
  // The load step: the session builds the RDT template and starts in "/";
  // nothing is mounted until an image is opened.
  vq2::ui::Session session(vq2::kKivoProfile, dialogs, services);
  vq2::ui::CommandRegistry registry;
  vq2::kivo::RegisterKivoCommands(registry);
  form.Connect(registry, session);
  // The list window, loaded by "Current FS Directory List"; it goes before
  // the session and the main window do.
  vq2::qt::FrmListe list(vq2::ui::kKivoListWindow, session, &form);
  session.set_directory_list_view(&list);

  form.ShowCentred();
  return application.exec();
}
