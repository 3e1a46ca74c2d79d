// disk_kivo's "Write Image File to Disk...": an image written onto a
// drive and onto the chosen image file, with its progress and notice; the
// question when the medium holds a volume; the refusals, which write
// nothing; a medium whose writes fail and one that keeps other bytes; and
// the volume mounted afterwards.
#include "vq2/ui/write_image_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disk_kivo_bench.h"
#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/ui/disk_kivo_commands.h"
#include "vq2/ui/image_commands.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;

constexpr char kTitle[] = " Write Image File to Disk";

ui::FileDialogRequest WriteDialog() {
  return {"WRITE FS IMAGE FILE TO DISK", "", std::string(ui::kOpenImageFilter),
          ui::kFileDialogFlags};
}

// The image a test writes: a new volume named NEW DISK with a file on it,
// so that more than the fixed structures differ from the medium's.
std::vector<uint8_t> ImageBytes() {
  std::vector<uint8_t> bytes = NewVolumeBytes("OS", "NEW DISK");
  std::fill(bytes.begin() + 100 * kSectorSize, bytes.end(), 0x3C);
  return bytes;
}

// What the medium held before: no volume.
std::vector<uint8_t> BlankMedium() {
  return std::vector<uint8_t>(kImageSize, 0xF6);
}

class WriteImageTest : public ::testing::Test {
 protected:
  // Drive A: holding medium; the image file to write in the folder.
  void Choose(const std::vector<uint8_t>& medium) {
    bench_.ChooseDrive("A:", medium);
    image_ = bench_.folder / "new.img";
    WriteFileBytes(image_, ImageBytes());
  }
  std::vector<std::string> Run() {
    const std::size_t before = bench_.dialogs.transcript().size();
    bench_.Run("kivoWriteImage");
    const auto& all = bench_.dialogs.transcript();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  DiskKivoBench bench_;
  std::filesystem::path image_;
};

TEST_F(WriteImageTest, WritesTheImageOntoTheDriveAndSaysItWasVerified) {
  Choose(BlankMedium());
  bench_.dialogs.ChooseFile(image_.string());

  EXPECT_THAT(
      Run(),
      ElementsAre(
          OpenDialogLine(WriteDialog()),
          LabelSetLine("Writing Image File to Disk ..."), "busy on", "busy off",
          LabelAddLine(" OK."),
          NoticeLine(kTitle,
                     "'new.img' has been written to Drive A: and verified.\r\n"
                     "\r\n160 of 160 tracks ( 2880 sectors )")));
  EXPECT_EQ(bench_.DriveBytes("A:"), ImageBytes());
  ASSERT_EQ(bench_.dialogs.progress().size(), kTrackCount);
  EXPECT_EQ(bench_.dialogs.progress().front(),
            (ScriptedDialogs::Progress{18, 2880}));
  EXPECT_EQ(bench_.dialogs.progress().back(),
            (ScriptedDialogs::Progress{2880, 2880}));
  // The commands after it work on the volume written.
  EXPECT_EQ(bench_.session.volume().state().volume_name, "NEW DISK");
  EXPECT_TRUE(bench_.dialogs.ScriptUsed());
}

TEST(WriteImageOnImageTest, WritesOntoTheChosenImageFile) {
  DiskKivoBench bench;
  const std::filesystem::path medium = bench.ChooseImage(BlankMedium());
  const std::filesystem::path image = bench.folder / "new.img";
  WriteFileBytes(image, ImageBytes());
  bench.dialogs.ChooseFile(image.string());

  bench.Run("kivoWriteImage");

  EXPECT_EQ(ReadFileBytes(medium), ImageBytes());
  EXPECT_THAT(
      bench.dialogs.boxes(),
      ElementsAre(ScriptedDialogs::Box{
          ui::MessageKind::kNotice, kTitle,
          "'new.img' has been written to FS Image File " + medium.string() +
              " and verified.\r\n\r\n160 of 160 tracks ( 2880 sectors )"}));
}

TEST_F(WriteImageTest, AVolumeOnTheMediumIsNamedAndOverwrittenOnlyOnYes) {
  const std::vector<uint8_t> old = NewVolumeBytes("OS", "OLD VOLUME");
  Choose(old);
  const std::string question = WarningQuestionLine(
      kTitle,
      "Drive A: holds the Corvane File System 'OLD VOLUME'.\r\n\r\n"
      "Do you want to overwrite it ?");

  bench_.dialogs.ChooseFile(image_.string());
  bench_.dialogs.AnswerQuestion(ui::Answer::kNo);
  EXPECT_THAT(Run(), ElementsAre(OpenDialogLine(WriteDialog()), question));
  EXPECT_EQ(bench_.DriveBytes("A:"), old);

  bench_.dialogs.ChooseFile(image_.string());
  bench_.dialogs.AnswerQuestion(ui::Answer::kYes);
  const std::vector<std::string> shown = Run();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[1], question);
  EXPECT_EQ(bench_.DriveBytes("A:"), ImageBytes());
}

// A refusal: what the dialog gives, and the warning after it.
struct RefusalCase {
  const char* name;
  // The file chosen in the folder, and what it holds; empty: the dialog
  // is cancelled (nothing shown) or fails (a warning).
  const char* file;
  std::size_t size;     // bytes of 0x00, or an image when 0
  bool fails;           // the dialog fails
  const char* warning;  // "PATH" stands for the chosen file's path
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class WriteImageRefusalTest
    : public WriteImageTest,
      public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WriteImageRefusalTest, WarnsAndWritesNothing) {
  const RefusalCase& c = GetParam();
  Choose(BlankMedium());
  const std::filesystem::path file = bench_.folder / c.file;
  if (c.fails) {
    bench_.dialogs.FailFileDialog(7);
  } else if (*c.file == '\0') {
    bench_.dialogs.CancelFileDialog();
  } else {
    if (c.size > 0) WriteFileBytes(file, std::vector<uint8_t>(c.size, 0));
    bench_.dialogs.ChooseFile(file.string());
  }

  bench_.Run("kivoWriteImage");

  std::string warning = c.warning;
  if (std::size_t at = warning.find("PATH"); at != std::string::npos) {
    warning.replace(at, 4, file.string());
  }
  if (warning.empty()) {
    EXPECT_TRUE(bench_.dialogs.boxes().empty());
  } else {
    ASSERT_EQ(bench_.dialogs.boxes().size(), 1u);
    EXPECT_EQ(bench_.dialogs.boxes()[0].kind, ui::MessageKind::kWarning);
    EXPECT_EQ(bench_.dialogs.boxes()[0].text, warning);
  }
  EXPECT_EQ(bench_.DriveBytes("A:"), BlankMedium());
  EXPECT_TRUE(bench_.dialogs.progress().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, WriteImageRefusalTest,
    ::testing::Values(
        RefusalCase{"Cancelled", "", 0, false, ""},
        RefusalCase{"DialogFailed", "", 0, true,
                    "CORVANE FS Image File could not open!...\r\r"
                    "Error Number: 7"},
        RefusalCase{"Missing", "none.img", 0, false,
                    "FS Image file is not valid !\r\n\r\n"
                    "PATH : No such file or directory"},
        RefusalCase{"OfAnotherSize", "short.img", 1000, false,
                    "FS Image file is not valid !\r\n\r\n"
                    "PATH : has 1000 bytes, an image has 1474560"},
        RefusalCase{"WithoutAVolume", "zeros.img", kImageSize, false,
                    "FS Image file is not valid !\r\n\r\n"
                    "PATH : holds no Corvane File System"}),
    CaseName());

TEST(WriteImageOnImageTest, TheMediumsOwnImageIsRefused) {
  DiskKivoBench bench;
  const std::filesystem::path medium = bench.ChooseImage(NewVolumeBytes());
  bench.dialogs.ChooseFile(medium.string());

  bench.Run("kivoWriteImage");

  EXPECT_THAT(bench.dialogs.boxes(),
              ElementsAre(ScriptedDialogs::Box{
                  ui::MessageKind::kWarning, kTitle,
                  "The Image File has not been written !\r\n\r\n" +
                      medium.string() + " : is the disk's own image file"}));
  EXPECT_EQ(ReadFileBytes(medium), NewVolumeBytes());
}

// A medium at fault: the warning names the step, the sector and what was
// done before it.
TEST(WriteImageFaultTest, AFailedWriteNamesItsSector) {
  SessionBench bench(InMemory{.profile = kDiskKivoProfile,
                              .image = NewVolumeBytes("OS", "OLD VOLUME")},
                     {});
  ui::MediumInfo drive;
  drive.drive = "A:";
  ui::RegisterDiskKivoCommands(bench.registry, drive);
  bench.fail_on = [](const Transfer& t) {
    return t.kind == Transfer::kWrite && t.first <= 40 &&
           40 < t.first + static_cast<uint32_t>(t.count);
  };
  const std::filesystem::path image = bench.HostFile("new.img", ImageBytes());
  bench.dialogs.ChooseFile(image.string());
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.Mark();

  bench.Run("kivoWriteImage");

  const std::vector<ScriptedDialogs::Box> boxes = bench.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].kind, ui::MessageKind::kWarningQuestion);
  EXPECT_EQ(boxes[1], (ScriptedDialogs::Box{
                          ui::MessageKind::kWarning, " Writing Disk Sector",
                          "Writing Error !\r\n\r\nSector : 40\r\n"
                          "Error : Input/output error\r\n"
                          "Written and verified : 2 of 160 tracks"}));
  EXPECT_EQ(bench.dialogs.LabelText(),
            "Writing Image File to Disk ... Failed.");
  // What came before the sector at fault is on the medium.
  const std::vector<uint8_t> written = ImageBytes();
  EXPECT_TRUE(BytesEqual(std::span(bench.medium.bytes).first(40 * kSectorSize),
                         std::span(written).first(40 * kSectorSize)));
}

TEST(WriteImageFaultTest, VerifyFindsTheFirstSectorTheMediumKeptOtherwise) {
  MemoryDevice memory(BlankMedium());
  MiswritingDevice miswriting(memory, {1000, 700});
  SessionBench bench(kDiskKivoProfile, miswriting);
  ui::MediumInfo drive;
  drive.drive = "A:";
  ui::RegisterDiskKivoCommands(bench.registry, drive);
  const std::filesystem::path image = bench.HostFile("new.img", ImageBytes());
  bench.dialogs.ChooseFile(image.string());

  bench.Run("kivoWriteImage");

  ASSERT_FALSE(bench.dialogs.boxes().empty());
  EXPECT_EQ(bench.dialogs.boxes()[0],
            (ScriptedDialogs::Box{
                ui::MessageKind::kWarning, " Verifying Disk Sector",
                "Verify Error ! The sector read back differs from the "
                "image.\r\n\r\nSector : 700\r\n"
                "Written and verified : 38 of 160 tracks"}));
  EXPECT_EQ(bench.dialogs.progress().size(), 38u);
}

}  // namespace
}  // namespace vq2::test
