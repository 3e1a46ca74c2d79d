// "Save KIVO Image": the copy, the overwrite question, the loaded path that
// follows the copy, and a copy that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/ui/image_commands.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;

// Pairs of label and pattern separated by bars; the save dialog must be given this text unchanged.
constexpr char kFilter[] =
    "All files (*.*)|*.*|IMG files (*.img)|*.img|BIN files (*.bin)|*.bin";
// Year, month, day, hour, minute, second. With day 30 and month 6, a swap of the two would show in
// the label's 30/06/2026.
constexpr LocalTime kFileTime{2026, 6, 30, 23, 59, 58};

// Tells a file that was left alone from one replaced by a copy with equal bytes. The path must
// exist, as the result of stat isn't looked at.
ino_t InodeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

// Starts each test with a.img written, dated and opened through the real open command. A test then
// queues its file choice and, where a question is due, the answer, runs kivoSaveImage, and checks
// the transcript, the bytes on disk and the session's image path. Choices are queued before Run
// because the command asks for them while it runs.
class SaveImageTest : public ::testing::Test {
 protected:
  SaveImageTest() {
    original_ = NewVolumeBytes("MyOS", "Data Disk");
    WriteFileBytes(loaded_, original_);
    // Set after the write, which would otherwise stamp the file with the current time.
    SetModified(loaded_, kFileTime);
    dialogs.ChooseFile(loaded_.string());
    bench.Run("kivoOpenImage");
    // Marks the end of what opening the image showed, so that Shown() begins with the label set on
    // the next line.
    start_ = dialogs.transcript().size();
    dialogs.SetLabel("before");
  }

  // What the command showed, from the label set just before it.
  std::vector<std::string> Shown() const {
    return {dialogs.transcript().begin() + static_cast<std::ptrdiff_t>(start_),
            dialogs.transcript().end()};
  }
  // The label expected for a file that still carries kFileTime. The size is 2880 sectors of 512
  // bytes: 1474560.
  static std::string SavedLines(const std::filesystem::path& path) {
    return "FS Image File Name : " + path.string() +
           "\r\nFS Image File Size : 1474560 bytes\r\n"
           "Image File Date and Time : 30/06/2026 23:59:58";
  }

  // Members are initialised in this order: dialogs refers into bench and loaded_ is built from its
  // folder, so bench has to stay first.
  SessionBench bench{ui::RegisterImageCommands};
  ScriptedDialogs& dialogs = bench.dialogs;
  const std::filesystem::path loaded_ = bench.Path("a.img");
  std::vector<uint8_t> original_;
  std::size_t start_ = 0;
};

TEST_F(SaveImageTest, DoesNothingWithoutAnImage) {
  // A bench of its own, since the fixture's already has an image open. Not even the file dialog
  // may appear.
  SessionBench empty{ui::RegisterImageCommands};
  empty.Run("kivoSaveImage");
  EXPECT_TRUE(empty.dialogs.transcript().empty());
}

TEST_F(SaveImageTest, OntoTheLoadedPathCopiesNothing) {
  const ino_t inode = InodeOf(loaded_);
  dialogs.ChooseFile(loaded_.string());

  bench.Run("kivoSaveImage");

  // The file exists, yet no overwrite question is asked; the label and the notice come as after a
  // real save.
  EXPECT_THAT(Shown(),
              ElementsAre(LabelSetLine("before"),
                          SaveDialogLine({"Save KIVO Image File as", "a.img",
                                          kFilter, 528388}),
                          LabelSetLine(SavedLines(loaded_)),
                          NoticeLine(" Save KIVO Image File as 'a.img'",
                                     "FS Image File has been saved as '" +
                                         loaded_.string() + "' ...")));
  // Equal bytes alone would not show it: a copy moved over the file has the same content but
  // another inode.
  EXPECT_EQ(InodeOf(loaded_), inode);
  EXPECT_EQ(ReadFileBytes(loaded_), original_);
  EXPECT_EQ(bench.session.image_path(), loaded_);
}

TEST_F(SaveImageTest, AnotherSpellingOfTheLoadedPathCopiesNothing) {
  const ino_t inode = InodeOf(loaded_);
  // Differs from loaded_ as text, with a "." step in the middle, but names the same file. The
  // session and the notice must keep the loaded spelling, not this one.
  const std::filesystem::path spelled = bench.folder.path() / "." / "a.img";
  dialogs.ChooseFile(spelled.string());

  bench.Run("kivoSaveImage");

  EXPECT_EQ(InodeOf(loaded_), inode);
  EXPECT_EQ(ReadFileBytes(loaded_), original_);
  EXPECT_EQ(bench.session.image_path(), loaded_);
  EXPECT_EQ(dialogs.boxes().back().text,
            "FS Image File has been saved as '" + loaded_.string() + "' ...");
}

TEST_F(SaveImageTest, AnExistingFileAnsweredNoIsLeftAlone) {
  const std::filesystem::path other = bench.Path("b.img");
  // Two bytes that can't be mistaken for an image, so any write to the file shows.
  WriteFileBytes(other, Hex("0B 0B"));
  dialogs.ChooseFile(other.string());
  dialogs.AnswerQuestion(ui::Answer::kNo);

  bench.Run("kivoSaveImage");

  // The question is the last line: after No there is neither a new label nor a notice. The space
  // before the closing quote is part of the expected text.
  EXPECT_THAT(Shown(),
              ElementsAre(LabelSetLine("before"),
                          SaveDialogLine({"Save KIVO Image File as", "a.img",
                                          kFilter, 528388}),
                          QuestionLine(" Save KIVO Image File as 'b.img'",
                                       "Do you want to overwrite file '" +
                                           other.string() + " ' ?")));
  EXPECT_EQ(ReadFileBytes(other), Hex("0B 0B"));
  EXPECT_EQ(ReadFileBytes(loaded_), original_);
  EXPECT_EQ(bench.session.image_path(), loaded_);
}

TEST_F(SaveImageTest, AnExistingFileAnsweredYesIsReplacedByTheCopy) {
  const std::filesystem::path other = bench.Path("b.img");
  WriteFileBytes(other, Hex("0B 0B"));
  dialogs.ChooseFile(other.string());
  dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("kivoSaveImage");

  EXPECT_EQ(ReadFileBytes(other), original_);
  EXPECT_EQ(bench.session.image_path(), other);
  EXPECT_EQ(
      dialogs.boxes().back(),
      (ScriptedDialogs::Box{
          ui::MessageKind::kNotice, " Save KIVO Image File as 'b.img'",
          "FS Image File has been saved as '" + other.string() + "' ..."}));
}

TEST_F(SaveImageTest, ANewNameBecomesTheImageThatLaterChangesGoTo) {
  const std::filesystem::path copy = bench.Path("copy.img");
  // A marker in the open volume's state, read back after the save.
  bench.session.volume().state().current_directory_path = "/kept/";
  dialogs.ChooseFile(copy.string());

  bench.Run("kivoSaveImage");

  EXPECT_EQ(bench.session.image_path(), copy);
  EXPECT_EQ(bench.session.image_file_size(), 1474560u);
  EXPECT_EQ(ReadFileBytes(copy), original_);
  // No question for a new name, and no mount: the volume state stays.
  EXPECT_EQ(dialogs.boxes().size(), 1u);
  // Only the start is compared, because the copy's date isn't set by the test.
  EXPECT_TRUE(
      dialogs.LabelText().starts_with("FS Image File Name : " + copy.string()));
  EXPECT_EQ(bench.session.volume().state().current_directory_path, "/kept/");

  // A change now reaches the copy only.
  ASSERT_TRUE(bench.session.volume().CommitRun(10, 3, kKivoProfile.file).ok());
  std::vector<uint8_t> changed = ReadFileBytes(copy);
  EXPECT_EQ(ReadU32(SectorOf(changed, 1), mat::kFreeSectorCount), 2867u);
  EXPECT_TRUE(
      BytesEqual(std::span(changed).subspan(2 * 512 + 10, 3), Hex("0F F0 F0")));
  EXPECT_EQ(ReadFileBytes(loaded_), original_);
}

TEST_F(SaveImageTest, AFailedCopyWarnsAndKeepsTheLoadedImage) {
  // The folder "gone" is never created, so the copy fails with error 2; as the target doesn't
  // exist, no question comes first.
  const std::filesystem::path target = bench.Path("gone") / "c.img";
  dialogs.ChooseFile(target.string());

  bench.Run("kivoSaveImage");

  EXPECT_THAT(
      Shown(),
      ElementsAre(
          LabelSetLine("before"),
          SaveDialogLine({"Save KIVO Image File as", "a.img", kFilter, 528388}),
          WarningLine(" Save KIVO Image File as 'c.img'",
                      "FS Image File could not be saved as '" +
                          target.string() +
                          "' !\r\n\r\n"
                          "No such file or directory (Error "
                          "Number: 2)\r\n"
                          "The loaded FS Image File is still '" +
                          loaded_.string() + "'.")));
  EXPECT_EQ(bench.session.image_path(), loaded_);
  // The command must not create the missing folder itself.
  EXPECT_FALSE(std::filesystem::exists(bench.Path("gone")));
}

// A target the caller may not write (root's, 0444, in a folder anyone may
// write) is refused with the host's words and left as it was, never
// renamed over. Run as an ordinary user: root may write any file.
TEST_F(SaveImageTest, ATargetTheCallerMayNotWriteIsPermissionDenied) {
  const std::filesystem::path folder = bench.Path("open");
  std::filesystem::create_directory(folder);
  const std::filesystem::path target = folder / "c.img";
  WriteFileBytes(target, Hex("6F 6C 64"));
  // After the write, as mode 0444 would keep an ordinary owner from writing too.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // Anyone may create and rename files in this folder, so the target's own mode is the sole
  // obstacle. A copy renamed over it would succeed, which is what the test has to catch.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // The ordinary user must be able to pass through the bench's folder and, with the next line,
  // read the loaded image.
  ASSERT_EQ(::chmod(bench.folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(loaded_.c_str(), 0644), 0);
  dialogs.ChooseFile(target.string());
  dialogs.AnswerQuestion(ui::Answer::kYes);

  // The outcome comes back as a number: 0 when all is well, 1 when the last line shown isn't the
  // expected warning, 2 when the session's image path has changed.
  const int status = AsOrdinaryUser([&] {
    bench.Run("kivoSaveImage");
    const std::vector<std::string> shown = Shown();
    const std::string expected =
        WarningLine(" Save KIVO Image File as 'c.img'",
                    "FS Image File could not be saved as '" + target.string() +
                        "' !\r\n\r\nPermission denied (Error Number: 13)\r\n"
                        "The loaded FS Image File is still '" +
                        loaded_.string() + "'.");
    if (shown.empty() || shown.back() != expected) return 1;
    return bench.session.image_path() == loaded_ ? 0 : 2;
  });
  if (status == kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << (status == 1 ? "not Permission denied"
                                       : "the loaded image changed");
  EXPECT_EQ(ReadFileBytes(target), Hex("6F 6C 64"));
  EXPECT_EQ(std::filesystem::status(target).permissions(),
            std::filesystem::perms(0444));
  // No temporary file may be left beside the target.
  EXPECT_THAT(FolderNames(folder), ElementsAre("c.img"));
  EXPECT_EQ(ReadFileBytes(loaded_), original_);
}

TEST_F(SaveImageTest, CancelOrAVanishedImageEndsQuietly) {
  // Removed after the fixture opened it, so the session still holds a path to a file that is no
  // longer there.
  std::filesystem::remove(loaded_);
  dialogs.CancelFileDialog();

  bench.Run("kivoSaveImage");

  // The initial file name is empty once the loaded file has gone.
  EXPECT_THAT(Shown(), ElementsAre(LabelSetLine("before"),
                                   SaveDialogLine({"Save KIVO Image File as",
                                                   "", kFilter, 528388})));
  // Cancelling leaves the session's path as it was, even though its file is gone.
  EXPECT_EQ(bench.session.image_path(), loaded_);
}

}  // namespace
}  // namespace vq2::test
