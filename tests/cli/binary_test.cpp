// The built vq2 run as a shell runs it: bytes through a real pipe both ways,
// a tree out and back compared with diff -r, and SOURCE_DATE_EPOCH read from
// the environment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "tree_bench.h"

#ifndef VQ2_BINARY
#error "VQ2_BINARY names the vq2 program under test"
#endif

namespace vq2 {
namespace {

using test::Bytes;

// Runs script with sh in folder, vq2 standing for the built program; its
// exit status, or -1 when it did not exit.
int Shell(const test::TempDir& folder, const std::string& script) {
  const std::string command = "cd '" + folder.path().string() +
                              "' && vq2() { '" VQ2_BINARY "' \"$@\"; } && " +
                              script;
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BinaryTest, BytesGoThroughRealPipesBothWays) {
  test::TempDir dir;
  std::vector<uint8_t> bytes = Bytes(5000, 7);
  bytes[100] = 0;
  test::WriteFileBytes(dir / "in.bin", bytes);
  ASSERT_EQ(Shell(dir,
                  "vq2 mkfs a.img && cat in.bin | vq2 put a.img - /PIPED && "
                  "vq2 get a.img /PIPED - | cat > out.bin"),
            0);
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(dir / "out.bin"), bytes));
}

TEST(BinaryTest, ATreeOutAndBackIsTheSameToDiff) {
  test::TempDir dir;
  test::WriteTree(dir / "tree", {{"a", {false, Bytes(1, 1)}},
                                 {"b/c", {false, Bytes(1025, 2)}},
                                 {"b/d/e", {false, Bytes(0, 3)}},
                                 {"b/f", {true, {}}},
                                 {"g h", {false, Bytes(512, 4)}}});
  EXPECT_EQ(Shell(dir,
                  "vq2 mkfs a.img && vq2 put -r a.img tree / && mkdir out && "
                  "vq2 get -r a.img /tree out/ && diff -r tree out/tree"),
            0);
}

TEST(BinaryTest, SourceDateEpochMakesTheSameImageTwice) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "f", Bytes(700, 5));
  const std::string build =
      "vq2 mkfs I.img --label SAME && vq2 mkdir -p I.img /A/B && "
      "vq2 put I.img f /A/B/ && vq2 mkdir I.img /C";
  auto with = [&](const std::string& image) {
    std::string script = build;
    for (std::size_t at; (at = script.find("I.img")) != std::string::npos;) {
      script.replace(at, 5, image);
    }
    return "SOURCE_DATE_EPOCH=1767225600 && export SOURCE_DATE_EPOCH && " +
           script;
  };
  ASSERT_EQ(Shell(dir, with("one.img")), 0);
  ASSERT_EQ(Shell(dir, with("two.img")), 0);
  EXPECT_EQ(Shell(dir, "cmp one.img two.img"), 0);
  // Without it the serials differ; with a bad value nothing is made.
  ASSERT_EQ(Shell(dir, "vq2 mkfs three.img"), 0);
  EXPECT_NE(Shell(dir, "cmp -s one.img three.img"), 0);
  EXPECT_EQ(Shell(dir, "SOURCE_DATE_EPOCH=soon vq2 mkfs four.img 2> err.txt"),
            2);
  const std::vector<uint8_t> err = test::ReadFileBytes(dir / "err.txt");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "vq2: SOURCE_DATE_EPOCH: 'soon' is not a number of seconds since "
            "1970\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "four.img"));
}

// SOURCE_DATE_EPOCH=0 is 1970, before any stamp: every date vq2 writes is
// the first stamp time, and ls shows it in digits.
TEST(BinaryTest, SourceDateEpochBeforeTheStampYearsGivesTheFirstStampTime) {
  test::TempDir dir;
  ASSERT_EQ(Shell(dir,
                  "SOURCE_DATE_EPOCH=0 && export SOURCE_DATE_EPOCH && "
                  "vq2 mkfs a.img && vq2 mkdir a.img /D && "
                  "vq2 ls a.img > ls.txt"),
            0);
  const std::vector<uint8_t> listed = test::ReadFileBytes(dir / "ls.txt");
  EXPECT_EQ(std::string(listed.begin(), listed.end()),
            "  10 DIR  rw-------            01/01/2000 00:00:00 D\n"
            "1 members, 0 bytes, 2868 sectors free\n");
  std::vector<uint8_t> image = test::ReadFileBytes(dir / "a.img");
  EXPECT_TRUE(test::BytesEqual(test::SectorOf(image, 8).subspan(48, 16),
                               test::Hex("20 00 01 01 00 00 00 00"
                                         "20 00 01 01 00 00 00 00")));
}

}  // namespace
}  // namespace vq2
