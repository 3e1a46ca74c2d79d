// vq2 scan over folders of generated images: the lines of each kind of
// image, the same lines whatever --jobs, shards that together take every
// image once, digests against sha256sum, and a locked, a missing and a
// strange file among the images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

namespace fs = std::filesystem;
using test::BusyVolume;
using test::DatByte;
using test::TempDir;
using test::Vq2;
using test::Vq2Result;
using test::WriteFileBytes;

// Built on the first call and kept for the rest of the process: the object is never deleted, so no
// destructor at exit can pull it from under another static that still uses it. Callers get a const
// reference, and a test that wants to change bytes must copy image() first, as BytesOf does.
const BusyVolume& Busy() {
  static const BusyVolume* busy = new BusyVolume();
  return *busy;
}

// Splits at newlines and drops them. A newline at the very end adds no empty last line, a last
// line without one still counts, and empty text gives an empty vector, so size() can be compared
// directly with the number of lines printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The kinds of file the collection holds, the i-th file being of kind i % 10:
// three of ten another kind than a clean volume.
enum class Kind { kClean, kDamaged, kNotVq2, kWrongSize };
// Over 200 files each of the three special remainders comes up 20 times, which leaves 140 clean
// volumes. The counts in kSummaryJson rest on this split, so a change here must be carried over to
// them.
Kind KindOf(int i) {
  switch (i % 10) {
    case 3:
      return Kind::kDamaged;
    case 5:
      return Kind::kNotVq2;
    case 7:
      return Kind::kWrongSize;
    default:
      return Kind::kClean;
  }
}

// Works on its own copy of the busy image, so the damage done for one file does not leak into the
// next one or into other tests.
std::vector<uint8_t> BytesOf(Kind kind) {
  std::vector<uint8_t> image = Busy().image();
  switch (kind) {
    case Kind::kClean:
      break;
    case Kind::kDamaged:
      // A sector in use that nothing holds, which the MAT's free count
      // does not count either: two errors.
      DatByte(image, 2000) = 0xD0;
      break;
    case Kind::kNotVq2:
      // The length stays that of a full image, so the scan still takes the file for an image and
      // reports it as not VQ2 instead of skipping it.
      std::fill(image.begin(), image.end(), 0xF6);  // a formatted, empty disk
      break;
    case Kind::kWrongSize:
      // One sector short of an image. The scan gives such a file no line of its own and just
      // counts it as skipped.
      image.resize(kImageSize - kSectorSize);
      break;
  }
  return image;
}

// 200 files in four folders, three deep at most: the collection a scan
// walks.
class Collection {
 public:
  // The expected totals are written out by hand from this number: 180 images and 20 skipped in
  // kSummaryJson, and the 180 or 181 lines some tests ask for. They must change together with it.
  static constexpr int kFiles = 200;
  // The folder comes from i % 4 and the kind from i % 10. File 7, for example, goes to
  // set3/deeper/disk007.img and has the wrong size; a later test names that path outright. As the
  // special remainders are all odd, set0 and set2 hold clean volumes alone.
  Collection() {
    for (int i = 0; i < kFiles; ++i) {
      fs::path folder = dir_.path() / ("set" + std::to_string(i % 4));
      if (i % 4 == 3) folder /= "deeper";
      fs::create_directories(folder);
      char name[16];
      std::snprintf(name, sizeof name, "disk%03d.img", i);
      WriteFileBytes(folder / name, BytesOf(KindOf(i)));
      if (KindOf(i) != Kind::kWrongSize) images_.push_back(folder / name);
    }
    // Files are made in number order, which jumps from folder to folder, while the scan lists them
    // by path. Sorting here lets tests compare line by line, and puts set0/disk000.img, a clean
    // volume, first.
    std::sort(images_.begin(), images_.end());
  }
  std::string path() const { return dir_.path().string(); }
  // The files expected to get a line, in path order; those of the wrong size are left out.
  const std::vector<fs::path>& images() const { return images_; }

 private:
  TempDir dir_;
  std::vector<fs::path> images_;
};

// Made once a process, and removed with its folder when the process ends.
const Collection& Files() {
  // A static object, not a leaked pointer as in Busy(), because its destructor has to run at exit
  // to remove the folder.
  static const Collection files;
  return files;
}

// The image line of each kind of volume, after the path.
constexpr char kCleanJson[] =
    ", \"vq2\": true, \"state\": \"clean\", \"reason\": null, \"label\": "
    "\"NO NAME\", \"serial\": \"4433-2211\", \"created\": "
    "\"2026-12-21T03:14:27\", \"modified\": \"2026-12-21T03:14:27\", "
    "\"members\": 7, \"check\": {\"exit\": 0, \"errors\": 0, \"notes\": 0}, "
    "\"files\": null}";
// Same as the clean line but for the state and the check result, since the damage leaves the
// label, dates and member count readable.
constexpr char kDamagedJson[] =
    ", \"vq2\": true, \"state\": \"damaged\", \"reason\": null, \"label\": "
    "\"NO NAME\", \"serial\": \"4433-2211\", \"created\": "
    "\"2026-12-21T03:14:27\", \"modified\": \"2026-12-21T03:14:27\", "
    "\"members\": 7, \"check\": {\"exit\": 4, \"errors\": 2, \"notes\": 0}, "
    "\"files\": null}";
constexpr char kNotVq2Json[] =
    ", \"vq2\": false, \"state\": \"not_vq2\", \"reason\": \"not a VQ2 "
    "volume: the boot sector has no 55 AA signature\", \"label\": null, "
    "\"serial\": null, \"created\": null, \"modified\": null, \"members\": "
    "null, \"check\": {\"exit\": 8, \"errors\": 0, \"notes\": 0}, \"files\": "
    "null}";
// 200 files less 20 of the wrong size give 180 images. The 160 VQ2 volumes are 140 clean and 20
// damaged, so a damaged volume is counted under both vq2 and damaged.
constexpr char kSummaryJson[] =
    "{\"schema\": 1, \"summary\": {\"images\": 180, \"vq2\": 160, "
    "\"damaged\": 20, \"not_vq2\": 20, \"unreadable\": 0, \"skipped\": 20}}";

// The path goes in without JSON escaping, so it must hold no quote, backslash or control
// character. A kWrongSize kind would fall through to the not-VQ2 text; callers pass kinds of files
// from images(), where it does not occur.
std::string JsonLineOf(const fs::path& image, Kind kind) {
  const char* rest = kind == Kind::kClean     ? kCleanJson
                     : kind == Kind::kDamaged ? kDamagedJson
                                              : kNotVq2Json;
  return "{\"schema\": 1, \"path\": \"" + image.string() + "\"" + rest;
}

// Reads the number back from the name the Collection constructor gave: disk013.img yields "013",
// which stoi takes as decimal 13, and 13 % 10 = 3 makes it damaged. Names of another shape would
// break this.
Kind KindOfImage(const fs::path& image) {
  return KindOf(std::stoi(image.filename().string().substr(4, 3)));
}

// The collection also holds images that are not VQ2, whose own check exit is 8, yet the scan as a
// whole is expected to exit 4: a file that is no volume does not raise the status to that of one
// that could not be read.
TEST(ScanCommand, EveryImageOnceInPathOrderWithItsLineAndTheSummaryLast) {
  Vq2Result scanned = Vq2({"scan", "--json", "--jobs", "1", Files().path()});
  EXPECT_EQ(scanned.status, 4) << scanned;  // damaged volumes among them
  EXPECT_EQ(scanned.err, "");
  std::vector<std::string> expected;
  for (const fs::path& image : Files().images()) {
    expected.push_back(JsonLineOf(image, KindOfImage(image)));
  }
  expected.push_back(kSummaryJson);
  EXPECT_EQ(Lines(scanned.out), expected);
}

TEST(ScanCommand, AnyNumberOfJobsGivesTheSameLines) {
  for (bool json : {true, false}) {
    std::vector<std::string> args = {"scan", Files().path()};
    if (json) args.push_back("--json");
    args.insert(args.end(), {"--jobs", "1"});
    Vq2Result one = Vq2(args);
    // The job count has to stay the last argument: it is overwritten here, then removed together
    // with --jobs so that the third run uses the default number of jobs.
    args.back() = "8";
    Vq2Result eight = Vq2(args);
    args.pop_back();
    args.pop_back();
    Vq2Result every_core = Vq2(args);
    ASSERT_EQ(one.status, 4) << one;
    // With --json the summary is one more line on standard output, 180 + 1; in readable form it
    // goes to standard error and leaves the 180 image lines.
    EXPECT_EQ(Lines(one.out).size(), json ? 181u : 180u);
    EXPECT_EQ(eight.out, one.out) << "json " << json;
    EXPECT_EQ(every_core.out, one.out) << "json " << json;
    EXPECT_EQ(eight.err, one.err);
    EXPECT_EQ(eight.status, one.status);
  }
}

TEST(ScanCommand, ReadableLinesAndTheSummaryOnStandardError) {
  const std::vector<fs::path>& images = Files().images();
  // One image of each kind, given directly, and a file of the wrong size.
  fs::path clean = images[0], damaged, not_vq2;
  // There is no break, so the last image of each kind in path order wins: disk183.img and
  // disk195.img, both in set3/deeper.
  for (const fs::path& image : images) {
    if (KindOfImage(image) == Kind::kDamaged) damaged = image;
    if (KindOfImage(image) == Kind::kNotVq2) not_vq2 = image;
  }
  fs::path wrong = Files().path() + "/set3/deeper/disk007.img";
  // The paths are given in an order other than the sorted one, so the test also shows that files
  // named directly are sorted like those found in folders.
  Vq2Result scanned = Vq2({"scan", not_vq2.string(), damaged.string(),
                           wrong.string(), clean.string()});
  EXPECT_EQ(scanned.status, 4);
  std::vector<std::string> lines = Lines(scanned.out);
  std::map<std::string, std::string> by_path;
  for (const fs::path& image : {clean, damaged, not_vq2}) {
    by_path["'" + image.string() + "'"] = image.string();
  }
  const std::string fields =
      ", label 'NO NAME', serial 4433-2211, created 2026-12-21T03:14:27, "
      "modified 2026-12-21T03:14:27, 7 members, check ";
  std::map<std::string, std::string> expected = {
      {clean.string(), "clean" + fields + "0 errors, 0 notes (exit 0)"},
      {damaged.string(), "damaged" + fields + "2 errors, 0 notes (exit 4)"},
      {not_vq2.string(),
       "not VQ2: not a VQ2 volume: the boot sector has no 55 AA signature"},
  };
  std::vector<std::string> sorted = {clean.string(), damaged.string(),
                                     not_vq2.string()};
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> want;
  for (const std::string& path : sorted) {
    want.push_back("'" + path + "': " + expected[path]);
  }
  EXPECT_EQ(lines, want);
  EXPECT_EQ(scanned.err,
            "vq2 scan: 3 images: 2 VQ2 volumes (1 damaged), 1 not VQ2, 0 "
            "unreadable; 1 other files skipped\n");
}

TEST(ScanCommand, ShardsTogetherTakeEveryImageOnce) {
  Vq2Result whole = Vq2({"scan", Files().path()});
  std::vector<std::string> all = Lines(whole.out);
  // A multiset keeps repeats, so an image taken by two shards would make it differ from the whole
  // list; a plain set would hide that.
  std::multiset<std::string> joined;
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    Vq2Result part = Vq2({"scan", "--shard", shard, Files().path()});
    std::vector<std::string> lines = Lines(part.out);
    // Every third of the sorted list, from the shard's own.
    std::size_t first = static_cast<std::size_t>(shard[0] - '1');
    std::vector<std::string> expected;
    // Shard K of 3 starts at index K - 1 and takes every third line: 2/3 gets indexes 1, 4, 7 and
    // so on, 60 of the 180. The start is read from a single character, so this works for one-digit
    // shard numbers.
    for (std::size_t i = first; i < all.size(); i += 3) {
      expected.push_back(all[i]);
    }
    EXPECT_EQ(lines, expected) << shard;
    joined.insert(lines.begin(), lines.end());
  }
  EXPECT_EQ(joined, std::multiset<std::string>(all.begin(), all.end()));
  // Without this, a scan that printed nothing at all would satisfy the comparisons above.
  EXPECT_EQ(all.size(), 180u);
  // More shards than images: the later ones are empty, not an error.
  TempDir one;
  WriteFileBytes(one / "a.img", Busy().image());
  EXPECT_EQ(Vq2({"scan", "--shard", "2/2", one.path().string()}).out, "");
  EXPECT_EQ(
      Lines(Vq2({"scan", "--shard", "1/2", one.path().string()}).out).size(),
      1u);
}

// What sha256sum says of bytes, written to a file of their own.
std::string Sha256sumOf(const std::vector<uint8_t>& bytes) {
  TempDir dir;
  WriteFileBytes(dir / "bytes", bytes);
  std::string command = "sha256sum '" + (dir / "bytes").string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return {};
  // Room for 64 hex digits and a closing zero. The array starts zeroed and the file name after the
  // digest is not read, so it converts to a string as it stands; a short read gives a shorter
  // string, which the caller's length check catches.
  char digest[65] = {};
  EXPECT_EQ(std::fread(digest, 1, 64, pipe), 64u);
  ::pclose(pipe);
  return digest;
}

TEST(ScanCommand, HashGivesEveryFileWithTheDigestOfItsBytes) {
  TempDir dir;
  fs::path image = dir / "busy.img";
  WriteFileBytes(image, Busy().image());
  std::string file_lines;
  std::string text_lines;
  // The listed files, depth first in slot order; the startup file is no
  // member of a directory.
  for (const char* path :
       {"/A.TXT", "/DOCS/B.TXT", "/DOCS/SUB/C.BIN", "/E.TXT"}) {
    const std::vector<uint8_t>& bytes = Busy().file(path).bytes;
    std::string digest = Sha256sumOf(bytes);
    ASSERT_EQ(digest.size(), 64u);
    file_lines += std::string(file_lines.empty() ? "" : ", ") +
                  "{\"path\": \"" + path +
                  "\", \"size\": " + std::to_string(bytes.size()) +
                  ", \"created\": \"2026-12-21T03:14:27\", \"modified\": "
                  "\"2026-12-21T03:14:27\", \"sha256\": \"" +
                  digest + "\", \"error\": null}";
    text_lines += "  " + digest + "  " + std::to_string(bytes.size()) +
                  "  2026-12-21T03:14:27  " + path + "\n";
  }
  std::string clean = kCleanJson;
  // The clean line ends in null}, five characters, and starting the search five from the end hits
  // exactly the value of "files", not an earlier null. The closing brace is replaced too, so the
  // new text puts it back.
  clean.replace(clean.find("null}", clean.size() - 5), 5,
                "[" + file_lines + "]}");
  Vq2Result json = Vq2({"scan", "--json", "--hash", "sha256", image.string()});
  ASSERT_EQ(json.status, 0) << json;
  std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 2u) << json;
  EXPECT_EQ(lines[0],
            "{\"schema\": 1, \"path\": \"" + image.string() + "\"" + clean);

  Vq2Result text = Vq2({"scan", "--hash", "sha256", image.string()});
  ASSERT_EQ(text.status, 0) << text;
  // Cuts off the image's own line, up to and including the first newline, and leaves the file
  // lines to compare.
  EXPECT_EQ(text.out.substr(text.out.find('\n') + 1), text_lines);
}

// A damaged tree is digested as far as it can be read: a directory that
// lists one it is in is walked once, and a file whose size its sectors
// cannot hold is named with why, not digested.
TEST(ScanCommand, HashOnADamagedVolumeNamesWhatCannotBeRead) {
  std::vector<uint8_t> damaged = Busy().image();
  test::PutU32(damaged, 19, 4, 13);  // /DOCS/SUB lists /DOCS in slot 1
  test::PutU32(damaged, 21, desc::kFileSize, 5000);  // /E.TXT: 3 sectors
  TempDir dir;
  WriteFileBytes(dir / "d.img", damaged);
  Vq2Result scanned = Vq2({"scan", "--hash", "sha256", dir.path().string()});
  EXPECT_EQ(scanned.status, 4) << scanned;
  std::vector<std::string> lines = Lines(scanned.out);
  // The image's line, three digested files and one error. If the walk went round the directory
  // loop, more lines would turn up here. The check must stop the test, because the lines are
  // indexed below.
  ASSERT_EQ(lines.size(), 5u) << scanned;
  // Two spaces of indent and 64 digits of digest make 66 characters, so the rest starts at the two
  // spaces before the size. Putting the indent in front of it gives the four spaces expected here.
  EXPECT_EQ(lines[1].substr(0, 2) + lines[1].substr(66),
            "    1000  2026-12-21T03:14:27  /A.TXT");
  EXPECT_EQ(lines[2].substr(66), "  600  2026-12-21T03:14:27  /DOCS/B.TXT");
  EXPECT_EQ(lines[3].substr(66), "  0  2026-12-21T03:14:27  /DOCS/SUB/C.BIN");
  EXPECT_EQ(lines[4],
            "  /E.TXT: the file's data sectors do not hold its recorded size");
}

TEST(ScanCommand, ALockedImageIsReportedAndTheRestScanned) {
  TempDir dir;
  WriteFileBytes(dir / "a.img", Busy().image());
  WriteFileBytes(dir / "b.img", Busy().image());
  // Opening a FIFO for reading normally blocks until something opens it for writing, so a scan
  // that tried would hang here. It has to be passed over by its file type, and shows up as the one
  // skipped file.
  ASSERT_EQ(::mkfifo((dir / "c.fifo").c_str(), 0600), 0);  // never opened
  // Lives to the end of the test, so the exclusive lock on a.img is held throughout the scan.
  host::HeldLock writer;
  ASSERT_EQ(writer.Take(dir / "a.img", host::LockKind::kExclusive, {}).outcome,
            host::LockOutcome::kTaken);
  Vq2Result scanned = Vq2({"scan", "--json", dir.path().string()});
  EXPECT_EQ(scanned.status, 8) << scanned;
  std::vector<std::string> lines = Lines(scanned.out);
  ASSERT_EQ(lines.size(), 3u) << scanned;
  EXPECT_EQ(lines[0], "{\"schema\": 1, \"path\": \"" +
                          (dir / "a.img").string() +
                          "\", \"vq2\": false, \"state\": \"unreadable\", "
                          "\"reason\": \"is in use by another program\", "
                          "\"label\": null, \"serial\": null, \"created\": "
                          "null, \"modified\": null, \"members\": null, "
                          "\"check\": {\"exit\": 8, \"errors\": 0, "
                          "\"notes\": 0}, \"files\": null}");
  EXPECT_EQ(lines[1], "{\"schema\": 1, \"path\": \"" +
                          (dir / "b.img").string() + "\"" + kCleanJson);
  EXPECT_EQ(lines[2],
            "{\"schema\": 1, \"summary\": {\"images\": 2, \"vq2\": 1, "
            "\"damaged\": 0, \"not_vq2\": 0, \"unreadable\": 1, "
            "\"skipped\": 1}}");
}

TEST(ScanCommand, AMissingPathIsToldAndTheOthersScanned) {
  TempDir dir;
  WriteFileBytes(dir / "a.img", Busy().image());
  std::string missing = (dir / "nothing").string();
  // The missing path comes first, so the line for a.img proves that the scan went on after the
  // error. The path counts neither as unreadable nor as skipped in the summary, but still makes
  // the exit status 8.
  Vq2Result scanned = Vq2({"scan", missing, dir.path().string()});
  EXPECT_EQ(scanned.status, 8);
  EXPECT_EQ(Lines(scanned.out).size(), 1u) << scanned;
  EXPECT_EQ(scanned.err,
            "vq2: cannot read '" + missing +
                "': No such file or directory\n"
                "vq2 scan: 1 images: 1 VQ2 volumes (0 damaged), 0 not VQ2, "
                "0 unreadable; 0 other files skipped\n");
}

TEST(ScanCommand, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // The shard cases cover K below 1, K above N and a value with no slash. Each run must print
  // nothing on standard output, so the bad option is refused before any line for the folder comes
  // out.
  const std::vector<Case> cases = {
      {{"scan"}, "vq2 scan: HOSTPATH is needed"},
      {{"scan", "--shard", "0/3", "."},
       "vq2 scan: --shard: '0/3' is not K/N with 1 <= K <= N"},
      {{"scan", "--shard", "4/3", "."},
       "vq2 scan: --shard: '4/3' is not K/N with 1 <= K <= N"},
      {{"scan", "--shard", "2", "."},
       "vq2 scan: --shard: '2' is not K/N with 1 <= K <= N"},
      {{"scan", "--jobs", "0", "."},
       "vq2 scan: --jobs: Value 0 not in range 1 to 1024"},
      {{"scan", "--hash", "md5", "."}, "vq2 scan: --hash: md5 not in {sha256}"},
  };
  for (const Case& c : cases) {
    Vq2Result result = Vq2(c.args);
    EXPECT_EQ(result.status, 2) << c.args[1] << "\n" << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              c.first_line + "\nRun 'vq2 scan --help' for usage.\n");
  }
}

}  // namespace
}  // namespace vq2
