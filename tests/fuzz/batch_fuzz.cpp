// Harness "batch": a short vq2 batch script over a patched volume, run
// in-process as `vq2 batch IMAGE --keep-going` with the script on standard
// input, the tests' fixed services and string streams. The image is a file
// in a private temporary folder; the copies get makes go to a folder beside
// it, emptied after each input, and put records small host files made
// there. So the whole road of a command is taken: the parser and the
// command table, the session that opens, locks and mounts the image, the
// commands of cli/ (ls, find, get, put, rm, mv, mkdir, rmdir, defrag,
// startup, info) and the core's operations behind them, defrag and move
// and glob among them.
//
// Asserts, besides that nothing crashes, hangs or grows without bound: the
// image stays an image (1474560 bytes), nothing is written outside the
// private folder's own places, and a script every line of which succeeded
// leaves a volume the checker calls clean whenever it called it clean (and
// it hid nothing behind an end of list) before.
//
// Input: the seed volume u8 (seed_volumes.h), the host file's length u8
// (times 7 bytes), a count byte (1 + count % 6 lines), per line: command u8
// (modulo kCommands; bit 7 adds the command's option), two operand picks
// u8; then patches.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "run.h"
#include "vq2/layout.h"

namespace vq2::fuzz {
namespace {

namespace fs = std::filesystem;
using Image = std::vector<uint8_t>;

// The members of the seed volumes, a few that none holds, and addresses.
constexpr std::string_view kPaths[] = {
    "/",
    "/DOCS",
    "/DOCS/OLD",
    "/GAMES",
    "/README.TXT",
    "/DOCS/A.TXT",
    "/DOCS/OLD/B.BIN",
    "/GAMES/C.COM",
    "/DOCS/CAF\xC3\x89 AU LAIT",
    "/D1",
    "/D1/D2/D3",
    "/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/BOTTOM",
    "/CHAIN.BIN",
    "/END.TXT",
    "/F000",
    "/F077",
    "/NEW",
    "/NEW/SUB",
    "@9",
    "/DOCS/@14",
};
constexpr std::string_view kPatterns[] = {
    "/*",  "/DOCS/*.TXT", "/?*",        "/*/*",
    "/D?", "/[A-F]*",     "/GAMES/C.*", "/DOCS/[!A]*",
};
// Where put, mv and startup set put something.
constexpr std::string_view kTargets[] = {
    "/",           "/NEW/",      "/DOCS/",  "/DOCS/NEW.TXT",
    "/README.TXT", "/GAMES/OLD", "RENAMED", "/D1/D2/",
    "X",           "/NEW/SUB/",  "/F001",   "/A.TXT",
    "..",          "/DOCS/OLD/",
};

template <std::size_t N>
std::string Pick(const std::string_view (&table)[N], uint8_t pick) {
  return std::string(table[pick % N]);
}

// A word as the script splits it back: quoted, since names hold blanks.
std::string Quoted(std::string_view word) {
  return "'" + std::string(word) + "'";
}

// The private folder: the image, the host files to record, the copies.
struct Places {
  ScratchFolder root;
  fs::path image = root.path() / "volume.img";
  fs::path host = root.path() / "host";
  fs::path host_file = host / "small.txt";
  fs::path copies = root.path() / "copies";
};

struct Line {
  std::string text;
  bool writes;
};

// One line of the script from a command byte and two picks.
Line MakeLine(uint8_t command, uint8_t a, uint8_t b, const Places& places) {
  const bool option = (command & 0x80) != 0;
  const std::string host = Quoted(places.host_file.string());
  const std::string host_folder = Quoted(places.host.string());
  const std::string copies = Quoted(places.copies.string() + "/");
  const std::string path = Quoted(Pick(kPaths, a));
  const std::string pattern = Quoted(Pick(kPatterns, a));
  const std::string target = Quoted(Pick(kTargets, b));
  switch ((command & 0x7F) % 17) {
    case 0:
      return {"ls " + path + (option ? " --json" : ""), false};
    case 1:
      return {"ls -R " + path, false};
    case 2:
      return {"find " + pattern, false};
    case 3:
      return {"find -r " + (option ? path : pattern), false};
    case 4:
      return {"get " + (option ? pattern : path) + " " + copies, false};
    case 5:
      return {"get -r " + path + " " + copies + (option ? " --skip" : ""),
              false};
    case 6:
      return {"put " + host + " " + target + (option ? " --replace" : ""),
              true};
    case 7:
      return {"put -r " + host_folder + " " + target, true};
    case 8:
      return {"rm " + (option ? pattern : path), true};
    case 9:
      return {"rm -r " + path, true};
    case 10:
      return {"mv " + path + " " + (option ? Quoted(Pick(kPaths, b)) : target),
              true};
    case 11:
      return {
          "mkdir " + std::string(option ? "-p " : "") + Quoted(Pick(kPaths, a)),
          true};
    case 12:
      return {"rmdir " + path, true};
    case 13:
      return {option ? "defrag -n" : "defrag", !option};
    case 14:
      return {"startup set " + host + " " + target, true};
    case 15:
      return {option ? "startup info" : "startup rm", !option};
    default:
      return {"info", false};
  }
}

void PutHostFiles(const Places& places, std::size_t length) {
  fs::create_directories(places.host / "sub");
  std::vector<uint8_t> bytes(length, 'h');
  WriteHostFile(places.host_file, bytes);
  std::vector<uint8_t> inner(length / 2 + 1, 'i');
  WriteHostFile(places.host / "sub" / "inner.txt", inner);
}

// Whether the volume counts as clean for the property: the checker calls it
// so, and a new member would not bring slots behind its end of list into
// the directory.
bool CleanForChanges(Image& image) {
  if (ShowsDamage(image) || HasEntriesAfterEndOfList(image)) return false;
  return IsClean(CheckImage(image, kKivoProfile));
}

}  // namespace
}  // namespace vq2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vq2;
  using namespace vq2::fuzz;
  InputReader in(std::span<const uint8_t>(data, size));
  uint8_t seed_volume = in.U8();
  std::size_t host_length = std::size_t{in.U8()} * 7;
  static Places places;
  std::string script;
  bool writes = false;
  for (int n = 1 + in.U8() % 6; n > 0; --n) {
    uint8_t command = in.U8();
    uint8_t a = in.U8();
    uint8_t b = in.U8();
    Line line = MakeLine(command, a, b, places);
    script += line.text + "\n";
    writes = writes || line.writes;
  }
  static ReusedImage reused;
  Image& image = reused.Load(seed_volume, in.Rest());
  // Only the checker's verdict before a script that writes is of use.
  bool clean_before = writes && CleanForChanges(image);

  places.root.Empty();
  fs::create_directories(places.copies);
  PutHostFiles(places, host_length);
  WriteHostFile(places.image, image);

  FixedServices fixed;
  std::vector<std::string> words{"vq2", "batch", places.image.string(),
                                 "--keep-going"};
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  std::istringstream script_in(script);
  std::ostringstream out;
  std::ostringstream err;
  int status = cli::Run(static_cast<int>(argv.size()), argv.data(),
                        {{script_in, out, err}, fixed.services()});

  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(places.root.path())) {
    found.insert(entry.path().filename().string());
  }
  VQ2_FUZZ_EXPECT(
      found == std::set<std::string>({"volume.img", "host", "copies"}),
      "the batch wrote beside its places:\n" + script);
  static Image after;
  after = ReadHostFile(places.image);
  VQ2_FUZZ_EXPECT(after.size() == kImageSize, "the image has " +
                                                  std::to_string(after.size()) +
                                                  " bytes after:\n" + script);
  if (status == 0 && clean_before) {
    CheckReport report = CheckImage(after, kKivoProfile);
    VQ2_FUZZ_EXPECT(IsClean(report), "a script that succeeded left findings " +
                                         DescribeFindings(report.findings) +
                                         ":\n" + script);
  }
  return 0;
}
