// KIVO: the Corvane VQ2 manager of 1.44 MB floppy image files.
#include <QApplication>
#include <QTimer>
#include <optional>

#include "kivo_program.h"
#include "vq2/qt/command_line.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/frm_liste.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/qt/sector_map_window.h"
#include "vq2/qt/transfer_monitor.h"
#include "vq2/services.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/image_commands.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/version.h"
#include "vq2/volume.h"

int main(int argc, char* argv[]) {
  QApplication::setApplicationName(QStringLiteral("KIVO"));
  QApplication::setApplicationVersion(QString::fromLatin1(vq2::kVersion));
  std::optional<QApplication> application;
  const vq2::qt::DesktopOptions options = vq2::qt::StartDesktopProgram(
      vq2::qt::DesktopProgram::kKivo, argc, argv,
      QStringLiteral(":/icons/KIVO.ico"), nullptr, application);
  if (options.exit) return options.exit_status;

  vq2::qt::InstallControlFontSubstitutes();
  vq2::Services services = vq2::SystemServices();

  vq2::qt::Form1 form(vq2::ui::kKivoWindow);
  vq2::qt::QtDialogServices dialogs(form, form.status_label(), services.clock,
                                    vq2::kKivoProfile.program);
  // The windows stay alive while a file's data moves.
  vq2::qt::TransferMonitor monitor;
  dialogs.set_monitor(&monitor);
  // The load step: the session builds the RDT template and starts in "/";
  // nothing is mounted until an image is opened.
  vq2::ui::Session session(vq2::kKivoProfile, dialogs, services);
  vq2::ui::CommandRegistry registry;
  vq2::kivo::RegisterKivoCommands(registry);
  form.Connect(registry, session);
  // The list window, loaded by "Current FS Directory List"; it goes before
  // the session and the main window do. Its commands run as the main
  // window's do.
  vq2::qt::FrmListe list(vq2::ui::kKivoListWindow, session, &form);
  session.set_directory_list_view(&list);
  list.set_command_runner(
      [&form](const vq2::ui::Command& command) { form.RunCommand(command); });
  // The Sector Map window, shown by "Sector Map..."; it goes before the
  // session does.
  vq2::qt::SectorMapWindow sector_map(&form);
  session.set_sector_map_view(&sector_map);

  form.ShowCentred();
  // KIVO FILE: the image opens once the window is up, as "Open KIVO Image"
  // opens it, with its boxes over the window.
  if (!options.image.empty()) {
    QTimer::singleShot(0, &form, [&form, &options] {
      form.RunCommand([&options](vq2::ui::Session& opened) {
        vq2::ui::OpenKivoImageFile(opened, options.image);
      });
    });
  }
  return QApplication::exec();
}
