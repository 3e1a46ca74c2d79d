/*
 * Turns a command line into a DesktopOptions value and never ends the process itself: help,
 * version and usage errors come back as a text with a status, which the start routine prints and
 * its caller acts on. The start routine first scans the raw arguments to decide whether a
 * QApplication is needed, then hands the parser either those or what Qt has left of them. The
 * application's name and version must be set before that, since the texts are built from them.
 */
#include "vq2/qt/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <cstdio>

namespace vq2::qt {
namespace {

// The settings that map the drives, in the program's usual settings file.
constexpr char kDriveASetting[] = "drives/a";
constexpr char kDriveBSetting[] = "drives/b";

// Goes through encodeName so that the path holds the bytes Qt itself would use for that file name.
std::filesystem::path PathOf(const QString& text) {
  return std::filesystem::path(QFile::encodeName(text).toStdString());
}

DesktopOptions ExitWith(int status, QString text) {
  DesktopOptions options;
  options.exit = true;
  options.exit_status = status;
  options.text = std::move(text);
  return options;
}

}  // namespace

DesktopOptions ParseDesktopCommandLine(DesktopProgram program,
                                       const QStringList& arguments,
                                       const QSettings* settings) {
  QCommandLineParser parser;
  const bool kivo = program == DesktopProgram::kKivo;
  parser.setApplicationDescription(
      kivo ? QStringLiteral("Builds and maintains Corvane VQ2 floppy image "
                            "files (1,474,560 bytes).")
           : QStringLiteral("Maintains the Corvane VQ2 file system on floppy "
                            "drive A: or B: or on an image file, chosen at "
                            "start."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption drive_a(
      QStringLiteral("drive-a"),
      QStringLiteral("The device drive A: opens (default /dev/fd0; a USB "
                     "floppy drive is /dev/sdX)."),
      QStringLiteral("DEVICE"));
  const QCommandLineOption drive_b(
      QStringLiteral("drive-b"),
      QStringLiteral("The device drive B: opens (default /dev/fd1)."),
      QStringLiteral("DEVICE"));
  if (kivo) {
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("An image to open at start, as \"Open KIVO Image\" "
                       "does."),
        QStringLiteral("[FILE]"));
  } else {
    parser.addOption(drive_a);
    parser.addOption(drive_b);
  }

  const QString name = QCoreApplication::applicationName();
  // parse() only reports an error, where process() would end the program. Errors are looked at
  // before help, so "--help --bogus" gives status 2 and not the help text.
  if (!parser.parse(arguments)) {
    return ExitWith(2, name + ": " + parser.errorText() + "\nTry '" + name +
                           " --help' for more.\n");
  }
  // addHelpOption registers --help-all as well, but the option it returns stands for --help alone,
  // so the other is asked for by name.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    QString text = parser.helpText();
    // The usage line names the program as the application does, whatever
    // path started it (and read before the application is made, which
    // --help needs no display for, it names none).
    const QString usage = QStringLiteral("Usage: ");
    if (text.startsWith(usage)) {
      // For "Usage: /opt/KIVO [options]" the name starts at 7 and the next blank is at 16, so 9
      // characters are replaced. A text that does not start with "Usage: " stays as it is.
      const qsizetype end = text.indexOf(QChar(' '), usage.size());
      if (end > 0) text.replace(usage.size(), end - usage.size(), name);
    }
    return ExitWith(0, text);
  }
  if (parser.isSet(version)) {
    return ExitWith(0,
                    name + " " + QCoreApplication::applicationVersion() + "\n");
  }
  const QStringList positional = parser.positionalArguments();
  // KIVO takes one file at most; disk_kivo takes none, so even a single stray name is a usage
  // error there.
  if (positional.size() > (kivo ? 1 : 0)) {
    return ExitWith(
        2, name + ": too many arguments: " + positional.join(QChar(' ')) +
               "\nTry '" + name + " --help' for more.\n");
  }

  DesktopOptions options;
  if (kivo) {
    if (!positional.isEmpty()) options.image = PathOf(positional.first());
    return options;
  }
  // An option that is set wins even with an empty value: "--drive-a=" skips the settings and
  // yields an empty path, which means the standard device. If an option is repeated, its last
  // value counts.
  auto device = [&](const QCommandLineOption& option, const char* setting) {
    if (parser.isSet(option)) return PathOf(parser.value(option));
    if (settings) {
      const QString value =
          settings->value(QString::fromLatin1(setting)).toString().trimmed();
      // A setting of blanks only is empty after trimming and counts as not set.
      if (!value.isEmpty()) return PathOf(value);
    }
    return std::filesystem::path();
  };
  options.drive_a = device(drive_a, kDriveASetting);
  options.drive_b = device(drive_b, kDriveBSetting);
  return options;
}

bool AsksForTextOnly(const QStringList& arguments) {
  static const QStringList kTextOptions = {
      QStringLiteral("-h"),     QStringLiteral("-?"),
      QStringLiteral("--help"), QStringLiteral("--help-all"),
      QStringLiteral("-v"),     QStringLiteral("--version")};
  // Starts at 1 because the first argument is the program's name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    // What follows "--" is positional: "KIVO -- --help" names a file called "--help".
    if (arguments[i] == QStringLiteral("--")) return false;
    // Only whole arguments match. A combined "-hv" is not found here, so the application is made
    // first and the parser then answers it.
    if (kTextOptions.contains(arguments[i])) return true;
  }
  return false;
}

void PrintExitText(const DesktopOptions& options) {
  const QByteArray text = options.text.toLocal8Bit();
  std::FILE* stream = options.exit_status == 0 ? stdout : stderr;
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()),
              stream);
  std::fflush(stream);
}

DesktopOptions StartDesktopProgram(DesktopProgram program, int& argc,
                                   char** argv, const QString& icon_resource,
                                   const QSettings* settings,
                                   std::optional<QApplication>& application) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (!AsksForTextOnly(arguments)) {
    // QApplication keeps the reference to argc and removes the options it knows from argv, so both
    // must outlive it. The arguments are read again afterwards because the parser would reject
    // options such as -platform.
    application.emplace(argc, argv);
    arguments = QApplication::arguments();
    application->setWindowIcon(QIcon(icon_resource));
  }
  DesktopOptions options =
      ParseDesktopCommandLine(program, arguments, settings);
  // Printing needs no application, so this also works when the optional was left empty above.
  if (options.exit) PrintExitText(options);
  return options;
}

}  // namespace vq2::qt
