/*
 * Builds the in-memory disk volumes that image inputs start from and keeps each as patches against
 * a fresh image. A Builder mounts a fresh volume, lets the core add directories and files, and
 * exposes the same image bytes so that sectors can be overwritten by hand. In each recipe the hand
 * edits follow the last core call, since the mounted volume is not told of them. BuildVolumes runs
 * the recipes in a fixed order that gives each volume its index, and SeedImage turns the patches
 * back into a full image on first request.
 */
#include "seed_volumes.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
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

using Bytes = std::vector<uint8_t>;

// A failed step throws, so a half-built volume never gets into the list.
[[noreturn]] void Stop(const std::string& what) {
  throw std::runtime_error(what);
}

// Host bytes that compress well as patches: a first line naming the file,
// then one letter.
Bytes Content(const std::string& name, std::size_t size) {
  // The letter follows from the name's length: "A.TXT" has five characters, so its filler is 'a' +
  // 5, an 'f'. The remainder keeps long names within a to z.
  Bytes bytes(size, static_cast<uint8_t>('a' + name.size() % 26));
  std::string line = name + " holds " + std::to_string(size) + " bytes\n";
  // The smaller of the two lengths guards short files: a size of 3 takes only the first three
  // characters of the line, a size of 0 copies nothing.
  std::copy_n(line.begin(), std::min(line.size(), size), bytes.begin());
  return bytes;
}

// A volume built in memory with the core's operations; sectors may then be
// changed by hand.
class Builder {
 public:
  // Members are initialized in the order they are declared, not in the order of this list: fixed_
  // and image_ must stay declared ahead of device_ and volume_, which are built from them.
  Builder()
      : image_(FreshImage()),
        device_(image_),
        volume_(device_, kKivoProfile, fixed_.services()) {
    if (!volume_.Mount().ok()) Stop("mounting a fresh volume");
  }

  // The parent path must already exist in this volume, so directories are made from the top down.
  uint32_t Directory(const std::string& parent, const std::string& name) {
    Result<uint32_t> made = MakeDirectory(volume_, Parent(parent), name);
    if (!made.ok()) Stop("mkdir " + name);
    return made.value;
  }

  // Returns the sector of the new file's FDT. Recipes pass it to Sector() and find the file's data
  // from the sector after it.
  uint32_t File(const std::string& parent, const std::string& name,
                std::size_t size) {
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

  // A writable view straight into image_, with no range check: n must be a sector of the volume.
  SectorBytes Sector(uint32_t n) {
    return SectorBytes(image_.data() + std::size_t{n} * kSectorSize,
                       kSectorSize);
  }
  // The DAT holds one byte per sector, so a sector's number is also its offset from the table's
  // start.
  uint8_t& Dat(uint32_t sector) {
    return image_[kNewDatAddress * kSectorSize + sector];
  }
  // Marks sectors used in the DAT and brings the MAT's counters in line, as
  // a commit would.
  void MarkUsed(uint32_t first, uint32_t count, uint8_t code) {
    for (uint32_t s = first; s < first + count; ++s) Dat(s) = code;
    // The counters are recounted over the whole DAT instead of being adjusted, so marking a sector
    // that was already used does no harm. With no sector free, both end up 0.
    uint32_t free_count = 0;
    uint32_t first_free = 0;
    for (uint32_t s = 0; s < kVolumeSectors; ++s) {
      if (Dat(s) != dat::kFree) continue;
      if (free_count++ == 0) first_free = s;
    }
    WriteU32(Sector(kNewMatAddress), mat::kFreeSectorCount, free_count);
    WriteU32(Sector(kNewMatAddress), mat::kFirstFreeSector, first_free);
  }

  Bytes& image() { return image_; }
  Bytes Patches() const { return DiffPatches(FreshImage(), image_); }

 private:
  DirectoryRef Parent(const std::string& path) {
    std::optional<DirectoryRef> ref = ResolveDirectoryRef(volume_, path);
    if (!ref) Stop("no directory " + path);
    return *ref;
  }
  static HostBytesSource Host(const std::string& name, std::size_t size) {
    // The lambda owns its copy of the content, so the source stays valid after this call returns.
    return [bytes = Content(name, size)] {
      return HostFileBytes{bytes, 0, false};
    };
  }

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
  SectorBytes d = b.Sector(at);
  // Clears old header fields before the new ones are written; bytes from 32 on keep what the
  // sector held. The DAT is not touched, so the caller has to mark both sectors used.
  std::fill(d.begin(), d.begin() + 32, uint8_t{0});
  std::copy_n(signature, 3, d.begin());
  WriteU16(d, desc::kSectorSize, kSectorSize);
  WriteU32(d, desc::kSelfAddress, at);
  WriteU32(d, desc::kNextDescriptor, next);
  WriteU32(d, desc::kDataSectorCount, 1);
  WriteU32(d, desc::kSerial, serial);
  SectorBytes data = b.Sector(at + 1);
  std::fill(data.begin(), data.end(), uint8_t{0xFF});
}

constexpr uint32_t kRoot = kNewRdtAddress;
constexpr uint32_t kRootData = kNewRootDataAddress;

uint32_t RootSerial(Builder& b) {
  return ReadU32(b.Sector(kRoot), desc::kSerial);
}

// --- The volumes
// ---------------------------------------------------------------

struct Tree {
  // Descriptor sectors of the tree's members, by which the damage recipes find what to overwrite.
  uint32_t docs, old, games, readme, a_txt, b_bin, c_com, cafe;
};

Tree BuildTree(Builder& b) {
  Tree t{};
  t.docs = b.Directory("/", "DOCS");
  t.games = b.Directory("/", "GAMES");
  t.old = b.Directory("/DOCS", "OLD");
  t.readme = b.File("/", "README.TXT", 40);
  t.a_txt = b.File("/DOCS", "A.TXT", 700);
  t.b_bin = b.File("/DOCS/OLD", "B.BIN", 0);
  t.c_com = b.File("/GAMES", "C.COM", 512);
  // A name with a byte above 0x7F. The space after \xC9 also ends the hex escape, which would
  // otherwise swallow a following hex digit.
  t.cafe = b.File("/DOCS", "CAF\xC9 AU LAIT", 3);
  return t;
}

std::vector<SeedVolume> BuildVolumes() {
  std::vector<SeedVolume> volumes;
  // The patches are taken at the moment of the call, so a recipe may go on changing its Builder
  // and add a second volume from it.
  auto add = [&](const std::string& name, Builder& b, bool clean) {
    volumes.push_back({name, b.Patches(), clean});
  };
  auto add_patches = [&](const std::string& name, Bytes patches, bool clean) {
    volumes.push_back({name, std::move(patches), clean});
  };

  // Must stay first: kEmptyVolume is index 0, and no patches means the fresh image itself.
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
      // The root is a special case so that the path becomes "/D1" and not "//D1"; the next round
      // makes "/D1/D2".
      path = path == "/" ? "/" + name : path + "/" + name;
    }
    b.File(path, "BOTTOM", 10);
    add("deep", b, true);
  }
  {
    // A root of 128 members, no slot free: the first file made by the core,
    // the others copies of its FDT under their own addresses and names.
    Builder b;
    // A size of 0 takes no data sectors, which leaves the sectors right after this FDT for the
    // copies.
    uint32_t first = b.File("/", "F000", 0);
    constexpr uint32_t kMembers = dir::kSlotsPerSector;
    for (uint32_t i = 1; i < kMembers; ++i) {
      WriteSlot(b.Sector(kRootData), i, first + i);
    }
    b.MarkUsed(first + 1, kMembers - 1, kKivoProfile.file.descriptor);
    // From here on the patches are extended by hand. The Builder's image has the 127 slots and DAT
    // entries but not the copied FDTs, which appear only when the patches are applied.
    Bytes patches = b.Patches();
    auto put16 = [&](uint32_t v) {
      // Low byte first: 300 is stored as 0x2C, 0x01.
      patches.push_back(static_cast<uint8_t>(v));
      patches.push_back(static_cast<uint8_t>(v >> 8));
    };
    // The clone has to come after the diff, which writes the FDT it copies, and before the name
    // patches, which it would overwrite.
    patches.push_back(static_cast<uint8_t>(PatchOp::kClone));
    put16(first);
    put16(first + 1);
    patches.push_back(static_cast<uint8_t>(kMembers - 1));
    for (uint32_t i = 1; i < kMembers; ++i) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%03u", i);
      patches.push_back(static_cast<uint8_t>(PatchOp::kBytes));
      put16(first + i);
      // Skips the leading F, so the three digits replace the "000" of the copied name: the copy at
      // first + 5 becomes F005.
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
    uint32_t file = b.File("/", "END.TXT", 20);
    uint32_t serial = RootSerial(b);
    SectorBytes root_data = b.Sector(kRootData);
    std::fill(root_data.begin(), root_data.end(), uint8_t{0xFF});
    constexpr uint32_t kFirst = 200;
    constexpr uint32_t kLinks = 24;
    WriteU32(b.Sector(kRoot), desc::kNextDescriptor, kFirst);
    for (uint32_t i = 0; i < kLinks; ++i) {
      uint32_t at = kFirst + 2 * i;
      // Each link takes two sectors, descriptor then data: descriptors sit at 200, 202 and so on
      // to 246, where the next address is 0 and the chain ends.
      uint32_t next = i + 1 < kLinks ? at + 2 : 0;
      PutContinuation(b, at, next, serial, i % 2 ? desc::kRdt : desc::kDdt);
    }
    // Sector 247, the last link's data. Zeroing it first makes the list end right behind the
    // single slot written next.
    SectorBytes last = b.Sector(kFirst + 2 * (kLinks - 1) + 1);
    std::fill(last.begin(), last.end(), uint8_t{0});
    WriteSlot(last, 0, file);
    b.MarkUsed(kFirst, 2 * kLinks, kKivoProfile.directory.data);
    add("root-chain", b, true);

    // The same chain looping back to its start.
    WriteU32(b.Sector(kFirst + 2 * (kLinks - 1)), desc::kNextDescriptor,
             kFirst);
    // With the file's slot gone too, the chain holds neither a member nor an end of list, so a
    // walk that only follows next addresses would go round forever.
    SectorBytes data = b.Sector(kFirst + 2 * (kLinks - 1) + 1);
    std::fill(data.begin(), data.end(), uint8_t{0xFF});
    add("root-chain-loop", b, false);
  }
  {
    // A file continued by eight more FDTs, one data sector each.
    Builder b;
    uint32_t file = b.File("/", "CHAIN.BIN", 512);
    constexpr uint32_t kFirst = 300;
    constexpr uint32_t kLinks = 8;
    WriteU32(b.Sector(file), desc::kNextDescriptor, kFirst);
    for (uint32_t i = 0; i < kLinks; ++i) {
      uint32_t at = kFirst + 2 * i;
      PutContinuation(b, at, i + 1 < kLinks ? at + 2 : 0, 0, desc::kFdt);
      SectorBytes data = b.Sector(at + 1);
      // Replaces the deleted entries PutContinuation left there, which suit a directory and not
      // file data.
      std::fill(data.begin(), data.end(), uint8_t{'c'});
    }
    b.MarkUsed(kFirst, 2 * kLinks, kKivoProfile.file.data);
    add("file-chain", b, true);
  }

  // Damaged variants of the tree, one fault each.
  struct Damage {
    const char* name;
    std::function<void(Builder&, const Tree&)> apply;
    bool checks_clean = false;  // damage the check does not look for
  };
  const Damage kDamages[] = {
      {"self-listing",  // a directory listing itself
       [](Builder& b, const Tree& t) {
         // C.COM is the only member of GAMES and takes slot 0, so slot 1 adds an entry without
         // losing one.
         WriteSlot(b.Sector(t.games + 1), 1, t.games);
       }},
      {"dir-loop",  // /DOCS/OLD lists /DOCS
       [](Builder& b, const Tree& t) {
         WriteSlot(b.Sector(t.old + 1), 1, t.docs);
       }},
      {"entry-past-end",
       [](Builder& b, const Tree&) {
         // 65536 needs 17 bits; cut to 16 it would turn into sector 0.
         WriteSlot(b.Sector(kRootData), 1, 0x00010000);
       }},
      {"huge-counts",  // a file claiming every sector and four gigabytes
       [](Builder& b, const Tree& t) {
         // Counts this large wrap in 32-bit sums: a start sector of 40 plus 0xFFFFFFFF gives 39,
         // so an end computed that way lies before its start.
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
         WriteU32(b.Sector(kNewMatAddress), mat::kDatSectorCount, 7);
       }},
      {"rdt-count-big",
       [](Builder& b, const Tree&) {
         WriteU32(b.Sector(kRoot), desc::kDataSectorCount, 2879);
       }},
      {"junk-after-end",  // slots behind the end of list
       [](Builder& b, const Tree& t) {
         // The root has three members, so these slots lie beyond them. The 0 in slot 5 makes sure
         // an end of list precedes the two junk entries.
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
         WriteU32(b.Sector(0), boot::kStartupFdtAddress, t.games);
       }},
      {"odd-names",
       [](Builder& b, const Tree& t) {
         SetDescriptorName(b.Sector(t.readme), "..");
         SetDescriptorName(b.Sector(t.c_com), "A/B");
         SetDescriptorName(b.Sector(t.games), " SP ");
         // The literal is split because \x01 followed directly by C would be read as one longer
         // hex escape.
         SetDescriptorName(b.Sector(t.b_bin),
                           "\x01"
                           "CTL*?");
       },
       true},       // notes only
      {"run-free",  // the DAT calls a file's sectors free
       [](Builder& b, const Tree& t) {
         // A.TXT has 700 bytes and so fills two 512-byte sectors, the two behind its FDT.
         b.Dat(t.a_txt + 1) = dat::kFree;
         b.Dat(t.a_txt + 2) = dat::kFree;
       }},
      {"wrong-parent",
       [](Builder& b, const Tree& t) {
         // C.COM stays listed in GAMES while its FDT names DOCS, so the two directions disagree.
         WriteU32(b.Sector(t.c_com), desc::kParentAddress, t.docs);
       }},
      {"deleted-listed",  // a listed file whose FDT says deleted
       [](Builder& b, const Tree& t) {
         b.Sector(t.readme)[desc::kSignature + 2] = desc::kDeletedMark;
       }},
      {"leak-and-counts",
       [](Builder& b, const Tree&) {
         // Sector 2000 counts as used though no descriptor claims it, and both MAT counters are
         // set without regard to the DAT.
         b.Dat(2000) = 0xF0;
         WriteU32(b.Sector(kNewMatAddress), mat::kFreeSectorCount, 17);
         WriteU32(b.Sector(kNewMatAddress), mat::kFirstFreeSector, 2500);
       }},
      {"boot-signature",
       [](Builder& b, const Tree&) { b.Sector(0)[boot::kSignature] = 0; }},
  };
  // A new Builder for each entry keeps one fault from carrying over into the next volume.
  for (const Damage& damage : kDamages) {
    Builder b;
    Tree tree = BuildTree(b);
    damage.apply(b, tree);
    add(damage.name, b, damage.checks_clean);
  }
  return volumes;
}

}  // namespace

const std::vector<SeedVolume>& SeedVolumes() {
  // If building throws, the static stays uninitialized and the next call tries again.
  static const std::vector<SeedVolume> volumes = BuildVolumes();
  return volumes;
}

uint8_t SeedVolumeIndex(const std::string& name) {
  const std::vector<SeedVolume>& volumes = SeedVolumes();
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    // The index is the input's first byte: "startup" gives 2, after "empty" and "tree". The cast
    // keeps it exact only while the list has at most 256 volumes.
    if (volumes[i].name == name) return static_cast<uint8_t>(i);
  }
  throw std::invalid_argument("no seed volume " + name);
}

const std::vector<uint8_t>& SeedImage(uint8_t volume) {
  // Made on first use: a harness that meets few volumes builds few images.
  static std::vector<std::unique_ptr<const Bytes>> images(256);
  const std::vector<SeedVolume>& volumes = SeedVolumes();
  // Mapping bytes past the list to the fresh volume before the lookup lets them share one cached
  // image.
  if (volume >= volumes.size()) volume = kEmptyVolume;
  if (!images[volume]) {
    images[volume] =
        std::make_unique<const Bytes>(PatchedImage(volumes[volume].patches));
  }
  return *images[volume];
}

}  // namespace vq2::fuzz
