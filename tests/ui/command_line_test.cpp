// The command lines of KIVO and disk_kivo: --help and --version, KIVO's
// FILE, disk_kivo's --drive-a and --drive-b and the same as settings, the
// usage errors; and the programs themselves answering --help and --version
// without a display.
#include "vq2/qt/command_line.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace vq2::qt {
namespace {

// Parse makes these the application name, and the expected texts repeat them: in the usage line,
// in the version line and in front of each usage error.
const QString kKivo = QStringLiteral("KIVO");
const QString kDiskKivo = QStringLiteral("disk_kivo");

// Runs the parser inside the test process. Callers pass only what follows the program name. The
// settings stay null unless a test is about them.
DesktopOptions Parse(DesktopProgram program, QStringList arguments,
                     const QSettings* settings = nullptr) {
  QCoreApplication::setApplicationName(
      program == DesktopProgram::kKivo ? kKivo : kDiskKivo);
  // A made-up version keeps the expected text "KIVO 7.8.9" independent of the build. The tests
  // that start the built programs compare with VQ2_VERSION instead.
  QCoreApplication::setApplicationVersion(QStringLiteral("7.8.9"));
  // The list was taken by value, so the program name goes in front of a copy, where argv has it.
  // Without it the first real argument would stand in the name's place.
  arguments.prepend(QCoreApplication::applicationName());
  return ParseDesktopCommandLine(program, arguments, settings);
}

// Runs a built program with arguments and no display; its exit status and
// what it printed.
struct Ran {
  // Stays -1 when the program does not start, runs out of time or crashes, so a comparison with an
  // expected 0 fails in those cases too.
  int status = -1;
  QString out;
  QString err;
};
Ran RunProgram(const QString& path, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // With no display named, a program that sets up its window system first cannot answer. The
  // platform override goes as well: an inherited "offscreen" would let the windows start and hide
  // the difference.
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  process.setProcessEnvironment(environment);
  process.start(path, arguments);
  // Twenty seconds bound a program that opens a window instead of answering. The QProcess
  // destructor then kills it, and the default Ran with status -1 is returned.
  if (!process.waitForFinished(20000)) return {};
  // The exit code means something only after a normal exit, so a crash is turned into -1.
  return {
      process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
      QString::fromLocal8Bit(process.readAllStandardOutput()),
      QString::fromLocal8Bit(process.readAllStandardError())};
}

}  // namespace

// Qt Test runs each private slot as a test. A slot named with _data runs before its namesake and
// fills the table, and the namesake then runs once per row, fetching the columns by name.
class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void HelpAndVersion_data() {
    QTest::addColumn<int>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("texts");  // held by what is printed
    const QStringList kivo_help = {"Usage: KIVO [options] [FILE]", "--help",
                                   "--version", "Open KIVO Image"};
    const QStringList disk_kivo_help = {
        "Usage: disk_kivo [options]", "--drive-a <DEVICE>",
        "--drive-b <DEVICE>", "/dev/fd0", "/dev/sdX"};
    // The program travels through the table as an int, which needs no metatype of its own, and the
    // test casts it back to the enum.
    const int kivo = int(DesktopProgram::kKivo);
    const int disk_kivo = int(DesktopProgram::kDiskKivo);
    QTest::newRow("KIVO --help") << kivo << "--help" << kivo_help;
    QTest::newRow("KIVO -h") << kivo << "-h" << kivo_help;
    QTest::newRow("KIVO --version")
        << kivo << "--version" << QStringList{"KIVO 7.8.9\n"};
    QTest::newRow("disk_kivo --help")
        << disk_kivo << "--help" << disk_kivo_help;
    QTest::newRow("disk_kivo -v")
        << disk_kivo << "-v" << QStringList{"disk_kivo 7.8.9\n"};
  }

  void HelpAndVersion() {
    QFETCH(int, program);
    QFETCH(QString, option);
    QFETCH(QStringList, texts);
    // Asked on the raw arguments, before any parsing. The first word is the program's name, so "x"
    // there must not matter.
    QVERIFY(AsksForTextOnly({"x", option}));

    DesktopOptions options = Parse(DesktopProgram(program), {option});

    QVERIFY(options.exit);
    QCOMPARE(options.exit_status, 0);
    // Only telling pieces are looked for, since the rest of the help is layout. The whole text is
    // printed when one is absent.
    for (const QString& text : texts) {
      QVERIFY2(options.text.contains(text), qPrintable(options.text));
    }
  }

  // No argument and one argument are both fine for KIVO, and the image path is empty in the first
  // case. Two are refused, in the usage error rows.
  void KivoTakesOneImage() {
    DesktopOptions none = Parse(DesktopProgram::kKivo, {});
    QVERIFY(!none.exit);
    QVERIFY(none.image.empty());

    DesktopOptions one = Parse(DesktopProgram::kKivo, {"my disk.img"});
    QVERIFY(!one.exit);
    QCOMPARE(QString::fromStdString(one.image.string()),
             QStringLiteral("my disk.img"));
    // A plain file name asks for no text, so a start with an image goes on to the window.
    QVERIFY(!AsksForTextOnly({"KIVO", "my disk.img"}));
    // "--" ends the options: a file named like one is still a file.
    DesktopOptions dashed = Parse(DesktopProgram::kKivo, {"--", "-v"});
    QVERIFY(!dashed.exit);
    QCOMPARE(QString::fromStdString(dashed.image.string()),
             QStringLiteral("-v"));
    QVERIFY(!AsksForTextOnly({"KIVO", "--", "-v"}));
  }

  // Each row gives the complete message: the program's name, the complaint, then a hint naming the
  // same program. The drive options belong to disk_kivo alone, so KIVO reports them as unknown.
  void UsageErrorsEndWithStatusTwo_data() {
    QTest::addColumn<int>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("text");
    QTest::newRow("two images")
        << int(DesktopProgram::kKivo) << QStringList{"a.img", "b.img"}
        << "KIVO: too many arguments: a.img b.img\n"
           "Try 'KIVO --help' for more.\n";
    QTest::newRow("KIVO maps no drive")
        << int(DesktopProgram::kKivo) << QStringList{"--drive-a", "/dev/sdb"}
        << "KIVO: Unknown option 'drive-a'.\nTry 'KIVO --help' for more.\n";
    QTest::newRow("disk_kivo takes no file")
        << int(DesktopProgram::kDiskKivo) << QStringList{"a.img"}
        << "disk_kivo: too many arguments: a.img\n"
           "Try 'disk_kivo --help' for more.\n";
    QTest::newRow("a drive without its device")
        << int(DesktopProgram::kDiskKivo) << QStringList{"--drive-b"}
        << "disk_kivo: Missing value after '--drive-b'.\n"
           "Try 'disk_kivo --help' for more.\n";
  }

  void UsageErrorsEndWithStatusTwo() {
    QFETCH(int, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, text);
    DesktopOptions options = Parse(DesktopProgram(program), arguments);
    // A usage error also ends the program early, like --help, but with status 2 instead of 0.
    QVERIFY(options.exit);
    QCOMPARE(options.exit_status, 2);
    QCOMPARE(options.text, text);
  }

  // The options map the drives; without them the settings do; without
  // either each drive keeps its standard device (an empty path).
  void DiskKivoMapsTheDrives() {
    // The settings file lives in a folder that goes away with the test, so the user's own settings
    // are neither read nor changed. The folder is declared first and so outlives the settings,
    // which may still write on destruction.
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("disk_kivo.conf")),
                       QSettings::IniFormat);
    DesktopOptions standard = Parse(DesktopProgram::kDiskKivo, {}, &settings);
    QVERIFY(!standard.exit);
    QVERIFY(standard.drive_a.empty());
    QVERIFY(standard.drive_b.empty());

    // Both spellings of a value are covered: as the next argument, and joined with an equals sign.
    DesktopOptions given =
        Parse(DesktopProgram::kDiskKivo,
              {"--drive-a", "/dev/sdb", "--drive-b=/dev/sdc"}, &settings);
    QCOMPARE(QString::fromStdString(given.drive_a.string()),
             QStringLiteral("/dev/sdb"));
    QCOMPARE(QString::fromStdString(given.drive_b.string()),
             QStringLiteral("/dev/sdc"));

    // Written only now because the cases above need settings without drives.
    settings.setValue(QStringLiteral("drives/a"), QStringLiteral("/dev/sdd"));
    settings.setValue(QStringLiteral("drives/b"), QStringLiteral("  "));
    DesktopOptions set = Parse(DesktopProgram::kDiskKivo, {}, &settings);
    QCOMPARE(QString::fromStdString(set.drive_a.string()),
             QStringLiteral("/dev/sdd"));
    QVERIFY(set.drive_b.empty());  // a blank setting maps nothing

    // The settings still say /dev/sdd for this drive, so /dev/sde shows that the option wins.
    DesktopOptions overridden =
        Parse(DesktopProgram::kDiskKivo, {"--drive-a", "/dev/sde"}, &settings);
    QCOMPARE(QString::fromStdString(overridden.drive_a.string()),
             QStringLiteral("/dev/sde"));
  }

  // The programs answer before they need a display.
  void TheProgramsAnswerWithoutADisplay_data() {
    // The paths of the built programs and the version come from the build as string macros, joined
    // to the neighbouring literals at compile time.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("starts");
    QTest::newRow("KIVO --version")
        << QStringLiteral(KIVO_PATH) << QStringList{"--version"}
        << QStringLiteral("KIVO " VQ2_VERSION "\n");
    QTest::newRow("disk_kivo --version")
        << QStringLiteral(DISK_KIVO_PATH) << QStringList{"--version"}
        << QStringLiteral("disk_kivo " VQ2_VERSION "\n");
    QTest::newRow("KIVO --help")
        << QStringLiteral(KIVO_PATH) << QStringList{"--help"}
        << QStringLiteral("Usage: KIVO [options] [FILE]\n");
    QTest::newRow("disk_kivo --help")
        << QStringLiteral(DISK_KIVO_PATH) << QStringList{"--help"}
        << QStringLiteral("Usage: disk_kivo [options]\n");
  }

  void TheProgramsAnswerWithoutADisplay() {
    QFETCH(QString, path);
    QFETCH(QStringList, arguments);
    QFETCH(QString, starts);
    Ran ran = RunProgram(path, arguments);
    QCOMPARE(ran.status, 0);
    // The help goes on after its usage line, so only the start is compared.
    QVERIFY2(ran.out.startsWith(starts), qPrintable(ran.out));
    // Standard error must be empty: a complaint about a missing display would show up here even if
    // the answer were right.
    QCOMPARE(ran.err, QString());
  }

  // Here the offscreen platform stands in for a display, so the test is about the status and the
  // message only. Neither program knows a --drive-c option.
  void AUsageErrorOfTheProgramEndsWithStatusTwo() {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(DISK_KIVO_PATH), {"--drive-c", "/dev/sdb"});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 2);
    // Looked for within standard error, so other lines printed around the message do not matter.
    QVERIFY(
        QString::fromLocal8Bit(process.readAllStandardError())
            .contains(QStringLiteral("disk_kivo: Unknown option 'drive-c'.\n"
                                     "Try 'disk_kivo --help' for more.\n")));
  }
};

}  // namespace vq2::qt

// Supplies main and the application object. The include after it brings in the meta-object code,
// which a Q_OBJECT class declared in a .cpp file needs for its slots to be found.
QTEST_MAIN(vq2::qt::CommandLineTest)
#include "command_line_test.moc"
