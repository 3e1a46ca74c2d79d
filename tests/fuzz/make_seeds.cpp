// Makes the seed corpus of every harness: for an image harness, the byte of
// a seed volume (seed_volumes.h) and the header its harness reads, checking
// on the way that the checker calls each volume what it is meant to be.
//
//   vq2_fuzz_make_seeds DIR           writes DIR/<harness>/<seed>
//   vq2_fuzz_make_seeds --check DIR   fails unless DIR holds exactly those
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "seed_volumes.h"

namespace vq2::fuzz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Ends the run through an exception that main catches, prints and turns into exit code 1.
// MakeSeeds finishes before Write or Compare starts, so a volume that fails its check leaves the
// folder untouched.
[[noreturn]] void Stop(const std::string& what) {
  throw std::runtime_error(what);
}

// --- The seeds
// ------------------------------------------------------------------

using Seeds = std::map<std::string, Bytes>;  // "<harness>/<seed>"

Bytes Header(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }
Bytes Text(const std::string& text) {
  // The braces make a single element holding the length; parentheses would make that many zero
  // bytes. The length must fit in one byte, so a text may have at most 255 characters.
  Bytes bytes{static_cast<uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One operation of the change harness: kind, pick, parameter, name.
Bytes Op(uint8_t kind, uint8_t pick, uint16_t parameter,
         const std::string& name = "") {
  // The parameter goes low byte first: 900 is 0x0384 and becomes 0x84, 0x03. The name's length
  // byte is there even for an empty name, so the shortest operation takes five bytes.
  return Join({Header({kind, pick, static_cast<uint8_t>(parameter),
                       static_cast<uint8_t>(parameter >> 8)}),
               Text(name)});
}
// The operations' numbers, as the change harness reads them.
enum : uint8_t {
  // The values count up from 0 to 8 in this order, so an entry put in the middle would change the
  // meaning of every seed that uses a later one.
  kMkdir = 0,
  kRmdir,
  kRecord,
  kReplace,
  kDelete,
  kRename,
  kSaveStartup,
  kDeleteStartup,
  kCd
};
// These two are bits or-ed into the kind byte. The operation numbers stay within the low four
// bits, so both parts can be told apart: kRecord | kLarge is 0x12 and kRmdir | kRawAddress is
// 0x81.
constexpr uint8_t kLarge = 0x10;
constexpr uint8_t kRawAddress = 0x80;

Bytes ChangeHeader(uint8_t flags, uint16_t fail_at, std::vector<Bytes> ops) {
  // The count is stored less one, so the list must hold at least one operation; an empty one would
  // wrap to 255.
  Bytes header{flags, static_cast<uint8_t>(fail_at),
               static_cast<uint8_t>(fail_at >> 8),
               static_cast<uint8_t>(ops.size() - 1)};
  for (const Bytes& op : ops) header.insert(header.end(), op.begin(), op.end());
  return header;
}

// Builds the whole corpus in memory. Assigning through seeds[...] replaces an earlier entry of the
// same name silently, so names must stay distinct. Compare expects the same bytes on each run, so
// nothing here may depend on time or chance.
Seeds MakeSeeds() {
  Seeds seeds;
  const std::vector<SeedVolume>& volumes = SeedVolumes();
  // The index becomes the first byte of the volume's seeds, so reordering the volumes changes
  // those seeds and the corpus has to be written again.
  for (std::size_t index = 0; index < volumes.size(); ++index) {
    const SeedVolume& volume = volumes[index];
    Bytes image = SeedImage(static_cast<uint8_t>(index));
    CheckReport report = CheckImage(image, kKivoProfile);
    // Stops on a mismatch either way: a sound volume with findings, or a damaged one that the
    // checker finds nothing wrong with.
    if (IsClean(report) != volume.clean) {
      Stop(volume.name +
           (volume.clean ? " does not check clean: " : " checks clean: ") +
           DescribeFindings(report.findings));
    }
    // The volume's byte, then the harness's header, and no patches.
    auto patched = [&](Bytes header) {
      // The volume byte goes before the harness's own header: {4, 2, 0} for the volume at index 3
      // becomes 3, 4, 2, 0.
      header.insert(header.begin(), static_cast<uint8_t>(index));
      return header;
    };
    const std::string& v = volume.name;
    seeds["read/" + v] = patched(Join({Header({0, 0, 0}), Text("*")}));
    seeds["check/" + v + "-y"] = patched(Header({0, 0, 0}));
    if (!volume.clean) {
      // Damaged: repaired safely only, repaired with a fault at the second
      // write, and changed.
      seeds["check/" + v + "-p"] = patched(Header({1, 0, 0}));
      seeds["check/" + v + "-y-fault-2"] = patched(Header({4, 2, 0}));
      seeds["change/" + v] =
          patched(ChangeHeader(0, 0,
                               {Op(kMkdir, 1, 0, "NEW"), Op(kDelete, 1, 0),
                                Op(kRmdir, 2, 0), Op(kReplace, 0, 100)}));
      continue;
    }
    // Every operation on each sound volume.
    seeds["change/" + v + "-mkdir-record"] = patched(ChangeHeader(
        0, 0, {Op(kMkdir, 1, 0, "NEW"), Op(kRecord, 2, 900, "NEW.TXT")}));
    seeds["change/" + v + "-replace-delete"] =
        patched(ChangeHeader(0, 0, {Op(kReplace, 1, 300), Op(kDelete, 2, 0)}));
    seeds["change/" + v + "-rename-rmdir"] = patched(
        ChangeHeader(0, 0, {Op(kRename, 0, 0, "RENAMED"), Op(kRmdir, 3, 0)}));
    seeds["change/" + v + "-startup"] = patched(ChangeHeader(
        1, 0,
        {Op(kDeleteStartup, 0, 0), Op(kSaveStartup, 0, 700, "BOOT.COM"),
         Op(kCd, 1, 0), Op(kRmdir, 1, 0)}));
  }

  // The read paths under failing reads and the other profile.
  auto on_tree = [](Bytes header) {
    // Looked up by name, so these seeds keep to the same volume when its index changes.
    header.insert(header.begin(), SeedVolumeIndex("tree"));
    return header;
  };
  seeds["read/tree-disk-kivo"] = on_tree(Join({Header({1, 0, 0}), Text("*")}));
  seeds["read/tree-fail-read-9"] =
      on_tree(Join({Header({0, 9, 0}), Text("A*")}));
  // Flag value 2 sets bit 1, with which the read harness fails the 40th read and all later ones;
  // the seed above, with flags 0, asks for the 9th alone.
  seeds["read/tree-fail-reads-from-40"] =
      on_tree(Join({Header({2, 40, 0}), Text("?.T*")}));
  // A hex escape takes in every hex digit that follows it, and the star ends this one after C9. A
  // letter from A to F in its place would be read as part of the number.
  seeds["read/tree-pattern"] =
      on_tree(Join({Header({0, 0, 0}), Text("CAF\xC9*")}));

  // Changes that meet a fault at the n-th transfer, and aimed at sectors.
  for (uint16_t n : {3, 6, 9, 12}) {
    std::string at = std::to_string(n);
    seeds["change/tree-mkdir-fault-" + at] =
        on_tree(ChangeHeader(0, n, {Op(kMkdir, 0, 0, "F")}));
    seeds["change/tree-record-fault-" + at] =
        on_tree(ChangeHeader(0, n, {Op(kRecord, 1, 1500, "F")}));
    seeds["change/tree-delete-fault-" + at] =
        on_tree(ChangeHeader(0, n, {Op(kDelete, 1, 0)}));
    seeds["change/tree-rmdir-fault-" + at] =
        on_tree(ChangeHeader(2, n, {Op(kRmdir, 2, 0)}));
  }
  seeds["change/tree-raw-sectors"] = on_tree(ChangeHeader(
      1, 0,
      {Op(kRmdir | kRawAddress, 0, 8), Op(kDelete | kRawAddress, 0, 0),
       Op(kRename | kRawAddress, 0, 10, "X"),
       Op(kRecord | kLarge, 0, 60000, "BIG")}));

  // The formatter: a fault at each phase's writes, names of every length.
  auto format = [&](const std::string& name, uint8_t flags, uint16_t fail_at,
                    const std::string& os, const std::string& volume) {
    // Neither patched nor on_tree is used here, so these seeds begin with the flags and carry no
    // volume byte.
    seeds["format/" + name] =
        Join({Header({flags, static_cast<uint8_t>(fail_at),
                      static_cast<uint8_t>(fail_at >> 8)}),
              Text(os), Text(volume)});
  };
  format("plain", 0, 0, "", "");
  format("names", 0, 0, "CORVANE OS", "MY DISK");
  format("long-names", 2, 0, std::string(20, 'O'), std::string(70, 'V'));
  // The explicit length of 5 keeps the characters after the zero byte; without it the string would
  // end at "AB".
  format("zero-in-name", 0, 0, std::string("AB\0CD", 5), "V\0");
  format("template-names", 6, 0, "IGNORED", "IGNORED");
  for (uint16_t n : {1, 2, 3, 4, 5, 6, 100, 2875}) {
    // Odd n runs with flags 0 and even n with flags 3, so the faults are spread over two settings.
    // The last, 2875, needs both bytes of fail_at: 0x3B, 0x0B.
    format("fail-" + std::to_string(n), n % 2 ? 0 : 3, n, "OS", "VOL");
  }

  // Scripts of vq2 batch: volume, host file length / 7, lines - 1, then
  // command, pick, pick per line (bit 7 of the command: its option).
  auto batch = [&](const std::string& name, const std::string& volume,
                   uint8_t host_length, std::vector<Bytes> lines) {
    // The host length is stored divided by 7 so that one byte reaches further: 200 stands for 1400
    // bytes. Each line is exactly three bytes and has no length of its own.
    Bytes bytes{SeedVolumeIndex(volume), host_length,
                static_cast<uint8_t>(lines.size() - 1)};
    for (const Bytes& line : lines) {
      bytes.insert(bytes.end(), line.begin(), line.end());
    }
    seeds["batch/" + name] = bytes;
  };
  // A numbering apart from the change harness's: kMkdirLine is 11 here, while kMkdir is 0 there.
  // The order fixes the values, up to kInfo at 16.
  enum : uint8_t {
    kLs = 0,
    kLsR,
    kFind,
    kFindR,
    kGet,
    kGetR,
    kPut,
    kPutR,
    kRm,
    kRmR,
    kMv,
    kMkdirLine,
    kRmdirLine,
    kDefrag,
    kStartupSet,
    kStartupRm,
    kInfo
  };
  constexpr uint8_t kOption = 0x80;
  batch("tree-read", "tree", 10,
        {{kLsR, 0, 0}, {kFindR, 1, 0}, {kGetR, 0, 0}, {kInfo, 0, 0}});
  batch("tree-put-mv", "tree", 40,
        {{kPut, 0, 1},
         {kMkdirLine, 16, 0},
         {kPut, 0, 1},
         {kMv, 5, 1},
         {kLsR, 0, 0}});
  batch("tree-rm-defrag", "tree", 0,
        {{kRm, 4, 0}, {kRmR, 1, 0}, {kDefrag, 0, 0}, {kLsR, 0, 0}});
  batch("tree-replace", "tree", 200,
        {{kPut | kOption, 0, 4}, {kGet, 4, 0}, {kPutR, 0, 1}});
  batch("startup", "startup", 100,
        {{kStartupRm, 0, 0},
         {kStartupSet, 0, 0},
         {kStartupRm | kOption, 0, 0},
         {kDefrag, 0, 0}});
  batch("deep", "deep", 3,
        {{kMkdirLine | kOption, 17, 0},
         {kRmdirLine, 10, 0},
         {kGet, 11, 0},
         {kMv, 9, 7},
         {kRmR, 9, 0}});
  batch("full-root", "full-root", 5,
        {{kPut, 0, 0}, {kRm | kOption, 5, 0}, {kFind, 0, 0}, {kDefrag, 0, 0}});
  batch("chains", "root-chain", 9,
        {{kGet, 13, 0},
         {kPut, 0, 0},
         {kDefrag | kOption, 0, 0},
         {kDefrag, 0, 0}});
  batch("file-chain", "file-chain", 9,
        {{kGet, 12, 0}, {kMv, 12, 6}, {kRm, 12, 0}, {kDefrag, 0, 0}});
  batch("damaged", "dir-loop", 9,
        {{kLsR, 0, 0}, {kRmR, 1, 0}, {kDefrag, 0, 0}, {kGetR, 0, 0}});
  batch("huge-counts", "huge-counts", 9,
        {{kGet, 5, 0}, {kRm, 5, 0}, {kDefrag, 0, 0}});

  // The text and path functions.
  auto names = [&](const std::string& name, const std::string& a,
                   const std::string& b) {
    // Only the first text's length is stored, and the second runs to the end of the input. For
    // "path" the byte is 15, and the harness splits after "/DOCS/OLD/B.BIN".
    Bytes bytes{static_cast<uint8_t>(a.size())};
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    seeds["names/" + name] = bytes;
  };
  names("path", "/DOCS/OLD/B.BIN", "/GAMES");
  names("relative", "  DOCS/A*.TXT ", "/DOCS/");
  names("pattern", "A*B?C*", "AXXBYC");
  // The same word in both encodings: byte 0xC9 in Windows-1252 is 0xC3, 0x89 in UTF-8.
  names("latin1", "CAF\xC9", "CAF\xC3\x89");
  // The second text fails at its second byte: 0xC3 opens a two-byte sequence that 0x28 does not
  // continue, so the harness's model refuses it all, although a well-formed euro sign follows.
  names("bad-utf8", "\xFF\xFE", "\xC3\x28\xE2\x82\xAC");
  names("long-path", "/" + std::string(600, 'x') + "/y", std::string(300, 'z'));
  names("forbidden", "A:B\\C", "?*");
  return seeds;
}

int Write(const fs::path& folder, const Seeds& seeds) {
  // Deletes nothing, so a file left from a seed that is no longer made stays in the folder until
  // it is removed by hand, and Compare reports it.
  for (const auto& [name, bytes] : seeds) {
    fs::path path = folder / name;
    fs::create_directories(path.parent_path());
    WriteHostFile(path, bytes);
  }
  std::printf("%zu seeds written to %s\n", seeds.size(),
              folder.string().c_str());
  return 0;
}

int Compare(const fs::path& folder, const Seeds& seeds) {
  int differences = 0;
  std::size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++found;
    // The generic form has forward slashes on every platform, as the keys of the map do.
    std::string name = fs::relative(entry.path(), folder).generic_string();
    auto seed = seeds.find(name);
    if (seed == seeds.end()) {
      std::fprintf(stderr, "%s: not a seed the generator makes\n",
                   name.c_str());
      ++differences;
    } else if (ReadHostFile(entry.path()) != seed->second) {
      std::fprintf(stderr, "%s: differs from what the generator makes\n",
                   name.c_str());
      ++differences;
    }
  }
  // The loop sees only files that exist, so a missing seed shows in the count alone. With one seed
  // missing and one stray file the counts agree, and differences catches it.
  if (found != seeds.size() || differences != 0) {
    std::fprintf(stderr,
                 "%zu files where %zu seeds are made; rerun "
                 "vq2_fuzz_make_seeds %s\n",
                 found, seeds.size(), folder.string().c_str());
    return 1;
  }
  std::printf("%zu seeds as the generator makes them\n", seeds.size());
  return 0;
}

}  // namespace
}  // namespace vq2::fuzz

int main(int argc, char** argv) {
  using namespace vq2::fuzz;
  // Also covers filesystem errors, such as a folder that Compare cannot open.
  try {
    // Exit codes: 0 when the seeds are written or match, 1 for a difference or an exception, 2 for
    // wrong usage.
    if (argc == 3 && std::string(argv[1]) == "--check") {
      return Compare(argv[2], MakeSeeds());
    }
    if (argc == 2) return Write(argv[1], MakeSeeds());
    std::fprintf(stderr, "usage: vq2_fuzz_make_seeds [--check] DIR\n");
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vq2_fuzz_make_seeds: %s\n", error.what());
    return 1;
  }
}
