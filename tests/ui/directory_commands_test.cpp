// The directory commands: "Current FS Directory" (fsCurDir), "Change FS
// Directory" (fsChDir), "Make FS Directory" (fsMkDir), "Delete FS
// Directory" (fsRmDir), "Open FS File" (fsOpenFile) and "Open Next FS File"
// (fsOpenNextFile), run against scripted dialogs on images the core builds,
// and what a fresh mount of the saved image then sees.
#include "vq2/ui/directory_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/host/host_file.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------
// Images.

// Builds an image with the core's own operations, over a volume of its own
// (fixed services, so the benches' random bytes and clocks stay untouched).
class TreeBuilder {
 public:
  // Starts from a freshly made volume, whose first free sector is 10, and mounts it so that the
  // core's operations can work on it.
  TreeBuilder() : memory_(NewVolumeBytes("CORVANE", "TREE")) {
    EXPECT_TRUE(volume_.Mount().ok());
  }

  // Makes a directory under parent and returns the address of its DDT. An unknown parent is
  // recorded as a failure and gives 0; gtest's fatal assertions cannot be used in a function that
  // returns a value.
  uint32_t Directory(std::string_view parent, std::string_view name) {
    std::optional<DirectoryRef> ref = ResolveDirectoryRef(volume_, parent);
    if (!ref) {
      ADD_FAILURE() << "no directory " << parent;
      return 0;
    }
    Result<uint32_t> made = MakeDirectory(volume_, *ref, name);
    EXPECT_TRUE(made.ok()) << name;
    return made.value;
  }

  // A five-byte file: its FDT and one data sector.
  uint32_t File(std::string_view parent, std::string_view name) {
    std::optional<DirectoryRef> ref = ResolveDirectoryRef(volume_, parent);
    if (!ref) {
      ADD_FAILURE() << "no directory " << parent;
      return 0;
    }
    // The same host file is written again for each call, which is enough because the tests look at
    // names and addresses, not at differing contents.
    const std::filesystem::path host = host_ / "host.bin";
    WriteFileBytes(host, Hex("48 45 4C 4C 4F"));
    // Both fives must agree with the bytes written above: one is the length of the source, the
    // other the size to record.
    Result<uint32_t> recorded =
        RecordFile(volume_, {host::HostFileSource(host, 5), 5,
                             std::string(name), *ref, kKivoProfile.file});
    EXPECT_TRUE(recorded.ok()) << name;
    return recorded.value;
  }

  // Takes the FDT's address as File returned it, not a name.
  void Delete(uint32_t fdt) { EXPECT_TRUE(DeleteFile(volume_, fdt).ok()); }

  // A reference to the live image, which later operations go on changing; a caller that needs it
  // fixed in time takes a copy.
  const std::vector<uint8_t>& bytes() const { return memory_.bytes; }

 private:
  TempDir host_;
  FixedServices fixed_;
  MemoryDevice memory_;
  // Declared last because members are built in order of declaration, and the volume is made from
  // the device and the services above it.
  Volume volume_{memory_, kKivoProfile, fixed_.services()};
};

// The mixed tree most tests work on:
//   /      README (file), DOCS, EMPTY, a deleted slot, NOTES.TXT (file)
//   /DOCS  SUB, A.TXT (file)
//   /DOCS/SUB and /EMPTY hold nothing.
constexpr uint32_t kReadme = 10;
// Each member here takes two sectors, a descriptor and one data sector, so the addresses go up by
// two from 10: README has 10 and 11, DOCS 12 and 13, EMPTY 14 and 15.
constexpr uint32_t kDocs = 12;
constexpr uint32_t kEmpty = 14;
constexpr uint32_t kSub = 16;  // where the deleted GONE was
constexpr uint32_t kNotes = 18;
// GONE's old sectors 16 and 17 go to SUB and NOTES.TXT holds 18 and 19, so the next free pair
// begins at 20.
constexpr uint32_t kAText = 20;

// The order of the calls decides the layout the constants above name. Each address is checked as
// it is made, so a change in how the core allocates shows here and not as a puzzling failure in a
// later test.
std::vector<uint8_t> BuildMixedTree() {
  TreeBuilder tree;
  EXPECT_EQ(tree.File("/", "README"), kReadme);
  EXPECT_EQ(tree.Directory("/", "DOCS"), kDocs);
  EXPECT_EQ(tree.Directory("/", "EMPTY"), kEmpty);
  // Takes 16 and 17 for now, which pushes NOTES.TXT to 18.
  const uint32_t gone = tree.File("/", "GONE");
  EXPECT_EQ(tree.File("/", "NOTES.TXT"), kNotes);
  // Must come after NOTES.TXT is recorded: that leaves a deleted slot in the middle of the root's
  // list, which searches have to step over, and a free pair at 16 for SUB.
  tree.Delete(gone);
  EXPECT_EQ(tree.Directory("/DOCS", "SUB"), kSub);
  EXPECT_EQ(tree.File("/DOCS", "A.TXT"), kAText);
  return tree.bytes();
}

// Built once; each test loads a copy.
std::vector<uint8_t> MixedTree() {
  // A local static is built on the first call, so the first test to ask for the tree also reports
  // any failure in building it. Returning by value keeps a test's edits out of the shared tree.
  static const std::vector<uint8_t> kTree = BuildMixedTree();
  return kTree;
}

// What a fresh mount of saved bytes sees.
class Remount {
 public:
  // Takes the bytes by value and mounts them with services of its own, so what it sees comes from
  // the saved image and from nothing the session still has in memory.
  explicit Remount(std::vector<uint8_t> bytes) : memory_(std::move(bytes)) {
    EXPECT_TRUE(volume_.Mount().ok());
  }
  Volume& volume() { return volume_; }
  // A view into this object's own image; it must not outlive the Remount.
  std::span<uint8_t, kSectorSize> sector(uint32_t n) {
    return memory_.sector(n);
  }
  // The DAT byte of sector n, from the table of the mounted volume.
  uint8_t dat(uint32_t n) const { return volume_.dat_table()[n]; }
  uint32_t mat_free_count() const {
    return GetMatFreeSectorCount(volume_.mat());
  }
  uint32_t mat_first_free() const {
    return GetMatFirstFreeSector(volume_.mat());
  }

 private:
  FixedServices fixed_;
  MemoryDevice memory_;
  // Comes after the device and the services it is built from, as members are initialized in order
  // of declaration.
  Volume volume_{memory_, kKivoProfile, fixed_.services()};
};

// Loads bytes into the bench as "Open KIVO Image" leaves it: an image file
// in the bench's folder, loaded and mounted (disk_kivo's profile reads the
// boot sector first, as its chooser does).
std::filesystem::path Load(SessionBench& bench,
                           const std::vector<uint8_t>& bytes) {
  // The returned path is what tests read back after a command, to see what reached the file.
  const std::filesystem::path path = bench.Path("disk.img");
  WriteFileBytes(path, bytes);
  bench.session.set_image_path(path);
  Volume& volume = bench.session.volume();
  // A profile whose mount reads the boot sector itself needs no separate read; for the others it
  // has to come before the mount.
  if (!volume.profile().mount_reads_boot_sector) {
    EXPECT_TRUE(volume.ReadBootSector().ok());
  }
  EXPECT_TRUE(volume.Mount().ok());
  return path;
}

using Rule = std::function<bool(const Transfer&)>;

// The nth transfer of kind starting at sector first.
Rule Nth(Transfer::Kind kind, uint32_t first, int nth = 1) {
  // The count sits behind a shared pointer because a Rule is copied into the bench, and the copies
  // must go on with one count. The tests run left to right, so only matching transfers are
  // counted: Nth(kRead, 8, 2) lets the first read at sector 8 pass, fails the second and lets a
  // third pass again.
  auto seen = std::make_shared<int>(0);
  return [=](const Transfer& transfer) {
    return transfer.kind == kind && transfer.first == first && ++*seen == nth;
  };
}

// For cases where the image itself is what goes wrong and no transfer has to fail.
Rule Never() {
  return [](const Transfer&) { return false; };
}

// disk_kivo's setup: a session over a device, here the image in memory
// behind a device that fails what the rule names once the mount is done.
InMemory DiskKivoImage(std::vector<uint8_t> image) {
  // The random bytes are fixed, so what a command makes from them is the same on each run.
  return {.profile = kDiskKivoProfile,
          .image = std::move(image),
          .random = {0x11, 0x22, 0x33, 0x44, 0xA1}};
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// ---------------------------------------------------------------------------
// Make FS Directory.

constexpr std::string_view kMakeInput = " Make a Corvane FS Directory";
// Title of the warnings. The input box and the closing notice each have a title of their own, so
// the three are not interchangeable.
constexpr std::string_view kMakeTitle = " Make FS Directory";
// Its parts are easy to find in a sector: the seconds, minutes and day give 1E 14 02 in the new
// serial, and as a time stamp the whole reads 20 27 01 02 10 20 30.
constexpr LocalTime kMakeTime{2027, 1, 2, 10, 20, 30};

// Runs the command once under each profile. Dialogs, descriptor bytes and counters must come out
// the same; only the two DAT codes differ, the first for the DDT at sector 10 and the second for
// its data at sector 11.
TEST(MakeFsDirectoryTest, RecordsTheDirectoryWithTheProgramsCodes) {
  struct Case {
    const Profile* profile;
    uint8_t ddt_code;
    uint8_t data_code;
  };
  for (const Case& c :
       {Case{&kKivoProfile, 0x0D, 0xD0}, Case{&kDiskKivoProfile, 0x06, 0xF0}}) {
    SCOPED_TRACE(c.profile->program);
    SessionBench bench({ui::RegisterDirectoryCommands}, *c.profile);
    const std::vector<uint8_t> before = NewVolumeBytes("OS", "DISK");
    const std::filesystem::path image = Load(bench, before);
    // Set to a time other than the one the volume was made at, so that renewed and kept time
    // stamps can be told apart below.
    bench.clock.now = kMakeTime;
    bench.dialogs.Type("DOCS");

    bench.Run("fsMkDir");

    EXPECT_THAT(
        bench.dialogs.transcript(),
        ElementsAre(
            LabelSetLine(""), LabelSetLine("FS Current Directory : /"),
            InputLine(kMakeInput, kFileNamePrompt, ""),
            LabelAddLine("\r\nFS New Sub Directory : DOCS"),
            LabelAddLine("\r\nWriting DDT Sector..."), LabelAddLine(" OK."),
            LabelAddLine("\r\nWriting File Data..."), LabelAddLine(" OK."),
            LabelAddLine("\r\nUpdating Parent Directory Data..."),
            LabelAddLine(" OK."),
            NoticeLine(" Make Corvane FS Sub Directory",
                       "Directory has been recorded on the Corvane FS '/' "
                       "directory as 'DOCS'"),
            LabelSetLine("FS Parent Directory : /\r\n"
                         "FS Sub Directory : DOCS")));
    // The last label text replaces the progress lines, so the finished progress text is the entry
    // just before it.
    EXPECT_EQ(bench.dialogs.label_history().end()[-2],
              "FS Current Directory : /\r\n"
              "FS New Sub Directory : DOCS\r\n"
              "Writing DDT Sector... OK.\r\n"
              "Writing File Data... OK.\r\n"
              "Updating Parent Directory Data... OK.");
    // The new directory takes a DDT and one data sector: 2870 free sectors less 2.
    EXPECT_EQ(bench.session.volume().state().free_sector_count, 2868u);

    Remount saved(ReadFileBytes(image));
    EXPECT_EQ(ResolveDirectory(saved.volume(), "/DOCS"), 10u);
    // Serial: the random byte, then 30 s, 20 min and day 2 as plain numbers.
    EXPECT_TRUE(
        BytesEqual(std::span(saved.sector(10)).first(64),
                   Hex("44 44 54 00 00 02 00 00 0A 00 00 00 00 00 00 00"
                       "01 00 00 00 08 00 00 00 11 22 33 44 A1 1E 14 02"
                       "04 00 00 00 00 01 00 00 00 00 00 00 00 00 5A 00"
                       "20 27 01 02 10 20 30 00 20 27 01 02 10 20 30 00")));
    // The name is checked apart from the first 64 bytes above, which end before it.
    EXPECT_EQ(DescriptorName(saved.sector(10)), "DOCS");
    EXPECT_EQ(saved.sector(10)[128], 0x30);
    EXPECT_TRUE(AllBytesAre(std::span(saved.sector(10)).subspan(129), 0));
    // A new directory lists nothing, so its data sector must be cleared; bytes left from an
    // earlier owner would be read as entries.
    EXPECT_TRUE(AllBytesAre(saved.sector(11), 0));
    // Slot 0 of the root's data holds 10, the address of the new DDT, lowest byte first, and slot
    // 1 is still zero.
    EXPECT_TRUE(BytesEqual(std::span(saved.sector(9)).first(8),
                           Hex("0A 00 00 00 00 00 00 00")));
    // The root's Modified is renewed; its Created stays.
    EXPECT_TRUE(BytesEqual(std::span(saved.sector(8)).subspan(48, 16),
                           Hex("20 26 12 21 03 14 27 00"
                               "20 27 01 02 10 20 30 00")));
    EXPECT_EQ(saved.dat(10), c.ddt_code);
    EXPECT_EQ(saved.dat(11), c.data_code);
    // The sector after the new pair keeps the value of a free one, so the run marked in the DAT is
    // exactly two sectors long.
    EXPECT_EQ(saved.dat(12), 0x90);
    // These come from the saved MAT, while the count checked earlier is the one the session holds;
    // the two must agree. The first free sector moves from 10 to 12, past the new pair.
    EXPECT_EQ(saved.mat_free_count(), 2868u);
    EXPECT_EQ(saved.mat_first_free(), 12u);
  }
}

// Follows a name through its three forms: typed as UTF-8, stored with one byte for each character,
// and shown as UTF-8 again. The blanks around it are gone before it is stored.
TEST(MakeFsDirectoryTest, StoresTheNameTrimmedAsLatin1Bytes) {
  struct Case {
    std::string typed;
    std::string stored;  // Latin-1 bytes
    std::string shown;
  };
  // 64 bytes is the longest name that is taken; 65 is refused in the next test. The split literals
  // keep the final e out of the hex escape before it, which would otherwise take it as one more
  // digit. Three dots are an ordinary name, unlike one or two.
  const Case cases[] = {
      {"  My Dir  ", "My Dir", "My Dir"},
      {Repeat('D', 64), Repeat('D', 64), Repeat('D', 64)},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xFC\xDF"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"...", "...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SessionBench bench{ui::RegisterDirectoryCommands};
    const std::filesystem::path image = Load(bench, NewVolumeBytes());
    bench.dialogs.Type(c.typed);

    bench.Run("fsMkDir");

    EXPECT_EQ(bench.dialogs.LabelText(),
              "FS Parent Directory : /\r\nFS Sub Directory : " + c.shown);
    Remount saved(ReadFileBytes(image));
    EXPECT_EQ(DescriptorName(saved.sector(10)), c.stored);
    // The path is given in stored bytes, since that is the form the names have on the volume.
    EXPECT_EQ(ResolveDirectory(saved.volume(), "/" + c.stored), 10u);
  }
}

// A refused name is first added to the label, then warned about; after that the label goes back to
// its start and the name is asked for again. Nothing is written along the way.
TEST(MakeFsDirectoryTest, RefusedNamesAreWarnedAboutAndAskedForAgain) {
  struct Case {
    std::string typed;
    std::string_view warning;
  };
  const std::string_view kTooLong =
      "FS Directory name must not be more then 64 bytes !";
  const std::string_view kBadChars =
      "Invalid directory name chars ('/','?','*',':','\\') !...";
  const std::string_view kDotName =
      "FS Directory name must not be '.' or '..' !";
  // The length case is one byte over the limit. Each of the five forbidden characters gets a case
  // of its own, so that dropping one from the check is noticed.
  const Case cases[] = {
      {Repeat('D', 65), kTooLong},
      {"A/B", kBadChars},
      {"A?B", kBadChars},
      {"A*B", kBadChars},
      {"A:B", kBadChars},
      {"A\\B", kBadChars},
      {"\xCE\xA9",  // Omega, which Windows-1252 cannot hold
       "The name holds a character that cannot be stored on the volume !\r\n"
       "Only Windows-1252 characters can be used."},
      // Named so, the directory could be reached by no path.
      {".", kDotName},
      {"..", kDotName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SessionBench bench{ui::RegisterDirectoryCommands};
    const std::vector<uint8_t> before = NewVolumeBytes();
    const std::filesystem::path image = Load(bench, before);
    bench.dialogs.Type(c.typed);
    // Answers the second prompt. The command asks again after a refusal, so without this there
    // would be no scripted answer to end it.
    bench.dialogs.CancelInput();

    bench.Run("fsMkDir");

    EXPECT_THAT(
        bench.dialogs.transcript(),
        ElementsAre(LabelSetLine(""), LabelSetLine("FS Current Directory : /"),
                    InputLine(kMakeInput, kFileNamePrompt, ""),
                    LabelAddLine("\r\nFS New Sub Directory : " + c.typed),
                    WarningLine(kMakeTitle, c.warning),
                    LabelSetLine("FS Current Directory : /"),
                    InputLine(kMakeInput, kFileNamePrompt, ""),
                    LabelAddLine("\r\nFS New Sub Directory : ")));
    // The whole image is compared, which also covers the MAT, the DAT and the parent's time
    // stamps.
    EXPECT_TRUE(BytesEqual(ReadFileBytes(image), before));
  }
}

// The first answer is refused and the second taken in the same run of the command, so the two
// boxes must be the warning and then the success notice.
TEST(MakeFsDirectoryTest, TheNameAskedAfterARefusalIsMade) {
  SessionBench bench{ui::RegisterDirectoryCommands};
  const std::filesystem::path image = Load(bench, NewVolumeBytes());
  bench.dialogs.Type("A*B");
  bench.dialogs.Type("DOCS");

  bench.Run("fsMkDir");

  ASSERT_EQ(bench.dialogs.boxes().size(), 2u);
  EXPECT_EQ(bench.dialogs.boxes()[0].kind, ui::MessageKind::kWarning);
  EXPECT_EQ(bench.dialogs.boxes()[1].title, " Make Corvane FS Sub Directory");
  Remount saved(ReadFileBytes(image));
  EXPECT_EQ(ResolveDirectory(saved.volume(), "/DOCS"), 10u);
  EXPECT_EQ(ResolveDirectory(saved.volume(), "/A*B"), 0u);
}

// A name of blanks is empty once trimmed and must end the command just as Cancel does, without a
// box and without asking again.
TEST(MakeFsDirectoryTest, AnEmptyAnswerEndsWithNothingWritten) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "Cancel" : "blanks");
    SessionBench bench{ui::RegisterDirectoryCommands};
    const std::vector<uint8_t> before = NewVolumeBytes();
    const std::filesystem::path image = Load(bench, before);
    if (cancel) {
      bench.dialogs.CancelInput();
    } else {
      bench.dialogs.Type("   ");
    }

    bench.Run("fsMkDir");

    EXPECT_THAT(bench.dialogs.boxes(), IsEmpty());
    EXPECT_EQ(bench.dialogs.LabelText(),
              "FS Current Directory : /\r\nFS New Sub Directory : ");
    EXPECT_TRUE(BytesEqual(ReadFileBytes(image), before));
  }
}

// The bench is used without Load, so no image path is set. The command must stop before it asks
// for a name, and clear the label afterwards.
TEST(MakeFsDirectoryTest, KivoWithoutAnImageSaysNoneIsLoaded) {
  SessionBench bench{ui::RegisterDirectoryCommands};

  bench.Run("fsMkDir");

  EXPECT_THAT(
      bench.dialogs.transcript(),
      ElementsAre(LabelSetLine(""), LabelSetLine("FS Image File : NONE"),
                  WarningLine(kMakeTitle,
                              "There is not a loaded CORVANE FS "
                              "Image file !"),
                  LabelSetLine("")));
}

// The name is taken in each case and the refusal comes after it. Each image is altered before it
// is loaded, and the result is compared with that altered image.
TEST(MakeFsDirectoryTest, TooLittleRoomIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> prepare;
    std::string_view warning;
  };
  const Case cases[] = {
      {"2 free sectors",
       [](std::vector<uint8_t>& image) {
         // Only the MAT's count is lowered; the DAT still has its long free run. So the refusal
         // goes by the count, and a count of exactly 2 is already too low.
         WriteU32(SectorOf(image, 1), mat::kFreeSectorCount, 2);
       },
       "The is no enough free space to make a new sub directory on the "
       "Corvane File System!...\r\n"
       "Free Sectors = 2 sector(s)"},
      {"no two adjacent free sectors",
       [](std::vector<uint8_t>& image) {
         uint32_t free = 0;
         // Marks the even sectors from 10 on as in use, which leaves 11, 13 and so on up to 2879:
         // 1435 free sectors with no two side by side. The count alone would allow the directory,
         // so the search for a run is what must fail.
         for (uint32_t s = 10; s < 2880; ++s) {
           if (s % 2 == 0) {
             // The DAT starts in sector 2 and has one byte for each sector of the volume.
             image[2 * kSectorSize + s] = 0x0F;
           } else {
             ++free;
           }
         }
         // The MAT is brought into line with the changed DAT, so that nothing but the missing pair
         // can cause the refusal.
         WriteU32(SectorOf(image, 1), mat::kFreeSectorCount, free);
         WriteU32(SectorOf(image, 1), mat::kFirstFreeSector, 11);
       },
       "Free consecutive sectors are not enough!..."},
      {"the current directory holds 128 members",
       [](std::vector<uint8_t>& image) {
         // 128 slots of four bytes fill the root's one data sector. The value 8 is the root's own
         // DDT; it serves because it marks neither a deleted slot nor the end of the list.
         for (std::size_t slot = 0; slot < 128; ++slot) {
           WriteSlot(SectorOf(image, 9), slot, 8);
         }
       },
       "Current directory is full !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionBench bench{ui::RegisterDirectoryCommands};
    std::vector<uint8_t> before = NewVolumeBytes();
    c.prepare(before);
    const std::filesystem::path image = Load(bench, before);
    bench.dialogs.Type("DOCS");

    bench.Run("fsMkDir");

    EXPECT_EQ(bench.dialogs.transcript().end()[-2],
              LabelAddLine("\r\nFS New Sub Directory : DOCS"));
    EXPECT_EQ(bench.dialogs.transcript().back(),
              WarningLine(kMakeTitle, c.warning));
    EXPECT_TRUE(BytesEqual(ReadFileBytes(image), before));
  }
}

// Fails one transfer for each case and follows how far the command got, by the box, the label and
// the writes that went through. A full run writes the DDT (10), its data (11), the DAT (2), the
// MAT (1), the parent's descriptor (8) and the parent's data (9).
TEST(MakeFsDirectoryTest, AFailedTransferIsWarnedAboutAndEndsTheCommand) {
  // Each of these texts extends the one before by the next progress line. A step's " OK." is
  // missing when that step itself fails: a failed write of sector 10 leaves the label at kDdt.
  const std::string kStart =
      "FS Current Directory : /\r\nFS New Sub Directory : DOCS";
  const std::string kDdt = kStart + "\r\nWriting DDT Sector...";
  const std::string kData = kDdt + " OK.\r\nWriting File Data...";
  const std::string kDataDone = kData + " OK.";
  const std::string kParent =
      kDataDone + "\r\nUpdating Parent Directory Data...";
  struct Case {
    const char* what;
    Rule rule;
    std::string_view title;
    std::string_view text;
    std::string label;
    // First sectors of the writes that passed, in order; the DAT appears once, as 2, though it
    // runs over several sectors. The failed write is not among them.
    std::vector<uint32_t> writes;
  };
  // The run is committed before the parent's entry is written, so every
  // failure from the MAT read on comes after the new sectors' lines and
  // before the parent's.
  const Case cases[] = {
      {"the parent's descriptor, read to check it",
       Nth(Transfer::kRead, 8),
       " Reading Directory Descriptor Table",
       "Directory Descriptor Table Reading Error !",
       kStart,
       {}},
      {"the parent's data, read to find a slot",
       Nth(Transfer::kRead, 9),
       " Updating Parent Directory Data",
       "Directory Data Reading Error !",
       kStart,
       {}},
      {"the DDT written",
       Nth(Transfer::kWrite, 10),
       " Writing DDT",
       "Writing Error !",
       kDdt,
       {}},
      {"the data sector written",
       Nth(Transfer::kWrite, 11),
       " Writing Sub Directory Data",
       "Writing Error !",
       kData,
       {10}},
      {"the MAT read",
       Nth(Transfer::kRead, 1),
       " Reading MAT Sector",
       "Reading Error !",
       kDataDone,
       {10, 11}},
      {"the DAT read",
       Nth(Transfer::kRead, 2),
       " Reading DAT Sectors",
       "Reading Error !",
       kDataDone,
       {10, 11}},
      {"the DAT written",
       Nth(Transfer::kWrite, 2),
       " Writing DAT Sectors",
       "Writing Error !",
       kDataDone,
       {10, 11}},
      {"the MAT written",
       Nth(Transfer::kWrite, 1),
       " Writing MAT Sector",
       "Writing Error !",
       kDataDone,
       {10, 11, 2}},
      {"the parent's descriptor read again",
       Nth(Transfer::kRead, 8, 2),
       " Reading Directory Descriptor Table",
       "Directory Descriptor Table Reading Error !",
       kDataDone,
       {10, 11, 2, 1}},
      {"the parent's descriptor written",
       Nth(Transfer::kWrite, 8),
       " Updating Parent Directory Data",
       "Directory Descriptor Table Writing Error !",
       kParent,
       {10, 11, 2, 1}},
      {"the parent's data read again",
       Nth(Transfer::kRead, 9, 2),
       " Updating Parent Directory Data",
       "Directory Data Reading Error !",
       kParent,
       {10, 11, 2, 1, 8}},
      {"the parent's data written",
       Nth(Transfer::kWrite, 9),
       " Updating Parent Directory Data",
       "Directory Data Writing Error !",
       kParent,
       {10, 11, 2, 1, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionBench bench(DiskKivoImage(NewVolumeBytes()),
                       {ui::RegisterDirectoryCommands});
    // Set once the bench is built and the volume mounted, so the reads of the mount do not count
    // towards the nth transfer.
    bench.fail_on = c.rule;
    bench.dialogs.Type("DOCS");

    bench.Run("fsMkDir");

    // disk_kivo has no image to check for: the name is asked at once.
    EXPECT_EQ(bench.dialogs.transcript()[1],
              LabelSetLine("FS Current Directory : /"));
    EXPECT_THAT(bench.dialogs.boxes(),
                ElementsAre(ScriptedDialogs::Box{ui::MessageKind::kWarning,
                                                 std::string(c.title),
                                                 std::string(c.text)}));
    EXPECT_EQ(bench.dialogs.LabelText(), c.label);
    // The order matters as much as the set: the entry in the parent may reach the disk only after
    // the sectors it names are written and marked.
    EXPECT_THAT(bench.WritesPassed(), ElementsAreArray(c.writes));
  }
}

// ---------------------------------------------------------------------------
// Delete FS Directory.

constexpr std::string_view kDeleteTitle = " Delete FS Directory";
// Shown for a name that matches nothing, for a match that is a file and also when the directory's
// own descriptor cannot be read.
constexpr std::string_view kNotFound = "Directory could not be found!";

// The input box's line in the transcript; its title is the one the command's other boxes have too,
// and the field starts empty.
std::string DeleteInputLine() {
  return InputLine(kDeleteTitle, "FS Directory Name :", "");
}

// Starts from one empty directory at sectors 10 and 11, so that a complete removal must bring the
// counters back to those of a new volume.
TEST(DeleteFsDirectoryTest, RemovesAnEmptyDirectoryAndShowsTheVolume) {
  TreeBuilder tree;
  ASSERT_EQ(tree.Directory("/", "DOCS"), 10u);
  SessionBench bench{ui::RegisterDirectoryCommands};
  const std::vector<uint8_t> before = tree.bytes();
  const std::filesystem::path image = Load(bench, before);
  bench.dialogs.Type("DOCS");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsRmDir");

  EXPECT_THAT(
      bench.dialogs.transcript(),
      ElementsAre(DeleteInputLine(),
                  QuestionLine(kDeleteTitle,
                               "Do you want to delete directory 'DOCS' ?"),
                  NoticeLine(kDeleteTitle, "'DOCS' has been deleted..."),
                  LabelSetLine("FS Volume Name : TREE\r\n"
                               "Volume Serial No : 4433-2211\r\n"
                               "\r\n"
                               "Volume Size : 2880 sectors  ( 1474560 bytes )"
                               "\r\n"
                               "Free Sectors : 2870  ( 1469440 bytes )")));
  Remount saved(ReadFileBytes(image));
  // Only the signature's last letter changes in the old DDT.
  EXPECT_TRUE(
      BytesEqual(std::span(saved.sector(10)).first(3), Hex("44 44 45")));
  // Builds the expected sector from the old one with a single letter changed, T to E, so that the
  // comparison shows the rest of the DDT untouched.
  std::vector<uint8_t> old_ddt = before;
  SectorOf(old_ddt, 10)[2] = 'E';
  EXPECT_TRUE(BytesEqual(saved.sector(10), SectorOf(old_ddt, 10)));
  // Both sectors of the pair must be free again, and with them the count goes from 2868 to 2870
  // and the first free sector back to 10.
  EXPECT_EQ(saved.dat(10), 0x90);
  EXPECT_EQ(saved.dat(11), 0x90);
  EXPECT_EQ(saved.mat_free_count(), 2870u);
  EXPECT_EQ(saved.mat_first_free(), 10u);
  // The slot gets the mark of a deleted entry and is not cleared to zero. Zero would end the list
  // there and hide any members in the slots after it.
  EXPECT_TRUE(BytesEqual(std::span(saved.sector(9)).first(8),
                         Hex("FF FF FF FF 00 00 00 00")));
  EXPECT_EQ(ResolveDirectory(saved.volume(), "/DOCS"), 0u);
}

// Gives the directory as a pattern, as a path with a pattern in its last part, and as a name
// relative to the current directory. The boxes must show the name found, not the text typed.
TEST(DeleteFsDirectoryTest, FindsTheDirectoryByPatternAndRelativePath) {
  struct Case {
    std::string current;
    std::string typed;
    std::string name;
    uint32_t removed;
    // The sector and slot where the parent lists the directory. EMPTY is the third entry in the
    // root's data at 9, so slot 2; SUB is the first in the data of DOCS at 13, so slot 0.
    uint32_t parent_data;
    std::size_t slot;
  };
  const Case cases[] = {
      {"/", "E*", "EMPTY", kEmpty, 9, 2},
      {"/", "DOCS/S?B", "SUB", kSub, kDocs + 1, 0},
      {"/DOCS", "SUB", "SUB", kSub, kDocs + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SessionBench bench{ui::RegisterDirectoryCommands};
    const std::filesystem::path image = Load(bench, MixedTree());
    ASSERT_GT(ChangeDirectory(bench.session.volume(), c.current), 0u);
    bench.dialogs.Type(c.typed);
    bench.dialogs.AnswerQuestion(ui::Answer::kYes);

    bench.Run("fsRmDir");

    ASSERT_EQ(bench.dialogs.boxes().size(), 2u);
    EXPECT_EQ(bench.dialogs.boxes()[0].text,
              "Do you want to delete directory '" + c.name + "' ?");
    EXPECT_EQ(bench.dialogs.boxes()[1].text,
              "'" + c.name + "' has been deleted...");
    Remount saved(ReadFileBytes(image));
    EXPECT_EQ(ReadSlot(saved.sector(c.parent_data), c.slot), 0xFFFFFFFFu);
    EXPECT_EQ(saved.dat(c.removed), 0x90);
  }
}

// Goes through the ways a removal is turned down before anything is written. The image, the
// current path and its address must be the same afterwards.
TEST(DeleteFsDirectoryTest, RefusalsLeaveTheVolumeAsItWas) {
  struct Case {
    const char* what;
    std::string current;
    std::string typed;
    // No value means the command must refuse before it asks; a value means the question is
    // expected and gets this answer.
    std::optional<ui::Answer> answer;
    std::vector<std::string> shown;  // after the input box
  };
  const std::string kNotice = NoticeLine(kDeleteTitle, kNotFound);
  const std::string kNotEmpty =
      NoticeLine(kDeleteTitle, "Directory is not empty!");
  // The root is passed over without any box. The pattern * meets README first and stops at it,
  // though directories follow. Only the current directory itself is refused by name: its ancestor
  // is asked about and then found not empty, since it still lists the way down.
  const Case cases[] = {
      {"the root", "/", "/", std::nullopt, {}},
      {"no such name", "/", "NOPE", std::nullopt, {kNotice}},
      {"a file", "/", "README", std::nullopt, {kNotice}},
      {"a pattern whose first match is a file",
       "/",
       "*",
       std::nullopt,
       {kNotice}},
      {"lower case", "/", "empty", std::nullopt, {kNotice}},
      {"a name Latin-1 cannot hold", "/", "\xCE\xA9", std::nullopt, {kNotice}},
      {"the current directory",
       "/DOCS",
       "/DOCS",
       std::nullopt,
       {NoticeLine(kDeleteTitle, "Current directory can not be deleted !")}},
      {"an ancestor of the current directory",
       "/DOCS/SUB",
       "/DOCS",
       ui::Answer::kYes,
       {QuestionLine(kDeleteTitle, "Do you want to delete directory 'DOCS' ?"),
        kNotEmpty}},
      {"a directory holding a file",
       "/",
       "DOCS",
       ui::Answer::kYes,
       {QuestionLine(kDeleteTitle, "Do you want to delete directory 'DOCS' ?"),
        kNotEmpty}},
      {"answered No",
       "/",
       "EMPTY",
       ui::Answer::kNo,
       {QuestionLine(kDeleteTitle,
                     "Do you want to delete directory 'EMPTY' ?")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionBench bench{ui::RegisterDirectoryCommands};
    const std::vector<uint8_t> before = MixedTree();
    const std::filesystem::path image = Load(bench, before);
    const uint32_t current = ChangeDirectory(bench.session.volume(), c.current);
    // 0 means the path was not found. Without this check the case would run from the wrong
    // directory.
    ASSERT_GT(current, 0u);
    bench.dialogs.Type(c.typed);
    if (c.answer) bench.dialogs.AnswerQuestion(*c.answer);

    bench.Run("fsRmDir");

    // The input box always comes first; the case lists only what follows it.
    std::vector<std::string> expected = {DeleteInputLine()};
    expected.insert(expected.end(), c.shown.begin(), c.shown.end());
    EXPECT_THAT(bench.dialogs.transcript(), ElementsAreArray(expected));
    EXPECT_TRUE(BytesEqual(ReadFileBytes(image), before));
    EXPECT_EQ(bench.session.volume().state().current_directory_path, c.current);
    EXPECT_EQ(bench.session.volume().state().current_directory_address,
              current);
  }
}

// Fails one step of the removal in each case and checks the box it is reported under and the
// writes made before it.
TEST(DeleteFsDirectoryTest, FailuresAreWarnedAboutUnderTheirSteps) {
  // Removing /EMPTY (DDT 14, data 15): the search reads 8, 9, 10, 12, 14;
  // the command reads 14 again, the removal 14, 15, 8, 9; then it writes
  // 14, the DAT (2), the MAT (1) and 9.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> prepare;
    Rule rule;
    // Whether the question comes before the failure. Sector 14 is read once by the search, once
    // before asking and once by the removal, so failing its second read stops the command with no
    // question and failing the third comes after the Yes.
    bool asked;
    ui::MessageKind kind;
    std::string_view title;
    std::string_view text;
    // A full removal writes the parent's data (9), then the DDT (14), the DAT (2) and the MAT (1);
    // each case lists the part of this that was done when the failure came.
    std::vector<uint32_t> writes;
  };
  auto no_change = [](std::vector<uint8_t>&) {};
  const ui::MessageKind kWarning = ui::MessageKind::kWarning;
  const std::string_view kParent = " Reading Parent DDT Sector";
  const Case cases[] = {
      {"its descriptor, read before asking",
       no_change,
       Nth(Transfer::kRead, kEmpty, 2),
       false,
       ui::MessageKind::kNotice,
       kDeleteTitle,
       kNotFound,
       {}},
      {"its descriptor, read again to remove it",
       no_change,
       Nth(Transfer::kRead, kEmpty, 3),
       true,
       ui::MessageKind::kNotice,
       kDeleteTitle,
       kNotFound,
       {}},
      {"its data read",
       no_change,
       Nth(Transfer::kRead, kEmpty + 1),
       true,
       kWarning,
       " Reading Directory Data",
       "Reading Error !",
       {}},
      {"the parent's descriptor read",
       no_change,
       Nth(Transfer::kRead, 8, 2),
       true,
       kWarning,
       kParent,
       "Reading Error !",
       {}},
      {"the parent's data read",
       no_change,
       Nth(Transfer::kRead, 9, 2),
       true,
       kWarning,
       " Reading Parent Directory Data",
       "Reading Error !",
       {}},
      {"a parent that is no directory",
       [](std::vector<uint8_t>& image) {
         // Sector 11 holds README's five data bytes, so it has no directory signature and the
         // check of the parent fails on it.
         WriteU32(SectorOf(image, kEmpty), desc::kParentAddress, kReadme + 1);
       },
       Never(),
       true,
       kWarning,
       kParent,
       "Invalid Directory Descriptor Table !",
       {}},
      {"a parent with another serial",
       [](std::vector<uint8_t>& image) {
         // The address still leads to the root, a sound directory, so the serial is the one thing
         // that does not match.
         WriteU32(SectorOf(image, kEmpty), desc::kParentSerialLow, 0x01020304);
       },
       Never(),
       true,
       kWarning,
       kParent,
       "Wrong Directory Serial Number !",
       {}},
      {"a parent that does not list it",
       [](std::vector<uint8_t>& image) {
         // Points EMPTY at DOCS with the serial DOCS really has. The checks of signature and
         // serial pass, and the removal gets as far as looking for the slot, which DOCS does not
         // have.
         WriteU32(SectorOf(image, kEmpty), desc::kParentAddress, kDocs);
         WriteU32(SectorOf(image, kEmpty), desc::kParentSerialLow,
                  ReadU32(SectorOf(image, kDocs), desc::kSerial));
       },
       Never(),
       true,
       kWarning,
       " Delete FS Directory [ Error ]",
       "Directory Entry could not be found !",
       {}},
      // The parent's slot goes first, so that no failure after it leaves
      // an entry naming freed sectors.
      {"the parent's data written",
       no_change,
       Nth(Transfer::kWrite, 9),
       true,
       kWarning,
       " Writing Directory Data",
       "Writing Error !",
       {}},
      {"the DDT written",
       no_change,
       Nth(Transfer::kWrite, kEmpty),
       true,
       kWarning,
       " Writing DDT Sector",
       "Writing Error !",
       {9}},
      {"the DAT read",
       no_change,
       Nth(Transfer::kRead, 2),
       true,
       kWarning,
       " Reading DAT Sectors",
       "Reading Error !",
       {9, kEmpty}},
      {"the DAT written",
       no_change,
       Nth(Transfer::kWrite, 2),
       true,
       kWarning,
       " Writing DAT Sectors",
       "Writing Error !",
       {9, kEmpty}},
      {"the MAT read",
       no_change,
       Nth(Transfer::kRead, 1),
       true,
       kWarning,
       " Reading MAT Sector",
       "Reading Error !",
       {9, kEmpty, 2}},
      {"the MAT written",
       no_change,
       Nth(Transfer::kWrite, 1),
       true,
       kWarning,
       " Writing MAT Sector",
       "Writing Error !",
       {9, kEmpty, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = MixedTree();
    // Runs before the bench is built, because the bench takes the image and mounts it.
    c.prepare(image);
    SessionBench bench(DiskKivoImage(image), {ui::RegisterDirectoryCommands});
    bench.fail_on = c.rule;
    bench.dialogs.Type("EMPTY");
    // Scripted only where a question is due, so that ScriptUsed below can hold for the cases that
    // stop earlier.
    if (c.asked) bench.dialogs.AnswerQuestion(ui::Answer::kYes);

    bench.Run("fsRmDir");

    std::vector<ScriptedDialogs::Box> expected;
    if (c.asked) {
      expected.push_back({ui::MessageKind::kQuestion, std::string(kDeleteTitle),
                          "Do you want to delete directory 'EMPTY' ?"});
    }
    expected.push_back({c.kind, std::string(c.title), std::string(c.text)});
    // The question, if there is one, and a single failure box: no success notice may follow a
    // failed step.
    EXPECT_THAT(bench.dialogs.boxes(), ElementsAreArray(expected));
    EXPECT_TRUE(bench.dialogs.ScriptUsed());
    EXPECT_THAT(bench.WritesPassed(), ElementsAreArray(c.writes));
    // The volume summary is put in the label on success, so after a failure the label must not
    // have been touched.
    EXPECT_THAT(bench.dialogs.label_history(), IsEmpty());
  }
}

// ---------------------------------------------------------------------------
// Open FS File and Open Next FS File.

TEST(FindCommandsTest, NameTheMatchesInSlotOrder) {
  const std::string kFirst = " Find First File (or Directory)";
  const std::string kNext = " Find Next File (or Directory)";
  const std::string kPrompt = "FS File (Directory) Name :";
  // The two helpers differ in their titles alone; the wording inside the box is left to each case.
  auto first = [](std::string_view text) {
    return NoticeLine(" Find First File [ Found ]", text);
  };
  auto next = [](std::string_view text) {
    return NoticeLine(" Find Next File [ Found ]", text);
  };
  const std::string kNothing = "File or Directory could not be found!";
  // One row is one run of a command on a fresh copy of the mixed tree, with the root as current
  // directory.
  struct Case {
    const char* command;
    std::string typed;
    std::vector<std::string> shown;  // after the input box
  };
  // fsOpenFile shows the first match and stops, while fsOpenNextFile goes through them all, with
  // Next in the text from the second one on. For * the order is README, DOCS, EMPTY, NOTES.TXT:
  // slot order, with the deleted slot between the last two skipped. Case counts, so readme finds
  // nothing.
  const Case cases[] = {
      {"fsOpenFile", "*", {first("FS File Name : README")}},
      {"fsOpenFile", "D*", {first("FS Directory Name : DOCS")}},
      {"fsOpenFile", "/DOCS/*.TXT", {first("FS File Name : A.TXT")}},
      {"fsOpenFile",
       "readme",
       {NoticeLine(" Find First File [ Not Found ]", kNothing)}},
      {"fsOpenFile",
       "GONE",
       {NoticeLine(" Find First File [ Not Found ]", kNothing)}},
      {"fsOpenNextFile",
       "*",
       {next("FS File Name : README"), next("FS Next Directory Name : DOCS"),
        next("FS Next Directory Name : EMPTY"),
        next("FS Next File Name : NOTES.TXT")}},
      {"fsOpenNextFile", "*.TXT", {next("FS File Name : NOTES.TXT")}},
      {"fsOpenNextFile",
       "/DOCS/*",
       {next("FS Directory Name : SUB"), next("FS Next File Name : A.TXT")}},
      {"fsOpenNextFile",
       "Z*",
       {NoticeLine(" Find Next File [ Not Found ]", kNothing)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.typed);
    SessionBench bench{ui::RegisterDirectoryCommands};
    const std::vector<uint8_t> before = MixedTree();
    const std::filesystem::path image = Load(bench, before);
    bench.dialogs.Type(c.typed);

    bench.Run(c.command);

    // The two commands differ in the title of their input box. The name is compared as a
    // string_view, since comparing the pointers would not compare the text.
    std::vector<std::string> expected = {
        InputLine(std::string_view(c.command) == "fsOpenFile" ? kFirst : kNext,
                  kPrompt, "")};
    expected.insert(expected.end(), c.shown.begin(), c.shown.end());
    EXPECT_THAT(bench.dialogs.transcript(), ElementsAreArray(expected));
    // A search through /DOCS must not leave the session in that directory.
    EXPECT_EQ(bench.session.volume().state().current_directory_path, "/");
    EXPECT_TRUE(BytesEqual(ReadFileBytes(image), before));
  }
}

// The pattern has no path, so it is looked up in /DOCS, which is current; in the root A* would
// match nothing.
TEST(FindCommandsTest, SearchTheCurrentDirectoryAndKeepTheSearch) {
  SessionBench bench{ui::RegisterDirectoryCommands};
  Load(bench, MixedTree());
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "/DOCS"), kDocs);
  bench.dialogs.Type("A*");

  bench.Run("fsOpenFile");

  EXPECT_THAT(bench.dialogs.boxes(),
              ElementsAre(ScriptedDialogs::Box{ui::MessageKind::kNotice,
                                               " Find First File [ Found ]",
                                               "FS File Name : A.TXT"}));
  // The session keeps where the match lies, for a search that goes on.
  const FindState& state = bench.session.find_state();
  // The match is recorded by its place: the descriptor of the directory searched, data sector 1,
  // which is the first after that descriptor, and slot 1, since SUB has slot 0.
  EXPECT_EQ(state.pattern, "A*");
  EXPECT_EQ(state.at.descriptor, kDocs);
  EXPECT_EQ(state.at.sector_index, 1u);
  EXPECT_EQ(state.at.slot, 1u);
}

// The answer is two blanks, which trim to nothing, so neither command may report a match or a
// failed search.
TEST(FindCommandsTest, AnEmptyAnswerShowsNothing) {
  for (const char* command : {"fsOpenFile", "fsOpenNextFile"}) {
    SCOPED_TRACE(command);
    SessionBench bench{ui::RegisterDirectoryCommands};
    Load(bench, MixedTree());
    bench.dialogs.Type("  ");

    bench.Run(command);

    EXPECT_THAT(bench.dialogs.boxes(), IsEmpty());
  }
}

// ---------------------------------------------------------------------------
// Change FS Directory, Current FS Directory and ChangeDirectory.

TEST(ChangeFsDirectoryTest, ChangesToTheNamedDirectory) {
  // Kept as a local copy so that the serials expected below can be read straight from the image.
  std::vector<uint8_t> tree = MixedTree();
  struct Case {
    std::string start;
    std::string typed;
    std::string path;  // as stored and shown
    uint32_t address;
  };
  // The path is kept as it was typed, including a slash at its end, while a relative name is
  // joined to the current path. The root is at sector 8.
  const Case cases[] = {
      {"/", "DOCS", "/DOCS", kDocs},
      {"/", "/DOCS/SUB/", "/DOCS/SUB/", kSub},
      {"/DOCS", "SUB", "/DOCS/SUB", kSub},
      {"/DOCS/SUB", "/", "/", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SessionBench bench{ui::RegisterDirectoryCommands};
    Load(bench, tree);
    ASSERT_GT(ChangeDirectory(bench.session.volume(), c.start), 0u);
    bench.dialogs.Type(c.typed);

    bench.Run("fsChDir");

    EXPECT_THAT(
        bench.dialogs.transcript(),
        ElementsAre(InputLine("Change FS Directory", "Directory Name", ""),
                    NoticeLine(" Change FS Directory",
                               "Current directory has been changed to '" +
                                   c.path + "' ..."),
                    LabelSetLine("FS Directory : " + c.path)));
    const VolumeState& state = bench.session.volume().state();
    EXPECT_EQ(state.current_directory_path, c.path);
    EXPECT_EQ(state.current_directory_address, c.address);
    // The serial is stored along with the path and the address, and all three must belong to the
    // same directory.
    EXPECT_EQ(state.current_directory_serial,
              ReadU32(SectorOf(tree, c.address), desc::kSerial));

    // The second command reads back what the first one stored, so the label must show the same
    // path again.
    bench.Run("fsCurDir");
    EXPECT_EQ(bench.dialogs.LabelText(), "FS Directory : " + c.path);
  }
}

// Each text is tried from /DOCS. Two dots do not lead to the parent, a doubled slash is not
// skipped, and a pattern is not accepted in the middle of a path.
TEST(ChangeFsDirectoryTest, ADirectoryNotFoundChangesNothing) {
  for (const char* typed :
       {"..", "README", "docs", "/DOCS//SUB", "A?/SUB", "\xCE\xA9"}) {
    SCOPED_TRACE(typed);
    SessionBench bench{ui::RegisterDirectoryCommands};
    Load(bench, MixedTree());
    ASSERT_EQ(ChangeDirectory(bench.session.volume(), "/DOCS"), kDocs);
    // A copy and not a reference, as the session's state would otherwise be compared with itself.
    const VolumeState before = bench.session.volume().state();
    // A text the command would not write by itself, so that any change to the label shows.
    bench.dialogs.SetLabel("as it was");
    bench.dialogs.Type(typed);

    bench.Run("fsChDir");

    EXPECT_EQ(bench.dialogs.boxes().back(),
              (ScriptedDialogs::Box{ui::MessageKind::kNotice, "",
                                    "Directory not found !"}));
    EXPECT_EQ(bench.dialogs.LabelText(), "as it was");
    const VolumeState& after = bench.session.volume().state();
    EXPECT_EQ(after.current_directory_path, before.current_directory_path);
    EXPECT_EQ(after.current_directory_address,
              before.current_directory_address);
    EXPECT_EQ(after.current_directory_serial, before.current_directory_serial);
  }
}

// Cancel is not the same as a name that was not found: no box may appear and the label has no
// entry at all.
TEST(ChangeFsDirectoryTest, AnEmptyAnswerShowsNothing) {
  SessionBench bench{ui::RegisterDirectoryCommands};
  Load(bench, MixedTree());
  bench.dialogs.CancelInput();

  bench.Run("fsChDir");

  EXPECT_THAT(bench.dialogs.boxes(), IsEmpty());
  EXPECT_THAT(bench.dialogs.label_history(), IsEmpty());
}

// Calls the function beneath the command directly. It trims the text, returns 0 for a file or a
// name the volume cannot hold, and shows no dialog in either case.
TEST(ChangeDirectoryTest, ReturnsTheAddressOfTheDirectoryTheTextNames) {
  SessionBench bench{ui::RegisterDirectoryCommands};
  Load(bench, MixedTree());

  EXPECT_EQ(ui::ChangeDirectory(bench.session, "  DOCS  "), kDocs);
  EXPECT_EQ(bench.session.volume().state().current_directory_path, "/DOCS");
  EXPECT_EQ(ui::ChangeDirectory(bench.session, "A.TXT"), 0u);
  EXPECT_EQ(ui::ChangeDirectory(bench.session, "\xCE\xA9"), 0u);
  // SUB is found only from /DOCS, so this also shows that the two failed calls before it left the
  // current directory alone.
  EXPECT_EQ(ui::ChangeDirectory(bench.session, "SUB"), kSub);
  EXPECT_EQ(bench.session.volume().state().current_directory_path, "/DOCS/SUB");
  EXPECT_THAT(bench.dialogs.transcript(), IsEmpty());
}

TEST(CurrentFsDirectoryTest, ShowsThePathWithoutReadingTheVolume) {
  // No image at all: the path is the one the load step set.
  SessionBench bench{ui::RegisterDirectoryCommands};

  bench.Run("fsCurDir");
  EXPECT_EQ(bench.dialogs.LabelText(), "FS Directory : /");

  // Set by hand to a Latin-1 byte and a trailing blank: the label must show the letter as UTF-8
  // and drop the blank.
  bench.session.volume().state().current_directory_path = "/A\xE9 ";
  bench.Run("fsCurDir");
  EXPECT_EQ(bench.dialogs.LabelText(), "FS Directory : /A\xC3\xA9");

  // With no path stored the label says NONE instead of ending after the colon.
  bench.session.volume().state().current_directory_path.clear();
  bench.Run("fsCurDir");
  EXPECT_EQ(bench.dialogs.LabelText(), "FS Directory : NONE");
}

}  // namespace
}  // namespace vq2::test
