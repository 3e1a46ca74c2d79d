// The command lines of the two desktop programs, read with
// QCommandLineParser:
//
//   KIVO [--help] [--version] [FILE]
//   disk_kivo [--help] [--version] [--drive-a DEVICE] [--drive-b DEVICE]
//
// FILE is an image KIVO opens at start as "Open KIVO Image" would. The
// drive options map "A:" and "B:" to other devices (a USB floppy drive is
// /dev/sdX); without them the settings file's "drives/a" and "drives/b" do,
// and without those the standard /dev/fd0 and /dev/fd1.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>

class QSettings;

namespace vq2::qt {

enum class DesktopProgram { kKivo, kDiskKivo };

struct DesktopOptions {
  // Set when the program ends at once: after --help or --version (status
  // 0, the text to standard output) or a usage error (status 2, the text to
  // standard error).
  bool exit = false;
  int exit_status = 0;
  QString text;
  // KIVO: the image to open at start; empty for none.
  std::filesystem::path image;
  // disk_kivo: the devices of "A:" and "B:"; empty for the standard one.
  std::filesystem::path drive_a;
  std::filesystem::path drive_b;
};

// Reads arguments (the program's name first, as QCoreApplication gives
// them) and, for disk_kivo, the drive settings (settings may be null).
// Version and help name the application's name and version as set on
// QCoreApplication.
DesktopOptions ParseDesktopCommandLine(DesktopProgram program,
                                       const QStringList& arguments,
                                       const QSettings* settings);

// Whether arguments ask only for a text (--help, --help-all, -h, -?,
// --version, -v): read before the application is made, these need no
// display. Every other command line is read from the application's
// arguments, once Qt has taken its own options (-platform, -style, ...).
bool AsksForTextOnly(const QStringList& arguments);

// Prints options.text where it belongs: standard output for status 0,
// standard error otherwise.
void PrintExitText(const DesktopOptions& options);

// The start both programs share: --help and --version are answered before
// the application is made, so that they need no display; otherwise the
// application is made, with the window icon at icon_resource, and the rest
// of the command line read once Qt has taken its own options. When the
// options say exit, their text is printed already.
DesktopOptions StartDesktopProgram(DesktopProgram program, int& argc,
                                   char** argv, const QString& icon_resource,
                                   const QSettings* settings,
                                   std::optional<QApplication>& application);

}  // namespace vq2::qt
