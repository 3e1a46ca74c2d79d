// Makes the seed corpus of every harness: volumes built by the core's own
// operations (directories, files, the startup file), a full directory, long
// continuation chains, a deep tree, and damaged variants of them, each
// stored as the patches that turn a fresh volume into it, behind the
// header its harness reads.
//
//   vq2_fuzz_make_seeds DIR           writes DIR/<harness>/<seed>
//   vq2_fuzz_make_seeds --check DIR   fails unless DIR holds exactly those
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/startup.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::fuzz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Ends the whole run: main catches the exception, prints what and returns 1. Seeds are all made in
// memory before the first file is written, so a stop in a builder leaves the seed folder
// untouched.
[[noreturn]] void Stop(const std::string& what) {
  throw std::runtime_error(what);
}

// Host bytes that compress well as patches: a first line naming the file,
// then one letter.
Bytes Content(const std::string& name, std::size_t size) {
  // The fill letter comes from the name's length: README.TXT has 10 characters, so 'a' + 10 gives
  // 'k'. Its 40 bytes are a 26-byte first line and 14 times 'k'.
  Bytes bytes(size, static_cast<uint8_t>('a' + name.size() % 26));
  std::string line = name + " holds " + std::to_string(size) + " bytes\n";
  // The line is cut at size, so a file of 3 bytes gets its name's first three letters and one of 0
  // bytes gets nothing.
  std::copy_n(line.begin(), std::min(line.size(), size), bytes.begin());
  return bytes;
}

// A volume built in memory with the core's operations; sectors may then be
// changed by hand.
class Builder {
 public:
  // The device gets no DirtySectors and no FailAt, and no operation is started on it, so no fault
  // is injected and no read budget applies while a volume is built.
  Builder()
      : image_(FreshImage()),
        device_(image_),
        volume_(device_, kKivoProfile, fixed_.services()) {
    if (!volume_.Mount().ok()) Stop("mounting a fresh volume");
  }

  // Returns the address of the new directory's descriptor. The hand edits below take its first
  // data sector to be the next one, address + 1.
  uint32_t Directory(const std::string& parent, const std::string& name) {
    Result<uint32_t> made = MakeDirectory(volume_, Parent(parent), name);
    if (!made.ok()) Stop("mkdir " + name);
    return made.value;
  }

  uint32_t File(const std::string& parent, const std::string& name,
                std::size_t size) {
    // The fields are filled by position: byte source, size, name, parent directory, file codes of
    // the profile. Host and the size field get the same size, so the announced length and the
    // bytes delivered agree.
    RecordRequest request{Host(name, size), static_cast<uint32_t>(size), name,
                          Parent(parent), kKivoProfile.file};
    Result<uint32_t> recorded = RecordFile(volume_, request);
    if (!recorded.ok()) Stop("record " + name);
    return recorded.value;
  }

  uint32_t Startup(const std::string& name, std::size_t size) {
    Result<uint32_t> saved = SaveStartupFile(volume_, Host(name, size),
                                             static_cast<uint32_t>(size), name);
    if (!saved.ok()) Stop("startup " + name);
    return saved.value;
  }

  // A view into image_, not a copy: writes through it change the volume behind volume_'s back. The
  // volumes below therefore make such edits after the builder's last core operation. n is not
  // checked and must be below 2880.
  SectorBytes Sector(uint32_t n) {
    return SectorBytes(image_.data() + std::size_t{n} * kSectorSize,
                       kSectorSize);
  }
  // The DAT holds one byte for each sector, so the code of sector n is byte n counted from the
  // DAT's start, even where that lies in a later DAT sector: sector 600 is byte 88 of the second.
  uint8_t& Dat(uint32_t sector) {
    return image_[kNewDatAddress * kSectorSize + sector];
  }
  // Marks sectors used in the DAT and brings the MAT's counters in line, as
  // a commit would.
  void MarkUsed(uint32_t first, uint32_t count, uint8_t code) {
    // Overwrites whatever code was there, without asking whether the sector was free; the caller
    // picks a range that nothing else uses.
    for (uint32_t s = first; s < first + count; ++s) Dat(s) = code;
    uint32_t free_count = 0;
    uint32_t first_free = 0;
    // Counts the whole DAT again instead of subtracting count, so the totals hold even if some of
    // the sectors were already in use. With no free sector left, both values written are 0.
    for (uint32_t s = 0; s < kVolumeSectors; ++s) {
      if (Dat(s) != dat::kFree) continue;
      if (free_count++ == 0) first_free = s;
    }
    WriteU32(Sector(kNewMatAddress), mat::kFreeSectorCount, free_count);
    WriteU32(Sector(kNewMatAddress), mat::kFirstFreeSector, first_free);
  }

  Bytes& image() { return image_; }
  // Compares with the fresh image at the time of the call, so a builder can give one volume, be
  // changed further and give a second, as the root chain and its loop do.
  Bytes Patches() const { return DiffPatches(FreshImage(), image_); }

 private:
  // Resolves the path anew at each call, so a parent has to be made before its members and a
  // directory made a moment ago is found.
  DirectoryRef Parent(const std::string& path) {
    std::optional<DirectoryRef> ref = ResolveDirectoryRef(volume_, path);
    if (!ref) Stop("no directory " + path);
    return *ref;
  }
  // The lambda owns the bytes, so the source stays valid after this function returns and does not
  // depend on the name passed in.
  static HostBytesSource Host(const std::string& name, std::size_t size) {
    return [bytes = Content(name, size)] {
      return HostFileBytes{bytes, 0, false};
    };
  }

  // The order of these members matters: they are constructed from top to bottom, device_ keeps a
  // reference to image_, and volume_ is given device_ and the services of fixed_. Destruction runs
  // the other way round, so volume_ goes first.
  FixedServices fixed_;
  Bytes image_;
  FaultyDevice device_;
  Volume volume_;
};

// A continuation descriptor of a directory: signature, format 0, sector
// size 512, its own address, the next one, one data sector, and the serial
// of the directory it continues; its data sector all deleted entries.
void PutContinuation(Builder& b, uint32_t at, uint32_t next, uint32_t serial,
                     const char* signature) {
  // Clears and fills the descriptor's head; bytes from 32 on keep what the image had, apart from
  // fields set below. Sectors at and at + 1 are both overwritten, and the DAT is left alone: the
  // caller marks them with MarkUsed.
  SectorBytes d = b.Sector(at);
  std::fill(d.begin(), d.begin() + 32, uint8_t{0});
  std::copy_n(signature, 3, d.begin());
  WriteU16(d, desc::kSectorSize, kSectorSize);
  WriteU32(d, desc::kSelfAddress, at);
  WriteU32(d, desc::kNextDescriptor, next);
  WriteU32(d, desc::kDataSectorCount, 1);
  WriteU32(d, desc::kSerial, serial);
  SectorBytes data = b.Sector(at + 1);
  // Slots of 0xFF are skipped, whereas a 0 slot would end the list and keep a walk from reaching
  // the next continuation. For a file the caller replaces this fill with content.
  std::fill(data.begin(), data.end(), uint8_t{0xFF});
}

constexpr uint32_t kRoot = kNewRdtAddress;
constexpr uint32_t kRootData = kNewRootDataAddress;

// Read from the volume because a directory's continuations have to carry the serial of the
// directory they continue. FixedRandom makes it the same in each run, so the seeds come out the
// same too.
uint32_t RootSerial(Builder& b) {
  return ReadU32(b.Sector(kRoot), desc::kSerial);
}

// --- The volumes
// ---------------------------------------------------------------

struct Tree {
  // Addresses of the descriptors, as the core returned them; the damages below use them to aim at
  // a descriptor, or with + 1 at its first data sector.
  uint32_t docs, old, games, readme, a_txt, b_bin, c_com, cafe;
};

// DOCS comes before OLD because OLD's parent must resolve. Sizes cover an empty file, a part of a
// sector, exactly one sector (512) and two (700). A change of order or size changes the seeds, and
// --check then fails until they are written again.
Tree BuildTree(Builder& b) {
  Tree t{};
  t.docs = b.Directory("/", "DOCS");
  t.games = b.Directory("/", "GAMES");
  t.old = b.Directory("/DOCS", "OLD");
  t.readme = b.File("/", "README.TXT", 40);
  t.a_txt = b.File("/DOCS", "A.TXT", 700);
  t.b_bin = b.File("/DOCS/OLD", "B.BIN", 0);
  t.c_com = b.File("/GAMES", "C.COM", 512);
  t.cafe = b.File("/DOCS", "CAF\xC9 AU LAIT", 3);
  return t;
}

// A volume with the verdict expected of it; MakeSeeds stops when the checker disagrees, so a seed
// cannot drift from what its name claims.
struct SeedVolume {
  std::string name;
  Bytes patches;
  bool clean;  // what the checker must call it
};

std::vector<SeedVolume> Volumes() {
  std::vector<SeedVolume> volumes;
  auto add = [&](const std::string& name, Builder& b, bool clean) {
    volumes.push_back({name, b.Patches(), clean});
  };
  auto add_patches = [&](const std::string& name, Bytes patches, bool clean) {
    volumes.push_back({name, std::move(patches), clean});
  };

  add_patches("empty", {}, true);
  {
    Builder b;
    BuildTree(b);
    add("tree", b, true);
  }
  {
    Builder b;
    BuildTree(b);
    b.Startup("HELLO.COM", 300);
    add("startup", b, true);
  }
  {
    // A deep tree: /D1/D2/.../D10, a file at the bottom.
    Builder b;
    std::string path = "/";
    for (int depth = 1; depth <= 10; ++depth) {
      std::string name = "D" + std::to_string(depth);
      b.Directory(path, name);
      // The root is special because it already ends in a slash: "/" becomes "/D1", then "/D1/D2",
      // and not "//D1".
      path = path == "/" ? "/" + name : path + "/" + name;
    }
    b.File(path, "BOTTOM", 10);
    add("deep", b, true);
  }
  {
    // A root of 128 members, no slot free: the first file made by the core,
    // the others copies of its FDT under their own addresses and names.
    Builder b;
    // Made by the core so that its FDT and slot 0 are genuine. Its 127 copies take the sectors
    // first + 1 to first + 127, and slot i names sector first + i.
    uint32_t first = b.File("/", "F000", 0);
    constexpr uint32_t kMembers = dir::kSlotsPerSector;
    for (uint32_t i = 1; i < kMembers; ++i) {
      WriteSlot(b.Sector(kRootData), i, first + i);
    }
    b.MarkUsed(first + 1, kMembers - 1, kKivoProfile.file.descriptor);
    // Taken before the copies exist: the image has their slots and DAT codes but not their FDTs.
    // The records appended below add those, and they run after the diff has put F000 in place,
    // which the clone needs as its source.
    Bytes patches = b.Patches();
    // Low byte first, as InputReader::U16 reads it.
    auto put16 = [&](uint32_t v) {
      patches.push_back(static_cast<uint8_t>(v));
      patches.push_back(static_cast<uint8_t>(v >> 8));
    };
    // One clone record, from first to first + 1 with n = 127, stands for 127 sectors. Each copy
    // gets its own address but still the name F000.
    patches.push_back(static_cast<uint8_t>(PatchOp::kClone));
    put16(first);
    put16(first + 1);
    patches.push_back(static_cast<uint8_t>(kMembers - 1));
    for (uint32_t i = 1; i < kMembers; ++i) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%03u", i);
      patches.push_back(static_cast<uint8_t>(PatchOp::kBytes));
      put16(first + i);
      // Skips the name's first letter, so the three digits turn F000 into F001 up to F127. These
      // records must follow the clone, which would overwrite them.
      put16(desc::kName + 1);
      patches.push_back(3);
      patches.insert(patches.end(), digits, digits + 3);
    }
    add_patches("full-root", patches, true);
  }
  {
    // The root's data sector all deleted entries, then 24 continuations
    // (alternately "DDT" and "RDT"), the last listing the only file.
    Builder b;
    // Its address is kept because the fill below wipes the slot that lists it; the last link lists
    // the file again.
    uint32_t file = b.File("/", "END.TXT", 20);
    uint32_t serial = RootSerial(b);
    SectorBytes root_data = b.Sector(kRootData);
    std::fill(root_data.begin(), root_data.end(), uint8_t{0xFF});
    constexpr uint32_t kFirst = 200;
    constexpr uint32_t kLinks = 24;
    WriteU32(b.Sector(kRoot), desc::kNextDescriptor, kFirst);
    for (uint32_t i = 0; i < kLinks; ++i) {
      // Each link takes two sectors, descriptor and data: 200 and 201, 202 and 203, up to 246 and
      // 247. The last one gets 0 as its next address, which ends the chain.
      uint32_t at = kFirst + 2 * i;
      uint32_t next = i + 1 < kLinks ? at + 2 : 0;
      PutContinuation(b, at, next, serial, i % 2 ? desc::kRdt : desc::kDdt);
    }
    SectorBytes last = b.Sector(kFirst + 2 * (kLinks - 1) + 1);
    // Zeros instead of deleted entries: slot 0 names the file and the 0 in slot 1 ends the list.
    std::fill(last.begin(), last.end(), uint8_t{0});
    WriteSlot(last, 0, file);
    b.MarkUsed(kFirst, 2 * kLinks, kKivoProfile.directory.data);
    add("root-chain", b, true);

    // The same chain looping back to its start.
    WriteU32(b.Sector(kFirst + 2 * (kLinks - 1)), desc::kNextDescriptor,
             kFirst);
    // The 0 slots have to go as well: an end of list here would stop a walk before it followed the
    // link back. END.TXT loses its slot by this, while its sectors stay marked used.
    SectorBytes data = b.Sector(kFirst + 2 * (kLinks - 1) + 1);
    std::fill(data.begin(), data.end(), uint8_t{0xFF});
    add("root-chain-loop", b, false);
  }
  {
    // A file continued by eight more FDTs, one data sector each.
    Builder b;
    // 512 bytes give the first FDT exactly one data sector. The eight links take sectors 300 to
    // 315, and each next address is two further on until the last, which is 0.
    uint32_t file = b.File("/", "CHAIN.BIN", 512);
    constexpr uint32_t kFirst = 300;
    constexpr uint32_t kLinks = 8;
    WriteU32(b.Sector(file), desc::kNextDescriptor, kFirst);
    for (uint32_t i = 0; i < kLinks; ++i) {
      uint32_t at = kFirst + 2 * i;
      // The serial is 0 here, unlike in the root chain, since these descriptors continue a file
      // and not a directory.
      PutContinuation(b, at, i + 1 < kLinks ? at + 2 : 0, 0, desc::kFdt);
      SectorBytes data = b.Sector(at + 1);
      std::fill(data.begin(), data.end(), uint8_t{'c'});
    }
    b.MarkUsed(kFirst, 2 * kLinks, kKivoProfile.file.data);
    add("file-chain", b, true);
  }

  // Damaged variants of the tree, one fault each.
  struct Damage {
    // Each entry starts from a new tree and changes it by hand, so faults do not add up. Where
    // checks_clean is left out, the checker must find an error, or MakeSeeds stops.
    const char* name;
    std::function<void(Builder&, const Tree&)> apply;
    bool checks_clean = false;  // damage the check does not look for
  };
  const Damage kDamages[] = {
      {"self-listing",  // a directory listing itself
       [](Builder& b, const Tree& t) {
         // Slot 1 is the one behind GAMES' single member C.COM, so the file stays listed and the
         // walk comes to the directory itself next.
         WriteSlot(b.Sector(t.games + 1), 1, t.games);
       }},
      {"dir-loop",  // /DOCS/OLD lists /DOCS
       [](Builder& b, const Tree& t) {
         // DOCS lists OLD and OLD lists DOCS, so the circle spans two directories and comparing a
         // slot with its own directory does not reveal it.
         WriteSlot(b.Sector(t.old + 1), 1, t.docs);
       }},
      {"entry-past-end",
       [](Builder& b, const Tree&) {
         // 0x00010000 is 65536, while the last sector of the volume is 2879.
         WriteSlot(b.Sector(kRootData), 1, 0x00010000);
       }},
      {"huge-counts",  // a file claiming every sector and four gigabytes
       [](Builder& b, const Tree& t) {
         // Counts this large wrap in 32-bit sums: an address plus 0xFFFFFFFF is the address less
         // 1, and 0xFFFFFFF0 + 16 is 0. A bound tested on such a sum would pass.
         WriteU32(b.Sector(t.a_txt), desc::kDataSectorCount, 0xFFFFFFFF);
         WriteU32(b.Sector(t.a_txt), desc::kFileSize, 0xFFFFFFFF);
         WriteU32(b.Sector(t.docs), desc::kDataSectorCount, 0xFFFFFFF0);
       }},
      {"mat-past-end",
       [](Builder& b, const Tree&) {
         WriteU32(b.Sector(0), boot::kMatAddress, 5000);
       }},
      {"dat-count-7",
       [](Builder& b, const Tree&) {
         // One more than the six sectors the DAT takes.
         WriteU32(b.Sector(kNewMatAddress), mat::kDatSectorCount, 7);
       }},
      {"rdt-count-big",
       [](Builder& b, const Tree&) {
         // A run of 2879 sectors fits no volume of 2880 once it starts behind the boot sector and
         // the root's own descriptor.
         WriteU32(b.Sector(kRoot), desc::kDataSectorCount, 2879);
       }},
      {"junk-after-end",  // slots behind the end of list
       [](Builder& b, const Tree& t) {
         // The root's three members fill slots 0 to 2, so the list ends at slot 3. Walks would
         // come to slots 6 and 7 once new members had filled 3, 4 and 5; until then the checker
         // does not see them, hence the true below.
         WriteSlot(b.Sector(kRootData), 5, 0);
         WriteSlot(b.Sector(kRootData), 6, t.b_bin);
         WriteSlot(b.Sector(kRootData), 7, 2000);
       },
       true},
      {"shared-file",  // two directories list one file
       [](Builder& b, const Tree& t) {
         WriteSlot(b.Sector(t.games + 1), 1, t.a_txt);
       }},
      {"startup-bad",  // the startup pointer names a directory
       [](Builder& b, const Tree& t) {
         // The address lies in the volume and holds a valid descriptor, but of a directory where a
         // file is wanted.
         WriteU32(b.Sector(0), boot::kStartupFdtAddress, t.games);
       }},
      {"odd-names",
       [](Builder& b, const Tree& t) {
         SetDescriptorName(b.Sector(t.readme), "..");
         SetDescriptorName(b.Sector(t.c_com), "A/B");
         SetDescriptorName(b.Sector(t.games), " SP ");
         // The literal is split because C is a hexadecimal digit: written in one piece, the escape
         // would be read as \x01C, one character with the value 28, followed by "TL".
         SetDescriptorName(b.Sector(t.b_bin),
                           "\x01"
                           "CTL*?");
       },
       true},       // notes only
      {"run-free",  // the DAT calls a file's sectors free
       [](Builder& b, const Tree& t) {
         // A.TXT has 700 bytes and so two data sectors, right behind its FDT. The MAT's free count
         // is not adjusted and no longer matches the DAT either.
         b.Dat(t.a_txt + 1) = dat::kFree;
         b.Dat(t.a_txt + 2) = dat::kFree;
       }},
      {"wrong-parent",
       [](Builder& b, const Tree& t) {
         // C.COM stays listed in GAMES while its FDT names DOCS as the parent.
         WriteU32(b.Sector(t.c_com), desc::kParentAddress, t.docs);
       }},
      {"deleted-listed",  // a listed file whose FDT says deleted
       [](Builder& b, const Tree& t) {
         b.Sector(t.readme)[desc::kSignature + 2] = desc::kDeletedMark;
       }},
      {"leak-and-counts",
       [](Builder& b, const Tree&) {
         b.Dat(2000) = 0xF0;
         WriteU32(b.Sector(kNewMatAddress), mat::kFreeSectorCount, 17);
         WriteU32(b.Sector(kNewMatAddress), mat::kFirstFreeSector, 2500);
       }},
      {"boot-signature",
       [](Builder& b, const Tree&) { b.Sector(0)[boot::kSignature] = 0; }},
  };
  for (const Damage& damage : kDamages) {
    Builder b;
    Tree tree = BuildTree(b);
    damage.apply(b, tree);
    add(damage.name, b, damage.checks_clean);
  }
  return volumes;
}

// --- The seeds
// ------------------------------------------------------------------

using Seeds = std::map<std::string, Bytes>;  // "<harness>/<seed>"

Bytes Header(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }
// The form InputReader::Text reads back. The length must fit one byte, and the reader takes it
// modulo max + 1 instead of cutting it: with a max of 10, a length of 13 is read as 2 and the
// other 11 bytes go to the next field.
Bytes Text(const std::string& text) {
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
  // The parameter goes low byte first: 900 is 0x0384, stored as 84 03. An operation without a name
  // still ends in a length byte of 0, so it takes five bytes.
  return Join({Header({kind, pick, static_cast<uint8_t>(parameter),
                       static_cast<uint8_t>(parameter >> 8)}),
               Text(name)});
}
// The operations' numbers, as the change harness reads them.
enum : uint8_t {
  // The values are part of the seed format: a number put in between shifts those after it, up to
  // kCd = 8, and gives existing seeds another meaning.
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
// These bits are or-ed into the kind and lie above the numbers 0 to 8: kRmdir with kRawAddress is
// 0x81.
constexpr uint8_t kLarge = 0x10;
constexpr uint8_t kRawAddress = 0x80;

// The count is stored less 1, so four operations give 3. ops must not be empty: its size less 1
// would be stored as 255.
Bytes ChangeHeader(uint8_t flags, uint16_t fail_at, std::vector<Bytes> ops) {
  Bytes header{flags, static_cast<uint8_t>(fail_at),
               static_cast<uint8_t>(fail_at >> 8),
               static_cast<uint8_t>(ops.size() - 1)};
  for (const Bytes& op : ops) header.insert(header.end(), op.begin(), op.end());
  return header;
}

Seeds MakeSeeds() {
  Seeds seeds;
  std::vector<SeedVolume> volumes = Volumes();
  for (const SeedVolume& volume : volumes) {
    // Rebuilt from the patches and not taken from the builder, so the verdict is on the very image
    // a harness will see. For full-root the cloned members exist nowhere else.
    Bytes image = PatchedImage(volume.patches);
    CheckReport report = CheckImage(image, kKivoProfile);
    if (IsClean(report) != volume.clean) {
      Stop(volume.name +
           (volume.clean ? " does not check clean: " : " checks clean: ") +
           DescribeFindings(report.findings));
    }
    // The header goes first because a harness takes its values from the front and reads what is
    // left as patches.
    auto patched = [&](Bytes header) {
      header.insert(header.end(), volume.patches.begin(), volume.patches.end());
      return header;
    };
    const std::string& v = volume.name;
    seeds["read/" + v] = patched(Join({Header({0, 0, 0}), Text("*")}));
    seeds["check/" + v + "-y"] = patched(Header({0, 0, 0}));
    // A damaged volume gives five seeds in all, a sound one six; the continue keeps the first kind
    // out of the operations below.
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
  Bytes tree;
  // Found by its name, which must match the one in Volumes: without a match tree stays empty and
  // the seeds below would describe a fresh volume.
  for (const SeedVolume& volume : volumes) {
    if (volume.name == "tree") tree = volume.patches;
  }
  auto on_tree = [&](Bytes header) {
    header.insert(header.end(), tree.begin(), tree.end());
    return header;
  };
  seeds["read/tree-disk-kivo"] = on_tree(Join({Header({1, 0, 0}), Text("*")}));
  seeds["read/tree-fail-read-9"] =
      on_tree(Join({Header({0, 9, 0}), Text("A*")}));
  seeds["read/tree-fail-reads-from-40"] =
      on_tree(Join({Header({2, 40, 0}), Text("?.T*")}));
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
  // With kRawAddress the parameter is the target: sectors 8, 0 (the boot sector) and 10, whatever
  // they hold. The last operation is not aimed and uses the parameter as a size instead.
  seeds["change/tree-raw-sectors"] = on_tree(ChangeHeader(
      1, 0,
      {Op(kRmdir | kRawAddress, 0, 8), Op(kDelete | kRawAddress, 0, 0),
       Op(kRename | kRawAddress, 0, 10, "X"),
       Op(kRecord | kLarge, 0, 60000, "BIG")}));

  // The formatter: a fault at each phase's writes, names of every length.
  auto format = [&](const std::string& name, uint8_t flags, uint16_t fail_at,
                    const std::string& os, const std::string& volume) {
    seeds["format/" + name] =
        Join({Header({flags, static_cast<uint8_t>(fail_at),
                      static_cast<uint8_t>(fail_at >> 8)}),
              Text(os), Text(volume)});
  };
  format("plain", 0, 0, "", "");
  format("names", 0, 0, "CORVANE OS", "MY DISK");
  format("long-names", 2, 0, std::string(20, 'O'), std::string(70, 'V'));
  format("zero-in-name", 0, 0, std::string("AB\0CD", 5), "V\0");
  format("template-names", 6, 0, "IGNORED", "IGNORED");
  // Odd positions get flags 0 and even ones flags 3, so both settings meet early faults; 2875
  // comes close to the volume's 2880 sectors.
  for (uint16_t n : {1, 2, 3, 4, 5, 6, 100, 2875}) {
    format("fail-" + std::to_string(n), n % 2 ? 0 : 3, n, "OS", "VOL");
  }

  // The text and path functions.
  auto names = [&](const std::string& name, const std::string& a,
                   const std::string& b) {
    Bytes bytes{static_cast<uint8_t>(a.size())};
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    seeds["names/" + name] = bytes;
  };
  names("path", "/DOCS/OLD/B.BIN", "/GAMES");
  names("relative", "  DOCS/A*.TXT ", "/DOCS/");
  names("pattern", "A*B?C*", "AXXBYC");
  // The same word twice: É is the single byte C9 in Latin-1 and the pair C3 89 in UTF-8.
  names("latin1", "CAF\xC9", "CAF\xC3\x89");
  // FF and FE occur nowhere in UTF-8, and C3 needs a continuation byte, which 28 is not. E2 82 AC
  // behind it is a valid euro sign, so decoding has something to resume on.
  names("bad-utf8", "\xFF\xFE", "\xC3\x28\xE2\x82\xAC");
  names("long-path", "/" + std::string(600, 'x') + "/y", std::string(300, 'z'));
  names("forbidden", "A:B\\C", "?*");
  return seeds;
}

// Overwrites and adds but removes nothing: the file of a seed that is no longer made stays in the
// folder, and --check reports it until it is deleted by hand.
int Write(const fs::path& folder, const Seeds& seeds) {
  for (const auto& [name, bytes] : seeds) {
    fs::path path = folder / name;
    fs::create_directories(path.parent_path());
    WriteHostFile(path, bytes);
  }
  std::printf("%zu seeds written to %s\n", seeds.size(),
              folder.string().c_str());
  return 0;
}

// Goes through the files, not the seeds, so an absent seed shows up only in the count. That is
// enough: with no differences each file found is a distinct seed, so equal counts mean that none
// is absent. An absent folder throws, and main reports it.
int Compare(const fs::path& folder, const Seeds& seeds) {
  int differences = 0;
  std::size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++found;
    // generic_string writes slashes on every platform, as the keys in the map do.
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

// Returns 0 on success, 1 when a volume could not be built, the check found differences or a file
// operation threw, and 2 for wrong arguments.
int main(int argc, char** argv) {
  using namespace vq2::fuzz;
  try {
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
