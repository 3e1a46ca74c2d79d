// vq2 put and get with many sources, trees (-r), "-" for standard input and
// output, what happens to a target that exists, and --preserve.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "run.h"
#include "tree_bench.h"

namespace vq2 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::BytesEqual;
using test::Failed;
using test::FileTree;
using test::ReadFileBytes;
using test::ReadHostTree;
using test::ReadVolumeTree;
using test::Succeeded;
using test::Vq2;
using test::Vq2Result;
using test::Vq2WithInput;
using test::WriteFileBytes;

// A tree three folders deep, with files of the sizes that matter (none, one
// sector, one byte more), a Latin-1 name and an empty folder.
const FileTree kTree = {
    {"a.txt", {false, Bytes(6, 1)}},
    {"empty", {false, {}}},
    {"sub", {true, {}}},
    {"sub/b.bin", {false, Bytes(3000, 2)}},
    {"sub/Caf\xC3\xA9", {false, Bytes(512, 3)}},
    {"sub/deep", {true, {}}},
    {"sub/deep/c", {false, Bytes(513, 4)}},
    {"sub/deep/none", {true, {}}},
};

class CopyCommandsTest : public test::TreeBench {
 protected:
  std::string HostFile(const std::string& name,
                       const std::vector<uint8_t>& bytes) {
    WriteFileBytes(Path(name), bytes);
    return Path(name);
  }
};

TEST_F(CopyCommandsTest, ManySourcesGoIntoOneDirectory) {
  Ok({"mkdir", image_, "/DIR"});
  const std::string f1 = HostFile("f1", Bytes(10, 1));
  const std::string f2 = HostFile("f2", Bytes(600, 2));
  const std::string f3 = HostFile("f3", Bytes(0, 3));
  // Into a directory named with a trailing "/", or without one.
  Ok({"put", image_, f1, f2, "/DIR/"});
  Ok({"put", image_, f3, "/DIR"});
  EXPECT_EQ(ReadVolumeTree(image_, "/DIR"),
            (FileTree{{"f1", {false, Bytes(10, 1)}},
                      {"f2", {false, Bytes(600, 2)}},
                      {"f3", {false, {}}}}));

  fs::create_directory(Path("out"));
  Ok({"get", image_, "/DIR/f1", "/DIR/f2", "/DIR/f3", Path("out")});
  EXPECT_EQ(ReadHostTree(Path("out")), ReadVolumeTree(image_, "/DIR"));

  // Many sources need a directory, or a folder, to go into.
  ExpectRefused({"put", image_, f1, f2, "/NEW"}, {"no directory '/NEW'"});
  ExpectRefused({"get", image_, "/DIR/f1", "/DIR/f2", Path("nofolder")},
                {"no folder '" + Path("nofolder") + "'"});
  EXPECT_FALSE(fs::exists(Path("nofolder")));
}

TEST_F(CopyCommandsTest, OneSourceThatFailsDoesNotStopTheOthers) {
  const std::string good = HostFile("good", Bytes(20, 1));
  Vq2Result put = Vq2({"put", image_, Path("absent"), good, "/"});
  EXPECT_TRUE(Failed(
      put, 1,
      "vq2: cannot read '" + Path("absent") + "': No such file or directory"));
  EXPECT_EQ(ReadVolumeTree(image_, "/"),
            (FileTree{{"good", {false, Bytes(20, 1)}}}));

  fs::create_directory(Path("out"));
  Vq2Result get = Vq2({"get", image_, "/nope", "/good", Path("out")});
  EXPECT_TRUE(Failed(get, 1, "vq2: " + image_ + ": no file '/nope'"));
  EXPECT_EQ(ReadHostTree(Path("out")),
            (FileTree{{"good", {false, Bytes(20, 1)}}}));
}

struct RoundTrip {
  const char* label;
  std::vector<std::string> make;  // directories made first
  std::vector<std::string> put;   // after "put -r IMAGE", {host} is the tree
  const char* on_volume;          // where the tree lands
  std::vector<std::string> get;   // after "get -r IMAGE", {out} the folder
  const char* on_host;            // where it lands, below {out}
};

void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.label; }

class RoundTripTest : public test::TreeBench,
                      public ::testing::WithParamInterface<RoundTrip> {};

// "{host}" and "{out}" in an argument stand for the tree's folder and the
// folder copies go to.
std::vector<std::string> Expand(const std::vector<std::string>& args,
                                const std::string& host,
                                const std::string& out) {
  std::vector<std::string> expanded;
  for (std::string arg : args) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{host}", host},
          {"{out}", out}}) {
      if (std::size_t at = arg.find(key); at != std::string::npos) {
        arg.replace(at, key.size(), value);
      }
    }
    expanded.push_back(arg);
  }
  return expanded;
}

TEST_P(RoundTripTest, ATreeComesBackAsItWent) {
  const RoundTrip& trip = GetParam();
  test::WriteTree(Path("tree"), kTree);
  fs::create_directory(Path("out"));
  for (const std::string& directory : trip.make) {
    Ok({"mkdir", image_, directory});
  }
  std::vector<std::string> put{"put", "-r", image_};
  for (const std::string& arg : Expand(trip.put, Path("tree"), Path("out"))) {
    put.push_back(arg);
  }
  ASSERT_TRUE(Succeeded(Vq2(put)));
  EXPECT_EQ(ReadVolumeTree(image_, trip.on_volume), kTree);
  EXPECT_TRUE(test::HoldsTogether(Image()));

  std::vector<std::string> get{"get", "-r", image_};
  for (const std::string& arg : Expand(trip.get, Path("tree"), Path("out"))) {
    get.push_back(arg);
  }
  ASSERT_TRUE(Succeeded(Vq2(get)));
  EXPECT_EQ(ReadHostTree(Path("out") + "/" + trip.on_host), kTree);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RoundTripTest,
    ::testing::Values(
        RoundTrip{
            "IntoTheRoot", {}, {"{host}"}, "/tree", {"/tree", "{out}"}, "tree"},
        RoundTrip{"UnderANewName",
                  {},
                  {"{host}", "/NEW"},
                  "/NEW",
                  {"/NEW", "{out}/copy"},
                  "copy"},
        RoundTrip{"IntoADirectoryWithASlash",
                  {"/D"},
                  {"{host}/", "/D/"},
                  "/D/tree",
                  {"/D/", "{out}"},
                  "D/tree"},
        RoundTrip{
            "TheWholeRoot", {}, {"{host}"}, "/tree", {"/", "{out}"}, "tree"}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(CopyCommandsTest, FoldersAndDirectoriesNeedRecursive) {
  test::WriteTree(Path("tree"), kTree);
  ExpectRefused({"put", image_, Path("tree"), "/"},
                {"'" + Path("tree") +
                 "' is a folder (use -r to record it and what it holds)"});
  Ok({"put", "-r", image_, Path("tree")});
  ExpectRefused({"get", image_, "/tree", Path("out")},
                {"'/tree' is a directory (use -r to copy it and what it "
                 "holds)"});
  ExpectRefused({"get", image_, "/tree/", Path("out")},
                {"the path '/tree/' names no file"});
  EXPECT_FALSE(fs::exists(Path("out")));
}

// put and get treat a target that exists alike: refused with a hint, left
// as it is with --skip, replaced with --replace.
TEST_F(CopyCommandsTest, ATargetThatExistsIsRefusedSkippedOrReplaced) {
  const std::vector<uint8_t> old_bytes = Bytes(100, 1);
  const std::vector<uint8_t> new_bytes = Bytes(700, 2);
  Ok({"put", image_, HostFile("old", old_bytes), "/F"});
  const std::string fresh = HostFile("new", new_bytes);
  const std::string copy = HostFile("copy", old_bytes);

  struct Case {
    const char* policy;  // "", "--skip" or "--replace"
    bool replaced;
  };
  for (const Case& c :
       {Case{"", false}, Case{"--skip", false}, Case{"--replace", true}}) {
    const std::string policy = c.policy;
    std::vector<std::string> put{"put", image_, fresh, "/F"};
    std::vector<std::string> get{"get", image_, "/F", copy};
    if (!policy.empty()) {
      put.insert(put.begin() + 1, policy);
      get.insert(get.begin() + 1, policy);
    }
    if (policy.empty()) {
      ExpectRefused(put, {"'F' already exists in '/' (use --replace to replace "
                          "it)"});
      EXPECT_TRUE(Failed(Vq2(get), 1,
                         "vq2: " + image_ + ": '" + copy +
                             "' already exists (use --replace to replace "
                             "it)"));
    } else {
      EXPECT_TRUE(Succeeded(Vq2(put))) << policy;
      EXPECT_TRUE(Succeeded(Vq2(get))) << policy;
    }
    const std::vector<uint8_t>& expected = c.replaced ? new_bytes : old_bytes;
    EXPECT_EQ(ReadVolumeTree(image_, "/"), (FileTree{{"F", {false, expected}}}))
        << policy;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(copy), expected)) << policy;
  }
  EXPECT_TRUE(test::HoldsTogether(Image()));

  // Asking for both is a usage error.
  EXPECT_TRUE(
      Failed(Vq2({"put", "--skip", "--replace", image_, fresh, "/F"}), 2,
             "vq2 put: --replace excludes --skip\nRun 'vq2 put --help' for "
             "usage."));
}

TEST_F(CopyCommandsTest, InATreeEachFileThatExistsIsTreatedOnItsOwn) {
  test::WriteTree(Path("tree"), kTree);
  Ok({"put", "-r", image_, Path("tree")});
  // The host copy already has a.txt, changed, and lacks the rest.
  test::WriteTree(Path("out/tree"), {{"a.txt", {false, Bytes(9, 9)}}});
  EXPECT_TRUE(Failed(Vq2({"get", "-r", image_, "/tree", Path("out")}), 1,
                     "vq2: " + image_ + ": '" + Path("out/tree/a.txt") +
                         "' already exists (use --replace to replace it)"));
  FileTree expected = kTree;
  expected["a.txt"].bytes = Bytes(9, 9);
  EXPECT_EQ(ReadHostTree(Path("out/tree")), expected);
  Ok({"get", "-r", "--skip", image_, "/tree", Path("out")});
  EXPECT_EQ(ReadHostTree(Path("out/tree")), expected);
  Ok({"get", "-r", "--replace", image_, "/tree", Path("out")});
  EXPECT_EQ(ReadHostTree(Path("out/tree")), kTree);

  // A second put of the tree merges into the directory that is there.
  test::WriteTree(Path("tree"), {{"sub/added", {false, Bytes(5, 5)}}});
  Ok({"put", "-r", "--skip", image_, Path("tree")});
  FileTree more = kTree;
  more["sub/added"] = {false, Bytes(5, 5)};
  EXPECT_EQ(ReadVolumeTree(image_, "/tree"), more);
}

TEST_F(CopyCommandsTest, StandardInputAndOutputCarryTheBytes) {
  // Every byte value, a zero among them, and more than one sector.
  std::string input;
  for (int i = 0; i < 1300; ++i) input += static_cast<char>(i % 256);
  ASSERT_TRUE(Succeeded(Vq2WithInput({"put", image_, "-", "/IN.BIN"}, input)));
  EXPECT_EQ(ReadVolumeTree(image_, "/"),
            (FileTree{{"IN.BIN", {false, {input.begin(), input.end()}}}}));
  EXPECT_TRUE(Succeeded(Vq2({"get", image_, "/IN.BIN", "-"}), input));
  // Many files to standard output follow one another, as cat does.
  ASSERT_TRUE(Succeeded(Vq2WithInput({"put", image_, "-", "/TWO"}, "two")));
  EXPECT_TRUE(
      Succeeded(Vq2({"get", image_, "/TWO", "/IN.BIN", "-"}), "two" + input));

  ExpectRefused({"put", image_, "-", "/"},
                {"standard input takes its name from PATH: give the new "
                 "file's path, not a directory"});
  Ok({"mkdir", image_, "/D"});
  ExpectRefused({"get", "-r", image_, "/D", "-"},
                {"'/D' is a directory: only files go to standard output"});
}

// The host file's time of last change, as the local clock reads it.
std::time_t Modified(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mtime;
}

std::time_t LocalInstant(int year, int month, int day, int hour, int minute,
                         int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void SetModified(const std::string& path, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(CopyCommandsTest, PreserveCarriesTheTimeOfLastChangeBothWays) {
  const std::string host = HostFile("dated", Bytes(40, 1));
  SetModified(host, LocalInstant(2024, 2, 29, 23, 59, 58));
  Ok({"put", "--preserve", image_, host, "/KEPT"});
  Ok({"put", image_, host, "/STAMPED"});
  // Created and Modified both; without --preserve, the clock's time.
  EXPECT_TRUE(Succeeded(
      Vq2({"ls", "--json", image_}),
      "[\n"
      "  {\"schema\": 1, \"path\": \"/KEPT\", \"names\": [\"KEPT\"], \"kind\": "
      "\"file\", "
      "\"address\": 10, "
      "\"size\": 40, \"attributes\": \"rw-------\", \"created\": "
      "\"2024-02-29T23:59:58\", \"modified\": \"2024-02-29T23:59:58\"},\n"
      "  {\"schema\": 1, \"path\": \"/STAMPED\", \"names\": [\"STAMPED\"], "
      "\"kind\": "
      "\"file\", \"address\": 12, "
      "\"size\": 40, \"attributes\": \"rw-------\", \"created\": "
      "\"2026-12-21T03:14:27\", \"modified\": \"2026-12-21T03:14:27\"}\n"
      "]\n"));

  fs::create_directory(Path("out"));
  Ok({"get", "--preserve", image_, "/KEPT", "/STAMPED", Path("out")});
  EXPECT_EQ(Modified(Path("out/KEPT")), LocalInstant(2024, 2, 29, 23, 59, 58));
  EXPECT_EQ(Modified(Path("out/STAMPED")),
            LocalInstant(2026, 12, 21, 3, 14, 27));
  // Without it, the copy is as new as the writing.
  const std::time_t before = std::time(nullptr);
  Ok({"get", image_, "/KEPT", Path("plain")});
  EXPECT_GE(Modified(Path("plain")), before);

  // A tree's folders take their directories' times too, set after what
  // they hold.
  Ok({"mkdir", image_, "/T"});
  Ok({"put", "--preserve", image_, host, "/T/"});
  Ok({"get", "-r", "--preserve", image_, "/T", Path("out")});
  EXPECT_EQ(Modified(Path("out/T")), LocalInstant(2026, 12, 21, 3, 14, 27));
  EXPECT_EQ(Modified(Path("out/T/dated")),
            LocalInstant(2024, 2, 29, 23, 59, 58));
}

// Standard input without end, as `yes |` gives it: counts what was taken.
class EndlessInput final : public std::streambuf {
 public:
  std::size_t taken = 0;

 protected:
  int_type underflow() override {
    chunk_.assign(4096, 'y');
    taken += chunk_.size();
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    return traits_type::to_int_type(chunk_.front());
  }

 private:
  std::string chunk_;
};

// put - reads no more than the largest file a volume holds, and one byte
// more to know that there is more; then refuses with the sizes.
TEST_F(CopyCommandsTest, StandardInputIsReadOnlyAsFarAsAVolumeHolds) {
  EndlessInput endless;
  std::istream in(&endless);
  std::ostringstream out;
  std::ostringstream err;
  test::FixedServices fixed;
  const std::vector<uint8_t> before = Image();
  const char* argv[] = {"vq2", "put", image_.c_str(), "-", "/YES"};
  const int status = cli::Run(5, argv, {{in, out, err}, fixed.services()});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(),
            "vq2: " + image_ +
                ": standard input holds more than 1468928 bytes, the largest "
                "file a volume holds; nothing was recorded\n");
  EXPECT_GT(endless.taken, 1468928u);
  EXPECT_LE(endless.taken, 1468928u + 1 + 4096);
  EXPECT_TRUE(BytesEqual(Image(), before));
  // As much as the volume holds is still taken.
  EXPECT_TRUE(Succeeded(
      Vq2WithInput({"put", image_, "-", "/FULL"}, std::string(1468928, 'y'))));
}

// An image another program cuts while put writes it: every write reported
// success, but the image lost what lay past its new end.
TEST_F(CopyCommandsTest, AnImageThatShrankUnderAChangeFails) {
  WriteFileBytes(Path("f"), Bytes(20000, 4));
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  test::FixedServices fixed;
  cli::Environment environment{{in, out, err}, fixed.services()};
  const std::string image = image_;
  int writes = 0;
  environment.image_device = [&](SectorDevice& device) {
    return std::make_unique<test::FailingDevice>(
        device, [&](const test::Transfer& transfer) {
          // After the first write, another program truncates the image.
          if (transfer.kind == test::Transfer::kWrite && ++writes == 2) {
            std::filesystem::resize_file(image, 108 * 1024);
          }
          return false;
        });
  };
  const std::string host = Path("f");
  const char* argv[] = {"vq2", "put", image_.c_str(), host.c_str(), "/F"};
  EXPECT_EQ(cli::Run(5, argv, environment), 1);
  EXPECT_EQ(err.str(), "vq2: " + image_ +
                           ": the image shrank to 110592 bytes while vq2 was "
                           "writing it; another program changed it without "
                           "the lock\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vq2
