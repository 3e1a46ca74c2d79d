// vq2 startup IMAGE set / info / rm run in-process: what they write on the
// image, what they print, and the refusals that write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/layout.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Hex;
using test::SectorOf;

constexpr std::size_t kDatOffset = 1024;

using test::Vq2;
using test::Vq2Result;

// Exactly one line on standard error, "vq2: IMAGE: " and then text holding
// what.
::testing::AssertionResult OneErrorLine(const std::string& err,
                                        const std::string& image,
                                        const std::string& what) {
  const std::string prefix = "vq2: " + image + ": ";
  if (err.empty() || err.back() != '\n' || err.find('\n') != err.size() - 1) {
    return ::testing::AssertionFailure() << "not one line: \"" << err << "\"";
  }
  if (err.rfind(prefix, 0) != 0) {
    return ::testing::AssertionFailure()
           << "does not start with \"" << prefix << "\": " << err;
  }
  if (err.find(what) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "does not say \"" << what << "\": " << err;
  }
  return ::testing::AssertionSuccess();
}

class StartupCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Vq2({"mkfs", image_}).status, 0); }

  std::string Host(const std::string& name, std::size_t size) {
    std::string path = (dir_ / name).string();
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<uint8_t>(i % 251 + 1);
    }
    test::WriteFileBytes(path, bytes);
    return path;
  }
  std::vector<uint8_t> ImageBytes() const {
    return test::ReadFileBytes(image_);
  }

  test::TempDir dir_;
  const std::string image_ = (dir_ / "a.img").string();
};

TEST_F(StartupCommandsTest, SetRecordsTheHostFileAndInfoShowsIt) {
  Vq2Result set = Vq2({"startup", image_, "set", Host("HELLO.COM", 3)});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.err, "");

  std::vector<uint8_t> bytes = ImageBytes();
  EXPECT_TRUE(
      BytesEqual(SectorOf(bytes, 0).subspan(20, 4), Hex("0A 00 00 00")));
  EXPECT_TRUE(BytesEqual(std::span(bytes).subspan(kDatOffset + 10, 3),
                         Hex("06 07 90")));
  auto fdt = SectorOf(bytes, 10);
  EXPECT_TRUE(
      BytesEqual(fdt.subspan(16, 16),
                 Hex("01 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00")));
  EXPECT_TRUE(
      BytesEqual(fdt.subspan(64, 10), Hex("48 45 4C 4C 4F 2E 43 4F 4D 00")));
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 11).first(4), Hex("01 02 03 00")));
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 9), 0x00));  // no directory entry

  // The five lines come from the descriptor: give it a known stamp.
  const std::vector<uint8_t> stamp = Hex("20 26 03 05 09 08 07 00");
  std::copy(stamp.begin(), stamp.end(), fdt.begin() + 56);
  test::WriteFileBytes(image_, bytes);
  Vq2Result info = Vq2({"startup", image_, "info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err, "");
  EXPECT_EQ(info.out,
            "FS Startup File Name : HELLO.COM\n"
            "Attributes : rw-------\n"
            "File Size : 3 bytes\n"
            "Last Modification Date : 05/03/2026\n"
            "Last Modification Time : 09:08:07\n");
}

struct NameCase {
  const char* label;
  std::string host_name;
  std::vector<std::string> name_argument;  // empty: none given
  std::string stored;                      // Latin-1, in bytes 64..127
  std::string shown;                       // UTF-8, as info prints it
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

const std::string k64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

class StartupNameTest : public StartupCommandsTest,
                        public ::testing::WithParamInterface<NameCase> {};

TEST_P(StartupNameTest, StoresLatin1AndPrintsUtf8) {
  const NameCase& c = GetParam();
  std::vector<std::string> args{"startup", image_, "set",
                                Host(c.host_name, 10)};
  args.insert(args.end(), c.name_argument.begin(), c.name_argument.end());
  Vq2Result set = Vq2(args);
  ASSERT_EQ(set.status, 0) << set.err;

  std::vector<uint8_t> bytes = ImageBytes();
  std::vector<uint8_t> expected(64, 0);
  std::copy(c.stored.begin(), c.stored.end(), expected.begin());
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 10).subspan(64, 64), expected));
  Vq2Result info = Vq2({"startup", image_, "info"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.substr(0, info.out.find('\n')),
            "FS Startup File Name : " + c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StartupNameTest,
    ::testing::Values(
        NameCase{"HostFileName", "prog.bin", {}, "prog.bin", "prog.bin"},
        NameCase{"GivenName", "prog.bin", {"BOOT.COM"}, "BOOT.COM", "BOOT.COM"},
        NameCase{
            "Trimmed", "prog.bin", {"  BOOT COM  "}, "BOOT COM", "BOOT COM"},
        NameCase{"Latin1Name",
                 "prog.bin",
                 {"Gr\xC3\xBC\xC3\x9F"
                  "e"},
                 "Gr\xFC\xDF"
                 "e",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e"},
        NameCase{"Latin1HostFileName",
                 "\xC3\x89T\xC3\x89.COM",
                 {},
                 "\xC9T\xC9.COM",
                 "\xC3\x89T\xC3\x89.COM"},
        NameCase{"SixtyFourBytes", "prog.bin", {k64}, k64, k64}),
    [](const auto& row) { return std::string(row.param.label); });

struct RefusalCase {
  const char* label;
  // Extra arguments after "startup IMAGE"; "HOST" becomes a 10-byte host
  // file, "EMPTY" an empty one, "FOLDER" a folder, "MISSING" a file that is
  // not there.
  std::vector<std::string> args;
  std::string says;
  bool configure_first = false;  // a startup file is set beforehand
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

class StartupRefusalTest : public StartupCommandsTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartupRefusalTest, PrintsOneLineAndWritesNothing) {
  const RefusalCase& c = GetParam();
  if (c.configure_first) {
    ASSERT_EQ(Vq2({"startup", image_, "set", Host("FIRST.COM", 5)}).status, 0);
  }
  std::vector<std::string> args{"startup", image_};
  for (const std::string& word : c.args) {
    if (word == "HOST") {
      args.push_back(Host("HOST.COM", 10));
    } else if (word == "EMPTY") {
      args.push_back(Host("EMPTY.COM", 0));
    } else if (word == "FOLDER") {
      args.push_back(dir_.path().string());
    } else if (word == "MISSING") {
      args.push_back((dir_ / "MISSING.COM").string());
    } else {
      args.push_back(word);
    }
  }
  const std::vector<uint8_t> before = ImageBytes();

  Vq2Result result = Vq2(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(OneErrorLine(result.err, image_, c.says));
  EXPECT_TRUE(BytesEqual(ImageBytes(), before));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, StartupRefusalTest,
    ::testing::Values(
        RefusalCase{"SetWhenConfigured",
                    {"set", "HOST"},
                    "a startup file is configured already",
                    true},
        RefusalCase{
            "MissingHostFile", {"set", "MISSING"}, "No such file or directory"},
        RefusalCase{"EmptyHostFile", {"set", "EMPTY"}, "the file is empty"},
        RefusalCase{"HostFolder", {"set", "FOLDER"}, "not a regular file"},
        RefusalCase{"NameOf65Bytes",
                    {"set", "HOST", k64 + "!"},
                    "must not be more than 64 bytes"},
        RefusalCase{"NameWithSlash", {"set", "HOST", "A/B"}, "must not hold"},
        RefusalCase{
            "NameWithQuestionMark", {"set", "HOST", "A?B"}, "must not hold"},
        RefusalCase{"NameWithStar", {"set", "HOST", "A*B"}, "must not hold"},
        RefusalCase{"NameWithColon", {"set", "HOST", "A:B"}, "must not hold"},
        RefusalCase{
            "NameWithBackslash", {"set", "HOST", "A\\B"}, "must not hold"},
        RefusalCase{"NameOutsideLatin1",
                    {"set", "HOST", "\xE2\x82\xAC"},
                    "outside Latin-1"},
        RefusalCase{"BlankName", {"set", "HOST", "   "}, "the name is empty"},
        RefusalCase{"InfoWithoutStartupFile",
                    {"info"},
                    "no startup file is configured"},
        RefusalCase{
            "RmWithoutStartupFile", {"rm"}, "no startup file is configured"}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(StartupCommandsTest, SetRefusesAFileLargerThanTheFreeSpace) {
  const std::vector<uint8_t> before = ImageBytes();
  Vq2Result result =
      Vq2({"startup", image_, "set", Host("BIG.COM", 2870 * 512)});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(OneErrorLine(result.err, image_, "not enough free space"));
  EXPECT_TRUE(BytesEqual(ImageBytes(), before));
}

TEST_F(StartupCommandsTest, WarnsAboutAFileTheBootCodeCannotLoad) {
  struct Case {
    std::size_t size;
    std::string err;
  };
  const Case cases[] = {
      {65024, ""},
      {65025,
       "vq2: " + image_ +
           ": warning: the startup file 'S.COM' has 128 data sectors; the "
           "boot code loads at most 127 (65024 bytes), so it will not "
           "start\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(Vq2({"mkfs", "--force", image_}).status, 0);
    Vq2Result set = Vq2({"startup", image_, "set", Host("S.COM", c.size)});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.err, c.err);
    // Recorded either way.
    std::vector<uint8_t> bytes = ImageBytes();
    EXPECT_EQ(ReadU32(SectorOf(bytes, 0), 20), 10u);
    EXPECT_EQ(ReadU32(SectorOf(bytes, 10), 28), c.size);
  }
}

TEST_F(StartupCommandsTest, RmDeletesItAndANewOneCanBeSet) {
  ASSERT_EQ(Vq2({"startup", image_, "set", Host("OLD.COM", 600)}).status, 0);

  Vq2Result rm = Vq2({"startup", image_, "rm"});
  ASSERT_EQ(rm.status, 0) << rm.err;
  EXPECT_EQ(rm.out, "");
  EXPECT_EQ(rm.err, "");
  std::vector<uint8_t> bytes = ImageBytes();
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), test::NewBootSectorTable()));
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(kDatOffset + 10, 3), 0x90));
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 1).subspan(20, 8),
                         Hex("36 0B 00 00 0A 00 00 00")));
  EXPECT_EQ(SectorOf(bytes, 10)[2], 'E');

  Vq2Result set = Vq2({"startup", image_, "set", Host("NEW.COM", 1)});
  ASSERT_EQ(set.status, 0) << set.err;
  Vq2Result info = Vq2({"startup", image_, "info"});
  EXPECT_EQ(info.out.substr(0, info.out.find('\n')),
            "FS Startup File Name : NEW.COM");
}

TEST_F(StartupCommandsTest, InfoAndRmRefuseAPointerToNoFileDescriptor) {
  // The boot sector points at the root directory's data sector.
  std::vector<uint8_t> bytes = ImageBytes();
  WriteU32(SectorOf(bytes, 0), 20, 9);
  test::WriteFileBytes(image_, bytes);

  for (const char* command : {"info", "rm"}) {
    SCOPED_TRACE(command);
    Vq2Result result = Vq2({"startup", image_, command});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(OneErrorLine(result.err, image_,
                             "the startup file's descriptor at sector 9"));
    EXPECT_TRUE(BytesEqual(ImageBytes(), bytes));
  }
}

TEST_F(StartupCommandsTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"startup", image_},
      {"startup", image_, "set"},
      {"startup", image_, "unknown"},
      {"startup", image_, "info", "extra"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Vq2(args).status, 2);
  }
}

}  // namespace
}  // namespace vq2
