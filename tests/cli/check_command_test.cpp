// vq2 check run on damaged images: the exact lines and exit status of -n,
// -y and -p, that -n changes nothing, that -y leaves a volume a second check
// finds clean with every whole file readable, and the usage and operational
// errors. The prompt on a terminal and the refusal without one run the real
// program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/text.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::BusyVolume;
using test::BytesEqual;
using test::DatByte;
using test::FreeInDat;
using test::GetU32;
using test::PutFdt;
using test::PutU32;
using test::SectorOf;
using test::Vq2;
using test::Vq2Result;

using Image = std::vector<uint8_t>;

// Built on the first call and then shared by the tests in this program. The object is allocated
// and deliberately never deleted, so no destructor runs at exit. Callers get a const reference; a
// test that wants damage copies image() into an Image of its own first, so one test's damage
// cannot reach the next.
const BusyVolume& Busy() {
  static const BusyVolume* busy = new BusyVolume();
  return *busy;
}

// "IMG" in expected text stands for the image's path.
std::string WithImage(std::string text, const std::string& image) {
  // The search resumes after the path just inserted, not at its start. With a path that itself
  // contains "IMG", searching the inserted text again would replace it over and over and never
  // end. Every "IMG" in the text is replaced, so an expected line must not use those three letters
  // for anything else, such as a file name.
  for (std::size_t at = text.find("IMG"); at != std::string::npos;
       at = text.find("IMG", at + image.size())) {
    text.replace(at, 3, image);
  }
  return text;
}

// Each line gets its own line end, the last one too, so the result compares equal to a whole
// output stream. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The summary of the undamaged volume. The eight objects are the directories /, /DOCS and
// /DOCS/SUB and the files /A.TXT, /DOCS/B.TXT, /DOCS/SUB/C.BIN, /E.TXT and BOOT.BIN. Used and free
// sectors add up to the medium: 26 + 2854 = 2880. A repair that gives up nothing must lead back to
// exactly this line.
constexpr char kBusyClean[] =
    "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, 0 "
    "findings, 0 repaired";

// The same volume with one finding that costs no object and no sector. Note the singular
// "finding": the program writes "1 finding" but "0 findings" and "2 findings", and the expected
// text has to follow.
constexpr char kBusyOneFinding[] =
    "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, 1 "
    "finding, 0 repaired";
// Findings are still counted after they are repaired, so a complete repair of one shows 1 and 1;
// it is the following check that goes back to 0 findings.
constexpr char kBusyOneRepaired[] =
    "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, 1 "
    "finding, 1 repaired";
// Shared by the two cases that destroy the MAT, one by its signature and one by clearing the whole
// sector. Both must give the same words, because the fields are worked out from the DAT and not
// from what is left in the MAT.
constexpr char kNoMatSignature[] =
    "the boot sector puts the MAT at sector 1, which has no MAT signature; "
    "the DAT at sector 2 tells its fields";

// One damaged image: the damage, and what check prints for it: -n on the
// damaged image, -y on it, and -n again after -y. The files named in lost
// are given up by the repair (or by the damage itself); every other file of
// the busy volume is whole after -y.
struct DamageCase {
  // Also becomes the last part of the test's name through the generator at the instantiation, so
  // it must be unique among the cases and made of letters, digits and underscores, as GoogleTest
  // demands.
  const char* label;
  // Changes a private copy of the busy volume in memory, before it is written to the image file.
  // Where one change makes another field disagree, the lambda has to adjust that field too, or the
  // check prints a further finding that the case does not expect.
  std::function<void(Image&)> damage;
  // Complete standard output, one element per line, the summary last. The comparison is exact, so
  // the order of the findings is part of what is tested.
  std::vector<std::string> check_n;
  // May hold more findings than check_n. Clearing an entry can leave its sectors without a holder,
  // and that is reported in the same run: with EntryWrongSelf, -n gives 1 finding, while -y gives
  // 2 and repairs both.
  std::vector<std::string> check_y;
  // What a second -n prints. It is the plain busy summary where nothing was given up. Where
  // something was recorded in /FOUND, the new directory takes two sectors for itself, so 26 used
  // becomes 28 and 2854 free becomes 2852.
  std::vector<std::string> after;
  // Paths as the fixture spells them, such as "/E.TXT", or "BOOT.BIN" without a slash for the
  // startup file that no directory lists. A path misspelt here matches nothing, and the file is
  // then still required to be whole.
  std::vector<std::string> lost = {};
  // Files -y records in /FOUND, each with the fixture file whose bytes it
  // holds (then zeros to its whole sectors).
  std::vector<std::pair<std::string, std::string>> recovered = {};
  // Exit status 4 means findings are left on the volume, which is what -n returns for any real
  // finding. Cases with nothing but notes set this to 0.
  int n_status = 4;
  // Exit status 1 means that the volume was changed and no finding is left. SharedSector sets 4,
  // as its finding stays, and the cases with notes alone set 0, as -y then writes nothing.
  int y_status = 1;
  // Files whole on the image that vq2 does not reach by their path: a name
  // another member has first, a name no host file takes.
  std::vector<std::string> whole_unnamed = {};
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter in its messages. Without it a failing case would be shown as a dump of the struct's
// raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

// The numbers follow from where the busy volume puts things: boot sector 0, MAT 1, DAT 2-7, root
// descriptor 8, root entries 9, A.TXT 10-12, DOCS 13 with its entries in 14, B.TXT 15-17, SUB 18
// with its entries in 19, C.BIN 20, E.TXT 21-23 and BOOT.BIN 24-25. A file's descriptor comes
// first and its data follows. Moving anything in the fixture changes most of the expected lines.
const std::vector<DamageCase>& DamageCases() {
  // PutU32 takes sector, byte offset, value. Entries are four bytes each, so offset 8 in sector 9
  // is slot 2. In the MAT, 4 is the volume size, 12 the DAT's address, 16 its sector count, 20 the
  // free count, 24 the first free sector. In a file descriptor, 8 is its own address, 12 the
  // continuation, 16 the data sector count, 24 the parent's serial, 28 the size. In the boot
  // sector, 20 is the startup file and 28 the RDT.
  static const std::vector<DamageCase> cases = {
      {"BootSignature",
       [](Image& image) { image[511] = 0x00; },
       {"boot sector: signature 55 00, not 55 AA",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"boot sector: signature 55 00, not 55 AA (rewritten)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"VolumeSize",
       [](Image& image) { PutU32(image, 1, 4, 2000); },
       {"MAT: volume size 2000 sectors, the medium has 2880",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"MAT: volume size 2000 sectors, the medium has 2880 (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"DatSectorCount",
       [](Image& image) { PutU32(image, 1, 16, 5); },
       {"MAT: 5 DAT sectors, a volume of 2880 sectors has 6",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"MAT: 5 DAT sectors, a volume of 2880 sectors has 6 (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"RootDataCount",
       [](Image& image) { PutU32(image, 8, 16, 0); },
       {"/: the root directory descriptor gives 0 data sectors",
        "IMG: 2 objects (1 directory, 1 file), 26 sectors used, 2854 free, 1 "
        "finding, 0 repaired"},
       {"/: the root directory descriptor gives 0 data sectors (set to 1)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"SystemCode",
       [](Image& image) { DatByte(image, 3) = 0xF0; },
       {"sector 3: DAT code 0xF0, the volume's own sector has 0x03",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"sector 3: DAT code 0xF0, the volume's own sector has 0x03 (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"EntryPastEnd",
       [](Image& image) { PutU32(image, 9, 8, 3001); },
       {"/: slot 2 of sector 9 points at sector 3001, past the volume end",
        "sectors 21-23: in use in the DAT, held by nothing, holding data",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"/: slot 2 of sector 9 points at sector 3001, past the volume end "
        "(cleared)",
        "sectors 21-23: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/E.TXT)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "2 findings, 2 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"/E.TXT"},
       {{"/FOUND/E.TXT", "/E.TXT"}}},
      {"EntryNoDescriptor",
       [](Image& image) { PutU32(image, 14, 8, 11); },
       {"/DOCS: slot 2 of sector 14 points at sector 11, which holds no "
        "descriptor",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/DOCS: slot 2 of sector 14 points at sector 11, which holds no "
        "descriptor (cleared)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"EntryDeleted",
       [](Image& image) {
         // A delete cut short after the run was freed.
         SectorOf(image, 21)[2] = 'E';
         // Frees the descriptor and both data sectors, 21 to 23, and the free count goes with
         // them: 2854 + 3 = 2857, and 26 - 3 = 23 used. The slot in sector 9 still points at 21,
         // which leaves one finding.
         FreeInDat(image, 21, 3);
         // The lowest free sector is now 21 instead of 26. If the MAT kept the old value, the
         // check would add a "first free sector" finding to the one this case is about.
         PutU32(image, 1, 24, 21);
       },
       {"/E.TXT: slot 2 of sector 9 points at sector 21, a deleted descriptor",
        "IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "1 finding, 0 repaired"},
       {"/E.TXT: slot 2 of sector 9 points at sector 21, a deleted descriptor "
        "(cleared)",
        "IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "1 finding, 1 repaired"},
       {"IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "0 findings, 0 repaired"},
       {"/E.TXT"}},
      {"EntryWrongSelf",
       [](Image& image) { PutU32(image, 15, 8, 99); },
       {"/DOCS/B.TXT: the descriptor at sector 15 gives its own address as 99",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/DOCS/B.TXT: the descriptor at sector 15 gives its own address as 99 "
        "(entry cleared)",
        "sectors 15-17: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/FILE0001.REC)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "2 findings, 2 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"/DOCS/B.TXT"},
       {{"/FOUND/FILE0001.REC", "/DOCS/B.TXT"}}},
      {"CountPastSizeReachesSub",
       [](Image& image) { PutU32(image, 15, 16, 5000); },
       // The count, not the file, is the damage: trimmed to the size, it
       // keeps B.TXT whole.
       {"/DOCS/B.TXT: 5000 data sectors for a size that needs 2 reach sector "
        "18, another object's descriptor",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/DOCS/B.TXT: 5000 data sectors for a size that needs 2 reach sector "
        "18, another object's descriptor (count trimmed)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"RunPastEnd",
       // A count its size agrees with, but past the volume end.
       [](Image& image) {
         // Count and size are raised together. With the size left alone, the count would be taken
         // as the damage and trimmed, as in CountPastSizeReachesSub; here there is no smaller
         // count to trust, so the entry is cleared and the sectors are recorded in /FOUND.
         PutU32(image, 21, 16, 5000);
         // Exactly the bytes of 5000 full sectors, 5000 * 512 = 2560000, so that the size needs
         // just the count written above. The volume has 2880 sectors, so such a run cannot fit
         // behind sector 21.
         PutU32(image, 21, 28, 5000 * kSectorSize);
       },
       {"/E.TXT: 5000 data sectors behind sector 21 run past the volume end",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/E.TXT: 5000 data sectors behind sector 21 run past the volume end "
        "(entry cleared)",
        "sectors 21-23: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/FILE0001.REC)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "2 findings, 2 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"/E.TXT"},
       {{"/FOUND/FILE0001.REC", "/E.TXT"}}},
      {"SharedSector",
       [](Image& image) {
         // A second file whose FDT lies in E.TXT's run.
         PutFdt(image, 22, 1, 8, "F.TXT");
         // Offset 12 is slot 3 of the root's entries, the one after E.TXT's. F.TXT is thereby a
         // listed member and is counted, giving 9 objects and 6 files, yet the used sectors stay
         // at 26, since a sector claimed twice is in use once.
         PutU32(image, 9, 12, 22);
       },
       {"/F.TXT: sector 22 is held by /E.TXT already",
        "IMG: 9 objects (3 directories, 6 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       // Neither claim is better: both stay, and the finding is left.
       {"/F.TXT: sector 22 is held by /E.TXT already",
        "IMG: 9 objects (3 directories, 6 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/F.TXT: sector 22 is held by /E.TXT already",
        "IMG: 9 objects (3 directories, 6 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/E.TXT"},  // F.TXT's FDT was written over its data
       {},
       4,
       4},
      {"NoDataSectors",
       [](Image& image) { PutU32(image, 18, 16, 0); },
       {"/DOCS/SUB: the directory descriptor gives no data sectors",
        "sector 19: in use in the DAT, held by nothing, holding data",
        "sector 20: in use in the DAT, held by nothing",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "3 findings, 0 repaired"},
       {"/DOCS/SUB: the directory descriptor gives no data sectors (entry "
        "cleared)",
        "sectors 18-19: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/FILE0001.REC)",
        "sector 20: in use in the DAT, held by nothing (freed)",
        "IMG: 8 objects (3 directories, 5 files), 27 sectors used, 2853 free, "
        "3 findings, 3 repaired"},
       {"IMG: 8 objects (3 directories, 5 files), 27 sectors used, 2853 free, "
        "0 findings, 0 repaired"},
       {"/DOCS/SUB/C.BIN"}},
      {"WrongParent",
       [](Image& image) { PutU32(image, 20, 24, 0x01020304); },
       {"/DOCS/SUB/C.BIN: records parent sector 18 serial 0102-0304, but is "
        "listed by sector 18 serial 150E-1B44",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/DOCS/SUB/C.BIN: records parent sector 18 serial 0102-0304, but is "
        "listed by sector 18 serial 150E-1B44 (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"RunFree",
       [](Image& image) {
         // A record cut short before its run was committed.
         FreeInDat(image, 21, 3);
         // Sector 21 is the lowest free one while the run is unmarked, so the MAT agrees with the
         // DAT and only the run is reported. When -y marks the run again, the first free sector
         // has to return to 26 along with it, which the clean check afterwards proves.
         PutU32(image, 1, 24, 21);
       },
       {"/E.TXT: 3 sectors of its run are free in the DAT, from sector 21",
        "IMG: 8 objects (3 directories, 5 files), 23 sectors used, 2857 free, "
        "1 finding, 0 repaired"},
       {"/E.TXT: 3 sectors of its run are free in the DAT, from sector 21 "
        "(marked in use)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"ChainLoop",
       [](Image& image) { PutU32(image, 10, 12, 10); },
       {"/A.TXT: the continuation in sector 10 points back at sector 10",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/A.TXT: the continuation in sector 10 points back at sector 10 (cut)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"ChainDeadEnd",
       [](Image& image) { PutU32(image, 15, 12, 11); },
       {"/DOCS/B.TXT: the continuation in sector 15 points at sector 11, which "
        "holds no continuation descriptor",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/DOCS/B.TXT: the continuation in sector 15 points at sector 11, which "
        "holds no continuation descriptor (cut)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"ChainShared",
       [](Image& image) { PutU32(image, 15, 12, 21); },
       {"/DOCS/B.TXT: the continuation at sector 21 covers sector 21, held by "
        "/E.TXT already",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/DOCS/B.TXT: the continuation at sector 21 covers sector 21, held by "
        "/E.TXT already (cut)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"DuplicateName",
       [](Image& image) {
         // The leading blank is part of the test: the stored text differs from A.TXT's, but the
         // check prints it without the blank and takes it for the same name. E.TXT is still whole
         // at sector 21, though the path /A.TXT leads to the first member, so it is listed as not
         // reachable by path.
         WriteTextField(SectorOf(image, 21), desc::kName, desc::kNameWidth,
                        " A.TXT");
       },
       // A state the desktop programs make: a notice, left as it is.
       {"/A.TXT: a second member of this name, at sector 21 (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 1 note"},
       {"/A.TXT: a second member of this name, at sector 21 (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 1 note"},
       {"/A.TXT: a second member of this name, at sector 21 (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 1 note"},
       {},
       {},
       0,
       0,
       {"/E.TXT"}},
      {"UnsafeName",
       [](Image& image) {
         // The literal is split on purpose. A hexadecimal escape in C++ takes every hex digit that
         // follows, so "\x01b" in one piece would be the single byte 0x1B and not the byte 0x01
         // followed by the letter b.
         WriteTextField(SectorOf(image, 20), desc::kName, desc::kNameWidth,
                        "a\x01"
                        "b");
       },
       {"/DOCS/SUB/a\\x01b: the name cannot be used as a host file name (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 1 note"},
       {"/DOCS/SUB/a\\x01b: the name cannot be used as a host file name (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 1 note"},
       {"/DOCS/SUB/a\\x01b: the name cannot be used as a host file name (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 1 note"},
       {},
       {},
       0,
       0},
      {"StartupPastEnd",
       [](Image& image) { PutU32(image, 0, 20, 3000); },
       {"boot sector: the startup file is at sector 3000, past the volume end",
        "sectors 24-25: in use in the DAT, held by nothing, holding data",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"boot sector: the startup file is at sector 3000, past the volume end "
        "(cleared)",
        "sectors 24-25: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/BOOT.BIN)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "2 findings, 2 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"BOOT.BIN"},
       {{"/FOUND/BOOT.BIN", "BOOT.BIN"}}},
      {"StartupNoFile",
       [](Image& image) { PutU32(image, 0, 20, 11); },
       {"boot sector: the startup file is at sector 11, which holds no whole "
        "file descriptor",
        "sectors 24-25: in use in the DAT, held by nothing, holding data",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"boot sector: the startup file is at sector 11, which holds no whole "
        "file descriptor (cleared)",
        "sectors 24-25: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/BOOT.BIN)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "2 findings, 2 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"BOOT.BIN"},
       {{"/FOUND/BOOT.BIN", "BOOT.BIN"}}},
      {"StartupListed",
       [](Image& image) { PutU32(image, 0, 20, 21); },
       {"boot sector: the startup file is at sector 21, the file /E.TXT of a "
        "directory",
        "sectors 24-25: in use in the DAT, held by nothing, holding data",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"boot sector: the startup file is at sector 21, the file /E.TXT of a "
        "directory (cleared)",
        "sectors 24-25: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/BOOT.BIN)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "2 findings, 2 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"BOOT.BIN"},
       {{"/FOUND/BOOT.BIN", "BOOT.BIN"}}},
      {"StartupShared",
       [](Image& image) {
         // A descriptor with one data sector at 23 claims sectors 23 and 24. It overwrites E.TXT's
         // last data sector, which is why E.TXT is named as lost although its entry and descriptor
         // are untouched.
         PutFdt(image, 23, 1, 0, "S.BIN");
         // The boot sector no longer leads to BOOT.BIN in sectors 24-25. With -n, S.BIN's claim
         // still covers 24, so only sector 25 is without a holder; once -y has cleared the startup
         // address, both sectors are, and they are recorded together.
         PutU32(image, 0, 20, 23);
       },
       {"boot sector: the startup file at sector 23 covers sector 23, held by "
        "/E.TXT already",
        "sector 25: in use in the DAT, held by nothing, holding data",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"boot sector: the startup file at sector 23 covers sector 23, held by "
        "/E.TXT already (cleared)",
        "sectors 24-25: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/BOOT.BIN)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "2 findings, 2 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"BOOT.BIN", "/E.TXT"},
       {{"/FOUND/BOOT.BIN", "BOOT.BIN"}}},
      {"Leak",
       [](Image& image) {
         // 0xF0 is the code a file's data sector carries, so sector 40 now counts as in use
         // although no descriptor reaches it.
         DatByte(image, 40) = 0xF0;
         // The neighbouring sector gets the same code so that the report has to join both into one
         // line, "sectors 40-41". Neither holds data, so they are freed and not recorded in
         // /FOUND.
         DatByte(image, 41) = 0xF0;
         // Keeps the MAT in step with the DAT as damaged: 2854 - 2 = 2852. Otherwise the free
         // count would be a second finding, as EveryModeCountsTheSameFindings shows. The first
         // free sector needs no change, since 26 is still free and below 40.
         PutU32(image, 1, 20, GetU32(image, 1, 20) - 2);
       },
       {"sectors 40-41: in use in the DAT, held by nothing",
        "IMG: 8 objects (3 directories, 5 files), 28 sectors used, 2852 free, "
        "1 finding, 0 repaired"},
       // The MAT follows the DAT the repair frees: no finding of its own.
       {"sectors 40-41: in use in the DAT, held by nothing (freed)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"CountPastSize",
       // A.TXT (1000 bytes) counts 3 data sectors: the third is DOCS's DDT.
       [](Image& image) { PutU32(image, 10, 16, 3); },
       {"/A.TXT: 3 data sectors for a size that needs 2 reach sector 13, "
        "another object's descriptor",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/A.TXT: 3 data sectors for a size that needs 2 reach sector 13, "
        "another object's descriptor (count trimmed)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"DestroyedSignature",
       // E.TXT's FDT lost its signature: its data is nobody's.
       [](Image& image) { SectorOf(image, 21)[0] = 'X'; },
       {"/: slot 2 of sector 9 points at sector 21, which holds no descriptor",
        "sectors 22-23: in use in the DAT, held by nothing, holding data",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"/: slot 2 of sector 9 points at sector 21, which holds no descriptor "
        "(cleared)",
        "sectors 21-23: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/FILE0001.REC)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "2 findings, 2 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"/E.TXT"},
       {{"/FOUND/FILE0001.REC", "/E.TXT"}}},
      {"DeletedButWhole",
       // A delete cut short after the slot was cleared: the FDE and its run
       // are still in use.
       [](Image& image) {
         // An 'E' in the third byte of the signature marks the descriptor as deleted. Its name,
         // count and size stay readable, so the run can be recorded under its own name as
         // /FOUND/E.TXT, not as a numbered FILE0001.REC.
         SectorOf(image, 21)[2] = 'E';
         // With the slot cleared as well, no entry points at the deleted descriptor, so there is
         // no entry finding as in EntryDeleted. What remains is that the DAT still has sectors
         // 21-23 in use.
         WriteSlot(SectorOf(image, 9), 2, dir::kDeletedEntry);
       },
       {"sectors 21-23: in use in the DAT, held by nothing, holding data",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"sectors 21-23: in use in the DAT, held by nothing, holding data "
        "(recorded as /FOUND/E.TXT)",
        "IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "1 finding, 1 repaired"},
       {"IMG: 9 objects (4 directories, 5 files), 28 sectors used, 2852 free, "
        "0 findings, 0 repaired"},
       {"/E.TXT"},
       {{"/FOUND/E.TXT", "/E.TXT"}}},
      {"MemberCode",
       // A code no program writes, on A.TXT's data sector.
       [](Image& image) { DatByte(image, 11) = 0x42; },
       {"/A.TXT: 1 sector of its run has a DAT code no program writes there, "
        "from sector 11 (0x42, expected 0xF0)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/A.TXT: 1 sector of its run has a DAT code no program writes there, "
        "from sector 11 (0x42, expected 0xF0) (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"MatSignature",
       [](Image& image) { SectorOf(image, 1)[0] = 'X'; },
       {kNoMatSignature, kBusyOneFinding},
       {std::string(kNoMatSignature) + " (rebuilt)", kBusyOneRepaired},
       {kBusyClean}},
      {"MatWiped",
       // Nothing of the MAT is left: the DAT is found where a new volume
       // has it.
       [](Image& image) {
         // Clears the whole sector, including the DAT's address at offset 12, so no MAT field can
         // help the repair. The expected text is the same as for a lost signature alone.
         std::fill_n(SectorOf(image, 1).begin(), kSectorSize, uint8_t{0});
       },
       {kNoMatSignature, kBusyOneFinding},
       {std::string(kNoMatSignature) + " (rebuilt)", kBusyOneRepaired},
       {kBusyClean}},
      {"UnsafeHostNames",
       [](Image& image) {
         // The file is whole but the test does not fetch it by this name, hence /A.TXT in the last
         // list of the case. The notes come directory by directory, not by sector: both members of
         // / are printed before B.TXT in /DOCS, although B.TXT at sector 15 comes before E.TXT at
         // 21.
         WriteTextField(SectorOf(image, 10), desc::kName, desc::kNameWidth,
                        "A*.TXT");
         // A trailing dot is enough for the note. Unlike the other two, this file is missing from
         // the last list of the case, so the test still reads it back through vq2, as "/E.".
         WriteTextField(SectorOf(image, 21), desc::kName, desc::kNameWidth,
                        "E.");
         // The trailing blank is what earns the note, yet the printed path shows plain
         // /DOCS/B.TXT.
         WriteTextField(SectorOf(image, 15), desc::kName, desc::kNameWidth,
                        "B.TXT ");
       },
       {"/A*.TXT: the name cannot be used as a host file name (note)",
        "/E.: the name cannot be used as a host file name (note)",
        "/DOCS/B.TXT: the name cannot be used as a host file name (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 3 notes"},
       {"/A*.TXT: the name cannot be used as a host file name (note)",
        "/E.: the name cannot be used as a host file name (note)",
        "/DOCS/B.TXT: the name cannot be used as a host file name (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 3 notes"},
       {"/A*.TXT: the name cannot be used as a host file name (note)",
        "/E.: the name cannot be used as a host file name (note)",
        "/DOCS/B.TXT: the name cannot be used as a host file name (note)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "0 findings, 0 repaired, 3 notes"},
       {},
       {},
       0,
       0,
       {"/A.TXT", "/DOCS/B.TXT"}},
      {"MatFreeCount",
       [](Image& image) { PutU32(image, 1, 20, 100); },
       {"MAT: free count 100, the DAT has 2854 free sectors",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"MAT: free count 100, the DAT has 2854 free sectors (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"MatFirstFree",
       [](Image& image) { PutU32(image, 1, 24, 2000); },
       {"MAT: first free sector 2000, expected 26",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"MAT: first free sector 2000, expected 26 (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
  };
  // The vector is static and returned by reference, so it is built once. The damage lambdas in it
  // do not run here, but in the SetUp of the case they belong to.
  return cases;
}

// One test per row of DamageCases. GoogleTest makes a new fixture object for each, so every case
// works on its own folder and its own freshly damaged image.
class CheckDamageTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  // Copies the shared volume, damages the copy in memory and writes it out. The test bodies
  // therefore start with the damaged image already in place.
  void SetUp() override {
    image_ = (dir_ / "v.img").string();
    Image bytes = Busy().image();
    GetParam().damage(bytes);
    test::WriteFileBytes(image_, bytes);
  }
  Image ImageBytes() const { return test::ReadFileBytes(image_); }
  // Builds the text that standard output must equal, byte for byte, with this test's own image
  // path in it.
  std::string Expected(const std::vector<std::string>& lines) const {
    return WithImage(Joined(lines), image_);
  }

  test::TempDir dir_;
  std::string image_;
};

// Three runs on one file, whose order matters. -n comes first and must leave the damage for -y to
// find, and the last -n judges what -y wrote. After that the files are checked twice over: in the
// bytes of the image, and by fetching them through vq2.
TEST_P(CheckDamageTest, ReportsRepairsAndFindsTheRepairClean) {
  const DamageCase& c = GetParam();
  const Image damaged = ImageBytes();

  Vq2Result report = Vq2({"check", "-n", image_});
  EXPECT_EQ(report.out, Expected(c.check_n));
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.status, c.n_status);
  // Compares with the bytes read before the first run. Besides proving that -n writes nothing,
  // this guarantees that -y starts from the damage the case describes.
  EXPECT_TRUE(BytesEqual(ImageBytes(), damaged)) << "-n changed the image";

  Vq2Result repair = Vq2({"check", "-y", image_});
  EXPECT_EQ(repair.out, Expected(c.check_y));
  EXPECT_EQ(repair.err, "");
  EXPECT_EQ(repair.status, c.y_status);

  Vq2Result again = Vq2({"check", "-n", image_});
  EXPECT_EQ(again.out, Expected(c.after));
  // A full repair (1) must leave a volume that checks clean (0). Any other status is expected
  // again: 4 where the finding was left, 0 where there were just notes.
  EXPECT_EQ(again.status, c.y_status == 1 ? 0 : c.y_status);

  Image repaired = ImageBytes();
  for (const test::FixtureFile& file : Busy().files()) {
    if (std::find(c.lost.begin(), c.lost.end(), file.path) != c.lost.end()) {
      continue;
    }
    // Looks at the image's bytes directly, without the vq2 command, so a fault in the repair is
    // not hidden by how the command reads files.
    EXPECT_TRUE(test::FileIsWhole(repaired, file));
    // A parent of 0 marks the startup file, which the boot sector leads to and no directory lists.
    // It has no path to give to "get", so the check of its bytes has to do.
    if (file.parent == 0 ||
        std::find(c.whole_unnamed.begin(), c.whole_unnamed.end(), file.path) !=
            c.whole_unnamed.end()) {
      continue;
    }
    // And vq2 reads it back by its path, under the name it has now.
    std::string path = file.path.substr(0, file.path.rfind('/') + 1) +
                       VolumeToUtf8(test::NameOf(repaired, file.fdt));
    // The folder comes from the fixture's path and the name from the repaired image, as some cases
    // rename a file: "/E.TXT" keeps "/" and takes "E." from the descriptor at sector 21. One host
    // file serves every copy, hence --replace.
    std::string copy = (dir_ / "copy").string();
    Vq2Result get = Vq2({"get", "--replace", image_, path, copy});
    EXPECT_EQ(get.status, 0) << file.path << ": " << get.err;
    EXPECT_TRUE(BytesEqual(test::ReadFileBytes(copy), file.bytes)) << file.path;
  }
  // Things recorded in /FOUND are read through vq2 by their new path and compared with the fixture
  // file they came from. The fixture is asked by the old path, since that file is no longer there
  // on the image.
  for (const auto& [found, from] : c.recovered) {
    std::string copy = (dir_ / "found").string();
    Vq2Result get = Vq2({"get", "--replace", image_, found, copy});
    // ASSERT and not EXPECT: without a successful copy, the bytes read next would be missing or
    // left over from the round before.
    ASSERT_EQ(get.status, 0) << found << ": " << get.err;
    Image bytes = test::ReadFileBytes(copy);
    const Image& original = Busy().file(from).bytes;
    // Must stop the test here if the copy is too short, because first() on a span is undefined for
    // more elements than the span has.
    ASSERT_GE(bytes.size(), original.size()) << found;
    EXPECT_TRUE(BytesEqual(
        std::span<const uint8_t>(bytes).first(original.size()), original))
        << found;
    // What was recorded is measured in whole sectors, so it can be longer than the file was. The
    // rest must be zeros; anything else would be foreign data added to the file.
    EXPECT_TRUE(std::all_of(bytes.begin() + std::ssize(original), bytes.end(),
                            [](uint8_t b) { return b == 0; }))
        << found;
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, CheckDamageTest,
                         ::testing::ValuesIn(DamageCases()),
                         [](const auto& row) {
                           return std::string(row.param.label);
                         });

}  // namespace
}  // namespace vq2

namespace vq2 {
namespace {

// For tests that write their own image. SetUp merely fixes the path and no file exists there until
// Write is called, which may be done many times to start again from known bytes.
class CheckCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = (dir_ / "v.img").string(); }
  void Write(const Image& bytes) { test::WriteFileBytes(image_, bytes); }
  Image ImageBytes() const { return test::ReadFileBytes(image_); }
  std::string Expected(const std::vector<std::string>& lines) const {
    return WithImage(Joined(lines), image_);
  }

  test::TempDir dir_;
  std::string image_;
};

// The ten sectors of a new volume are the boot sector, the MAT, six of DAT, the root's descriptor
// and its one sector of entries: 1 + 1 + 6 + 1 + 1 = 10, which leaves 2870 of 2880. The repairing
// options are tried as well, because a clean volume must not be touched by them either.
TEST_F(CheckCommandTest, CleanVolumesExitZeroWithTheSummaryAndStayUnchanged) {
  struct Case {
    const char* what;
    Image bytes;
    std::string summary;
  };
  const Case cases[] = {
      {"new", test::NewVolumeBytes(),
       "IMG: 1 object (1 directory, 0 files), 10 sectors used, 2870 free, 0 "
       "findings, 0 repaired"},
      {"busy", Busy().image(), kBusyClean},
  };
  for (const Case& c : cases) {
    for (const char* option : {"-n", "-y", "-p"}) {
      // Written again for every option, so that a run that did change the image would not spoil
      // the ones after it.
      Write(c.bytes);
      Vq2Result result = Vq2({"check", option, image_});
      EXPECT_EQ(result.status, 0) << c.what << " " << option;
      EXPECT_EQ(result.out, Expected({c.summary})) << c.what << " " << option;
      EXPECT_EQ(result.err, "") << c.what << " " << option;
      EXPECT_TRUE(BytesEqual(ImageBytes(), c.bytes)) << c.what << " " << option;
    }
  }
}

// -p repairs what keeps every object and frees no sector that holds data:
// E.TXT's run, which nothing lists now, stays for -y to record in /FOUND.
TEST_F(CheckCommandTest, PreenRepairsOnlyWhatIsSafe) {
  // Three kinds of damage in one image, to show the choice -p makes. Clearing the entry would give
  // up a member, so it is left; marking sector 17 in use and freeing the empty sector 40 cost
  // nothing, so they are done.
  Image bytes = Busy().image();
  PutU32(bytes, 9, 8, 3001);  // E.TXT's entry: clearing it asks
  FreeInDat(bytes, 17, 1);    // B.TXT's last data sector: marked again
  DatByte(bytes, 40) = 0xF0;  // a leak: freed
  // Sector 17 became free and sector 40 became used, so the DAT still has 2854 free sectors.
  // Lowering the count by one for sector 40 balances what FreeInDat added for 17, and no free
  // count finding appears.
  PutU32(bytes, 1, 20, GetU32(bytes, 1, 20) - 1);
  Write(bytes);

  // The last finding looks odd but is right: the MAT says 26, and on the volume as read sector 17
  // was the lowest free one, so 17 is expected. The same run marks 17 in use again, and the value
  // that ends up in the MAT is judged by the next check. Three of the five findings are repaired.
  Vq2Result preen = Vq2({"check", "-p", image_});
  EXPECT_EQ(
      preen.out,
      Expected({"/: slot 2 of sector 9 points at sector 3001, past the volume "
                "end",
                "/DOCS/B.TXT: 1 sector of its run is free in the DAT, from "
                "sector 17 (marked in use)",
                "sectors 21-23: in use in the DAT, held by nothing, holding "
                "data",
                "sector 40: in use in the DAT, held by nothing (freed)",
                "MAT: first free sector 26, expected 17 (set)",
                "IMG: 7 objects (3 directories, 4 files), 26 sectors used, "
                "2854 free, 5 findings, 3 repaired"}));
  EXPECT_EQ(preen.err, "");
  // 4 and not 1, although repairs were made: two findings are still on the volume, and that
  // decides the status.
  EXPECT_EQ(preen.status, 4);

  // Shows that what -p repaired stays repaired and that nothing else was disturbed. Just the two
  // findings it declined remain, and the MAT is not mentioned, so its first free sector is 26
  // again.
  Vq2Result left = Vq2({"check", "-n", image_});
  EXPECT_EQ(left.out,
            Expected({"/: slot 2 of sector 9 points at sector 3001, past the "
                      "volume end",
                      "sectors 21-23: in use in the DAT, held by nothing, "
                      "holding data",
                      "IMG: 7 objects (3 directories, 4 files), 26 sectors "
                      "used, 2854 free, 2 findings, 0 repaired"}));
  EXPECT_EQ(left.status, 4);

  // -y completes what -p left. The run at 21-23 still has its descriptor and data, because -p did
  // not free it, so E.TXT can be recorded under its own name.
  Vq2Result repair = Vq2({"check", "-y", image_});
  EXPECT_EQ(repair.out,
            Expected({"/: slot 2 of sector 9 points at sector 3001, past the "
                      "volume end (cleared)",
                      "sectors 21-23: in use in the DAT, held by nothing, "
                      "holding data (recorded as /FOUND/E.TXT)",
                      "IMG: 9 objects (4 directories, 5 files), 28 sectors "
                      "used, 2852 free, 2 findings, 2 repaired"}));
  EXPECT_EQ(repair.status, 1);
  Image repaired = ImageBytes();
  for (const char* path :
       {"/A.TXT", "/DOCS/B.TXT", "/DOCS/SUB/C.BIN", "BOOT.BIN"}) {
    EXPECT_TRUE(test::FileIsWhole(repaired, Busy().file(path)));
  }
  const std::string copy = (dir_ / "e").string();
  ASSERT_EQ(Vq2({"get", image_, "/FOUND/E.TXT", copy}).status, 0);
  EXPECT_TRUE(
      BytesEqual(test::ReadFileBytes(copy), Busy().file("/E.TXT").bytes));
  EXPECT_EQ(Vq2({"check", "-n", image_}).status, 0);
}

// Whatever cannot be read as a VQ2 volume: exit 8, one line, nothing
// written even with -y.
// Names are printed through the one escaper: a stored backslash is doubled,
// so a name holding the byte 0x1B and one holding "\\x1B" print apart (each
// ends in the byte 0x01, so that check notes both).
TEST_F(CheckCommandTest, DistinctNamesPrintDistinctly) {
  Image bytes = Busy().image();
  // Stored as three bytes: the letter a, 0x1B and 0x01.
  WriteTextField(SectorOf(bytes, 10), desc::kName, desc::kNameWidth,
                 "a\x1B\x01");
  // Here the doubled backslash in the source is one stored backslash, followed by the letters x1B,
  // so the volume holds six bytes: a, backslash, x, 1, B and 0x01.
  WriteTextField(SectorOf(bytes, 21), desc::kName, desc::kNameWidth,
                 "a\\x1B\x01");
  Write(bytes);
  Vq2Result report = Vq2({"check", "-n", image_});
  // Taking the C++ escapes away, the lines begin with /a\x1B\x01 and /a\\x1B\x01. If the stored
  // backslash were not doubled, both names would print alike and nobody could tell which file is
  // meant.
  EXPECT_EQ(report.out,
            Expected({"/a\\x1B\\x01: the name cannot be used as a host file "
                      "name (note)",
                      "/a\\\\x1B\\x01: the name cannot be used as a host "
                      "file name (note)",
                      "IMG: 8 objects (3 directories, 5 files), 26 sectors "
                      "used, 2854 free, 0 findings, 0 repaired, 2 notes"}));
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.status, 0);
}

TEST_F(CheckCommandTest, WhatIsNoVolumeIsAnOperationalError) {
  // Filled from a fixed seed, so the "random" image is the same in every run and the message
  // expected for it is settled.
  Image random(kImageSize);
  uint32_t state = 12345;
  for (uint8_t& byte : random) {
    // A linear congruential step; the unsigned 32-bit arithmetic wraps, which is well defined.
    state = state * 1103515245 + 12345;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after very few steps.
    byte = static_cast<uint8_t>(state >> 16);
  }
  // Gives a damaged copy of the busy volume, so that each row of the table below can hold its
  // finished image.
  auto damaged = [](std::function<void(Image&)> damage) {
    Image bytes = Busy().image();
    damage(bytes);
    return bytes;
  };
  struct Case {
    const char* what;
    Image bytes;
    std::string err;
  };
  // Several rows sit right on a limit. Sector 2880 is the first one past the end, since the last
  // is 2879. A DAT of 6 sectors at 2875 would need 2875 + 6 = 2881 sectors. A DAT at 4 would cover
  // 4-9, and the RDT is at 8. The short image lacks one sector: 1474560 - 512 = 1474048. For the
  // random image, the sector number is read from its own bytes.
  const Case cases[] = {
      {"zeros", Image(kImageSize, 0),
       "vq2: IMG: not a VQ2 volume: the boot sector puts the MAT at sector 0, "
       "which has no MAT signature"},
      {"random", random,
       "vq2: IMG: not a VQ2 volume: the boot sector puts the MAT at sector " +
           std::to_string(ReadU32(random, boot::kMatAddress)) +
           ", past the volume end"},
      {"no RDT", damaged([](Image& b) { PutU32(b, 0, 28, 9); }),
       "vq2: IMG: not a VQ2 volume: the boot sector puts the RDT at sector 9, "
       "which has no RDT signature"},
      {"RDT past the end", damaged([](Image& b) { PutU32(b, 0, 28, 2880); }),
       "vq2: IMG: not a VQ2 volume: the boot sector puts the RDT at sector "
       "2880, past the volume end"},
      {"DAT past the end", damaged([](Image& b) { PutU32(b, 1, 12, 2875); }),
       "vq2: IMG: not a VQ2 volume: the MAT puts the DAT at sector 2875, too "
       "near the volume end for its 6 sectors"},
      {"DAT over the RDT", damaged([](Image& b) { PutU32(b, 1, 12, 4); }),
       "vq2: IMG: not a VQ2 volume: the MAT puts the DAT at sectors 4-9, over "
       "the boot sector, the MAT or the RDT"},
      {"short", Image(kImageSize - kSectorSize, 0),
       "vq2: IMG: not a VQ2 image: it has 1474048 bytes, an image has "
       "1474560"},
  };
  for (const Case& c : cases) {
    for (const char* option : {"-n", "-y"}) {
      Write(c.bytes);
      // Standard output must stay empty: the volume is rejected before there is a report, so a
      // caller reading the output never sees half of one.
      Vq2Result result = Vq2({"check", option, image_});
      EXPECT_EQ(result.status, 8) << c.what;
      EXPECT_EQ(result.out, "") << c.what;
      EXPECT_EQ(result.err, WithImage(c.err, image_) + "\n") << c.what;
      EXPECT_TRUE(BytesEqual(ImageBytes(), c.bytes)) << c.what;
    }
  }
  // A path with no file and a path naming a folder fail before any volume is read, with the same
  // status 8 as an unreadable volume.
  const std::string missing = (dir_ / "none.img").string();
  Vq2Result result = Vq2({"check", "-n", missing});
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.err, "vq2: " + missing + ": No such file or directory\n");
  result = Vq2({"check", "-n", dir_.path().string()});
  EXPECT_EQ(result.status, 8);
  // Opened as every command opens its image, with the same words.
  EXPECT_EQ(result.err, "vq2: " + dir_.path().string() +
                            ": is a folder, not an image file\n");
}

// Status 16 is kept apart from 8, so that a script can tell a wrong command line from an image
// that could not be used. The image is a valid one, so nothing but the arguments can be the cause.
TEST_F(CheckCommandTest, UsageErrorsExitSixteen) {
  Write(Busy().image());
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // Each pair out of the three modes is tried. In the last two rows the message quotes the surplus
  // argument itself, be it a second image or an unknown option.
  const Case cases[] = {
      {{"check", "-n", "-y", image_},
       "vq2: check: only one of -n, -y and -p may be given"},
      {{"check", "-n", "-p", image_},
       "vq2: check: only one of -n, -y and -p may be given"},
      {{"check", "-p", "-y", image_},
       "vq2: check: only one of -n, -y and -p may be given"},
      {{"check", "-n"}, "vq2: check: IMAGE is required"},
      {{"check", image_, image_}, "vq2: check: unexpected '" + image_ + "'"},
      {{"check", "--force", image_}, "vq2: check: unexpected '--force'"},
  };
  for (const Case& c : cases) {
    Vq2Result result = Vq2(c.args);
    EXPECT_EQ(result.status, 16) << c.first_line;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              c.first_line + "\nRun 'vq2 check --help' for usage.\n");
  }
  // One comparison after all the rows is enough here, since any change by any of the runs would
  // still show.
  EXPECT_TRUE(BytesEqual(ImageBytes(), Busy().image()));
}

// A damaged image for the runs below: E.TXT's entry points past the volume,
// and E.TXT's sectors are held by nothing.
Image EntryPastEndImage() {
  // The same damage as the EntryPastEnd case. It yields two findings of different kinds: an entry
  // that can be cleared and a run that can be recorded, which lets the tests below answer them
  // separately.
  Image bytes = Busy().image();
  PutU32(bytes, 9, 8, 3001);
  return bytes;
}

// Kept without the "(cleared)" ending, so that a test can use it for the question or an unrepaired
// finding and append the ending for a repaired one.
constexpr char kEntryPastEnd[] =
    "/: slot 2 of sector 9 points at sector 3001, past the volume end";
constexpr char kLeakOfE[] =
    "sectors 21-23: in use in the DAT, held by nothing, holding data";

TEST_F(CheckCommandTest,
       ReportOnlyNeedsReadingAndRepairsAreRefusedBeforeAnyFinding) {
  // Kept for the whole test, to be compared with the image at the end.
  const Image bytes = EntryPastEndImage();
  Write(bytes);
  // The runs below are made as another user, who must be able to enter the folder to reach the
  // image. The image itself is then made read-only for everybody.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);
  const std::string report = Expected(
      {kEntryPastEnd, kLeakOfE,
       "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
       "2 findings, 0 repaired"});
  // Root is not held back by permission bits, so the commands run as an ordinary user. The
  // callback tells its outcome by a number, which the check after it turns into a message: 0 for
  // success, 1 for -n and 2 for a repair.
  const int status = test::AsOrdinaryUser([&] {
    Vq2Result checked = Vq2({"check", "-n", image_});
    if (checked.status != 4 || checked.out != report || !checked.err.empty()) {
      return 1;
    }
    // -y and -p cannot write it: refused before anything is found or said
    // to be repaired.
    for (const char* option : {"-y", "-p"}) {
      // The image must be opened for writing before the check begins. If that came later, the
      // findings would already be printed, perhaps as repaired, when the refusal follows.
      Vq2Result repair = Vq2({"check", option, image_});
      if (repair.status != 8 || !repair.out.empty() ||
          repair.err != "vq2: " + image_ +
                            ": cannot be opened for writing: Permission "
                            "denied\n") {
        return 2;
      }
    }
    return 0;
  });
  // Where the user cannot be changed, the permission bits prove nothing, so the test is skipped
  // instead of failing.
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << "1: -n failed on a read-only image, 2: a repair was "
                          "not refused up front";

  // An image that cannot be read at all.
  ASSERT_EQ(::chmod(image_.c_str(), 0), 0);
  // With no permission bits left even -n cannot open the file. The message then says "cannot be
  // opened", without the "for writing" that the refused repairs give.
  const int unreadable = test::AsOrdinaryUser([&] {
    Vq2Result checked = Vq2({"check", "-n", image_});
    return checked.status == 8 && checked.out.empty() &&
                   checked.err == "vq2: " + image_ +
                                      ": cannot be opened: Permission denied\n"
               ? 0
               : 1;
  });
  EXPECT_EQ(unreadable, 0) << "the failed read was not reported";
  EXPECT_TRUE(BytesEqual(ImageBytes(), bytes));
}

// What the vq2 program printed and how it ended.
struct ProgramResult {
  // Stays at -1 when the program did not end by itself, for instance when a signal ended it, so it
  // cannot be mistaken for an exit status.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the vq2 program with its standard input read from the file input.
ProgramResult RunProgram(const std::vector<std::string>& args,
                         const std::filesystem::path& input,
                         const test::TempDir& dir) {
  // The output goes to files and not to pipes, so the parent can simply wait: a pipe that nobody
  // reads could fill up and block the program. The files lie in the test's folder and are reused
  // by the next run.
  const std::filesystem::path out = dir / "stdout";
  const std::filesystem::path err = dir / "stderr";
  std::vector<std::string> words{VQ2_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  // Holds pointers into the strings of words, so words must be complete before this is filled and
  // must not change or go away until the program has been started.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // Runs in the child. O_TRUNC matters when a test runs the program twice with the same folder:
    // without it, the tail of a longer earlier output would remain behind a shorter one.
    int in_fd = ::open(input.c_str(), O_RDONLY);
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Any failure ends the child with 127, the value shells use for a command that could not be
    // run. _exit is used because the child is a copy of the test program: a normal exit would run
    // its exit handlers and flush its buffered output a second time.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 ||
        ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ProgramResult result;
  int status = 0;
  // Waits until the program has ended, and only then are the output files read below, so they are
  // complete. After a failed fork there is no child to wait for, and the status stays -1.
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  std::vector<uint8_t> out_bytes = test::ReadFileBytes(out);
  std::vector<uint8_t> err_bytes = test::ReadFileBytes(err);
  result.out.assign(out_bytes.begin(), out_bytes.end());
  result.err.assign(err_bytes.begin(), err_bytes.end());
  return result;
}

// Lies outside the exit statuses 0 to 255 and differs from -1, so a test can skip itself when the
// system gives no terminal, yet still fail when the program ended badly.
constexpr int kNoTerminal = -2;

// Runs the vq2 program on a new terminal, giving the answers in turn to
// each "Repair? [y/n] " it asks; returns what the terminal showed, line ends
// as "\n".
ProgramResult RunOnTerminal(const std::vector<std::string>& args,
                            const std::vector<std::string>& answers) {
  // Builds the argument list as RunProgram does, with the same need to keep words unchanged while
  // argv points into it.
  std::vector<std::string> words{VQ2_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int terminal = -1;
  // The child gets a new terminal as its standard input, output and error, and the parent holds
  // the other end. Output and errors therefore arrive mixed in one stream, and err stays empty in
  // the result.
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ProgramResult result;
  if (child < 0) {
    result.status = kNoTerminal;
    return result;
  }
  std::size_t answered = 0;
  // Everything shown so far is kept, since one read may bring part of a line or several lines.
  // Looking for the question in this text, not in the last piece read, finds it even when it
  // arrives in two parts.
  std::string shown;
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    // The limit applies to each wait for output, not to the whole run. After it the loop is left
    // and the terminal is closed, which hangs up on the program, so that waiting for it below does
    // not normally block.
    if (::poll(&ready, 1, 10000) <= 0) break;  // ten seconds: it hangs
    char buffer[512];
    ssize_t got = ::read(terminal, buffer, sizeof buffer);
    // On Linux, reading this end fails with an error once the program's end is closed, where a
    // pipe would report end of file. Both count as the normal end here.
    if (got <= 0) break;  // the program ended and closed the terminal
    shown.append(buffer, static_cast<std::size_t>(got));
    const std::string prompt = "Repair? [y/n] ";
    // The question must be the very last thing shown, which means that the program is waiting.
    // Once an answer is typed, the terminal echoes it behind the question, so the same question is
    // not answered twice. The size is tested first, because the subtraction would wrap around on a
    // shorter text.
    if (answered < answers.size() && shown.size() >= prompt.size() &&
        shown.compare(shown.size() - prompt.size(), prompt.size(), prompt) ==
            0) {
      // One answer for each question, in order. When the answers are used up, the loop goes on
      // reading without writing, until the program ends or the time runs out.
      std::string answer = answers[answered++];
      if (::write(terminal, answer.data(), answer.size()) < 0) break;
    }
  }
  ::close(terminal);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  // The terminal turns each "\n" the program writes into "\r\n". Dropping the "\r" lets the same
  // expected lines serve here as for the runs without a terminal.
  std::erase(shown, '\r');
  result.out = shown;
  return result;
}

TEST_F(CheckCommandTest, OnATerminalItAsksBeforeEachRepair) {
  Image bytes = EntryPastEndImage();
  // Adds a third finding, so that there is one to accept, one to refuse and one left over when the
  // input ends.
  PutU32(bytes, 1, 20, 100);
  Write(bytes);
  const std::string mat = "MAT: free count 100, the DAT has 2854 free sectors";
  // An answer that is neither yes nor no is asked again; the end of input
  // (^D) answers no to what is left.
  ProgramResult asked =
      RunOnTerminal({"check", image_}, {"y\n", "maybe\n", "n\n", "\x04"});
  if (asked.status == kNoTerminal) GTEST_SKIP() << "no terminal to be had";
  // The answers show up because the terminal echoes them; ^D leaves no echo. "y" goes to the
  // entry, "maybe" and then "n" to the sectors, and ^D to the MAT. After the questions all
  // findings are printed once more, with an ending just for the one repaired: 3 findings, 1
  // repaired, and so status 4.
  EXPECT_EQ(
      asked.out,
      Expected({kEntryPastEnd, "Repair? [y/n] y", kLeakOfE,
                "Repair? [y/n] maybe", "Repair? [y/n] n", mat, "Repair? [y/n] ",
                std::string(kEntryPastEnd) + " (cleared)", kLeakOfE, mat,
                "IMG: 7 objects (3 directories, 4 files), 26 sectors "
                "used, 2854 free, 3 findings, 1 repaired"}));
  EXPECT_EQ(asked.status, 4);

  // The orphan and the count are still there; asked again, yes to both.
  ProgramResult again = RunOnTerminal({"check", image_}, {"yes\n", "Y\n"});
  // The accepted repair was written, so the entry is not asked about again. The free count in the
  // DAT is still 2854, as clearing an entry frees no sector. "yes" and "Y" are both taken as yes.
  // The result has 28 sectors in use, two more for /FOUND itself.
  EXPECT_EQ(again.out,
            Expected({kLeakOfE, "Repair? [y/n] yes", mat, "Repair? [y/n] Y",
                      std::string(kLeakOfE) + " (recorded as /FOUND/E.TXT)",
                      mat + " (set)",
                      "IMG: 9 objects (4 directories, 5 files), 28 sectors "
                      "used, 2852 free, 2 findings, 2 repaired"}));
  EXPECT_EQ(again.status, 1);
}

TEST_F(CheckCommandTest, WithoutATerminalNothingIsRepairedAndItSaysHow) {
  const std::filesystem::path input = dir_ / "empty-input";
  // An empty file as standard input is not a terminal, and it would also give end of input to a
  // program that tried to ask.
  test::WriteFileBytes(input, {});
  const Image bytes = EntryPastEndImage();
  Write(bytes);
  ProgramResult result = RunProgram({"check", image_}, input, dir_);
  // The full report still appears, the same as -n would print, and the explanation goes to
  // standard error, so whatever reads the report is not disturbed by it.
  EXPECT_EQ(result.out,
            Expected({kEntryPastEnd, kLeakOfE,
                      "IMG: 7 objects (3 directories, 4 files), 26 sectors "
                      "used, 2854 free, 2 findings, 0 repaired"}));
  EXPECT_EQ(result.err,
            "vq2: " + image_ +
                ": nothing repaired: standard input is not a terminal to ask "
                "on; use -p to repair what is safe, -y to repair everything\n");
  EXPECT_EQ(result.status, 4);
  EXPECT_TRUE(BytesEqual(ImageBytes(), bytes));

  // With nothing to repair there is nothing to ask, so a missing terminal is no reason for a
  // message and the status is 0.
  Write(Busy().image());
  ProgramResult clean = RunProgram({"check", image_}, input, dir_);
  EXPECT_EQ(clean.out, Expected({kBusyClean}));
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.status, 0);
}

}  // namespace
}  // namespace vq2

namespace vq2 {
namespace {

// For tests that compare what the options do on one and the same image. As above, SetUp sets only
// the path, and each test writes the image itself.
class CheckModesTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = (dir_ / "v.img").string(); }
  std::string Expected(const std::vector<std::string>& lines) const {
    return WithImage(Joined(lines), image_);
  }
  test::TempDir dir_;
  std::string image_;
};

// A run marked in the DAT whose MAT count was not lowered yet: the same two
// findings with -n and -p, judged on the volume as read.
TEST_F(CheckModesTest, EveryModeCountsTheSameFindings) {
  Image bytes = Busy().image();
  // The MAT is left at 2854 on purpose, while the DAT now has 2880 - 27 = 2853 free sectors. In
  // the Leak case the count is lowered to match, and so there is one finding fewer.
  DatByte(bytes, 40) = 0xF0;
  const std::vector<std::string> found = {
      "sector 40: in use in the DAT, held by nothing",
      "MAT: free count 2854, the DAT has 2853 free sectors"};
  test::WriteFileBytes(image_, bytes);
  Vq2Result report = Vq2({"check", "-n", image_});
  EXPECT_EQ(report.out,
            Expected({found[0], found[1],
                      "IMG: 8 objects (3 directories, 5 files), 27 sectors "
                      "used, 2853 free, 2 findings, 0 repaired"}));
  EXPECT_EQ(report.status, 4);
  for (const char* option : {"-p", "-y"}) {
    // Starts each repairing option from the same damage; otherwise -y would meet the volume that
    // -p had already repaired.
    test::WriteFileBytes(image_, bytes);
    Vq2Result repair = Vq2({"check", option, image_});
    // Freeing sector 40 alone would make the old count of 2854 correct again. The count is still
    // reported and counted as repaired, because findings are judged on the volume as read and not
    // on the half repaired one. So all modes agree on 2 findings.
    EXPECT_EQ(
        repair.out,
        Expected(
            {found[0] + " (freed)", found[1] + " (set)",
             "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 "
             "free, 2 findings, 2 repaired"}))
        << option;
    EXPECT_EQ(repair.status, 1) << option;
    // The result must equal the undamaged volume byte for byte: sector 40 is free in the DAT, the
    // MAT says 2854, and nothing else was written on the way.
    EXPECT_TRUE(BytesEqual(test::ReadFileBytes(image_), Busy().image()))
        << option;
  }
}

// Two members of one name are left as they are unless the renaming is asked
// for.
TEST_F(CheckModesTest, DuplicateNamesAreRenamedOnlyWhenAskedFor) {
  Image bytes = Busy().image();
  WriteTextField(SectorOf(bytes, 21), desc::kName, desc::kNameWidth, "A.TXT");
  test::WriteFileBytes(image_, bytes);
  Vq2Result left = Vq2({"check", "-y", image_});
  // A duplicate name is a note and not a finding, so even -y returns 0 and leaves the bytes alone.
  EXPECT_EQ(left.status, 0);
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(image_), bytes));

  Vq2Result renamed = Vq2({"check", "-y", "--rename-duplicates", image_});
  // The line keeps its "(note)" and gets the renaming added. The summary counts it as 1 note and 1
  // repaired with 0 findings, and the status is 1 because the image was changed.
  EXPECT_EQ(renamed.out,
            Expected({"/A.TXT: a second member of this name, at sector 21 "
                      "(note) (renamed to A.TXT~1)",
                      "IMG: 8 objects (3 directories, 5 files), 26 sectors "
                      "used, 2854 free, 0 findings, 1 repaired, 1 note"}));
  EXPECT_EQ(renamed.err, "");
  EXPECT_EQ(renamed.status, 1);
  Image after = test::ReadFileBytes(image_);
  // It is the second member, E.TXT's old descriptor at sector 21, that gets the suffix; the first
  // one keeps the name A.TXT. The last check proves that the note is gone and that no object or
  // sector was lost.
  EXPECT_EQ(test::NameOf(after, 21), "A.TXT~1");
  EXPECT_EQ(Vq2({"check", "-n", image_}).out, Expected({kBusyClean}));
}

}  // namespace
}  // namespace vq2
