// The table of sub-commands: how each uses its image, and that a
// sub-command's arguments are checked before the dispatcher opens the image.
#include "command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using cli::ImageUse;
using test::Failed;
using test::Vq2;

// Checks the command table by calling its lookups directly, then runs whole commands to see at
// what point the arguments are judged. The first two tests need no image, as they compare what the
// lookups return with fixed lists. The third goes through the full command line with a path where
// no image was made, so the message tells which check came first.
TEST(CommandTableTest, ImageUseComesFromTheRowAndStartupsSubCommand) {
  struct Case {
    const char* command;
    const char* sub;
    ImageUse use;
  };
  // In this list only startup's use changes with its second word: info reads, an empty word
  // writes. ls still reads with a path there, and a name that has no row counts as writing.
  const Case cases[] = {
      {"info", "", ImageUse::kReads},
      {"ls", "/DOCS", ImageUse::kReads},
      {"find", "", ImageUse::kReads},
      {"get", "", ImageUse::kReads},
      {"put", "", ImageUse::kWrites},
      {"rm", "", ImageUse::kWrites},
      {"mkdir", "", ImageUse::kWrites},
      {"defrag", "", ImageUse::kWrites},
      {"startup", "info", ImageUse::kReads},
      {"startup", "set", ImageUse::kWrites},
      {"startup", "rm", ImageUse::kWrites},
      {"startup", "", ImageUse::kWrites},
      {"check", "", ImageUse::kOwn},
      {"mount", "", ImageUse::kOwn},
      {"batch", "", ImageUse::kOwn},
      {"diff", "", ImageUse::kOwn},
      {"mkfs", "", ImageUse::kNone},
      {"umount", "", ImageUse::kNone},
      {"nothing", "", ImageUse::kWrites},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::UseOf(c.command, c.sub), c.use) << c.command << " " << c.sub;
  }
}

TEST(CommandTableTest, EveryRowIsFoundByItsNameAndOnlyTheseStayOutOfBatch) {
  std::vector<std::string> out_of_batch;
  for (const cli::CommandRow& row : cli::CommandTable()) {
    // Addresses are compared, so two rows with one name could not both pass.
    EXPECT_EQ(cli::FindCommand(row.name), &row) << row.name;
    if (!row.in_batch) out_of_batch.emplace_back(row.name);
  }
  // Vector equality counts order too, so moving one of these rows past another in the table fails
  // here.
  EXPECT_EQ(out_of_batch, (std::vector<std::string>{"mkfs", "batch", "rescue",
                                                    "scan", "diff", "write"}));
  EXPECT_EQ(cli::FindCommand("nothing"), nullptr);
}

// A bad argument is told as it was before the image is looked at: the
// image here does not exist.
TEST(CommandTableTest, ArgumentsAreCheckedBeforeTheImageIsOpened) {
  test::TempDir dir;
  const std::string image = (dir / "none.img").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The ls row is the counterpart: its arguments are good, so the run gets as far as the missing
  // file.
  const Case cases[] = {
      {{"mkdir", image, "/"}, "no directory name given"},
      {{"rmdir", image, "/"}, "the root directory cannot be removed"},
      {{"find", image, "/\xE6\x97\xA5"},
       "the path holds a character outside Windows-1252"},
      {{"ls", image, "/"}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Failed(Vq2(c.args), 1, "vq2: " + image + ": " + c.err))
        << c.args[0];
  }
}

}  // namespace
}  // namespace vq2
