// vq2 check run on damaged images: the exact lines and exit status of -n,
// -y and -p, that -n changes nothing, that -y leaves a volume a second check
// finds clean with every whole file readable, and the usage and operational
// errors. The prompt on a terminal and the refusal without one run the real
// program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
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

const BusyVolume& Busy() {
  static const BusyVolume* busy = new BusyVolume();
  return *busy;
}

// "IMG" in expected text stands for the image's path.
std::string WithImage(std::string text, const std::string& image) {
  for (std::size_t at = text.find("IMG"); at != std::string::npos;
       at = text.find("IMG", at + image.size())) {
    text.replace(at, 3, image);
  }
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

constexpr char kBusyClean[] =
    "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, 0 "
    "findings, 0 repaired";

// One damaged image: the damage, and what check prints for it: -n on the
// damaged image, -y on it, and -n again after -y. The files named in lost
// are given up by the repair (or by the damage itself); every other file of
// the busy volume is whole after -y.
struct DamageCase {
  const char* label;
  std::function<void(Image&)> damage;
  std::vector<std::string> check_n;
  std::vector<std::string> check_y;
  std::vector<std::string> after;
  std::vector<std::string> lost = {};
  int n_status = 4;
  int y_status = 1;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

const std::vector<DamageCase>& DamageCases() {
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
        "sectors 21-23: in use in the DAT, held by nothing",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"/: slot 2 of sector 9 points at sector 3001, past the volume end "
        "(cleared)",
        "sectors 21-23: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2854, the DAT has 2857 free sectors (set)",
        "MAT: first free sector 26, expected 21 (set)",
        "IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "4 findings, 4 repaired"},
       {"IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "0 findings, 0 repaired"},
       {"/E.TXT"}},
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
         FreeInDat(image, 21, 3);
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
        "sectors 15-17: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2854, the DAT has 2857 free sectors (set)",
        "MAT: first free sector 26, expected 15 (set)",
        "IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "4 findings, 4 repaired"},
       {"IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "0 findings, 0 repaired"},
       {"/DOCS/B.TXT"}},
      {"RunPastEnd",
       [](Image& image) { PutU32(image, 15, 16, 5000); },
       {"/DOCS/B.TXT: 5000 data sectors behind sector 15 run past the volume "
        "end",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/DOCS/B.TXT: 5000 data sectors behind sector 15 run past the volume "
        "end (entry cleared)",
        "sectors 15-17: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2854, the DAT has 2857 free sectors (set)",
        "MAT: first free sector 26, expected 15 (set)",
        "IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "4 findings, 4 repaired"},
       {"IMG: 7 objects (3 directories, 4 files), 23 sectors used, 2857 free, "
        "0 findings, 0 repaired"},
       {"/DOCS/B.TXT"}},
      {"SharedSector",
       [](Image& image) {
         // A second file whose FDT lies in E.TXT's run.
         PutFdt(image, 22, 1, 8, "F.TXT");
         PutU32(image, 9, 12, 22);
       },
       {"/F.TXT: sector 22 is held by /E.TXT already",
        "IMG: 9 objects (3 directories, 6 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/F.TXT: sector 22 is held by /E.TXT already (entry cleared)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean},
       {"/E.TXT"}},
      {"NoDataSectors",
       [](Image& image) { PutU32(image, 18, 16, 0); },
       {"/DOCS/SUB: the directory descriptor gives no data sectors",
        "sectors 19-20: in use in the DAT, held by nothing",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"/DOCS/SUB: the directory descriptor gives no data sectors (entry "
        "cleared)",
        "sectors 18-20: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2854, the DAT has 2857 free sectors (set)",
        "MAT: first free sector 26, expected 18 (set)",
        "IMG: 6 objects (2 directories, 4 files), 23 sectors used, 2857 free, "
        "4 findings, 4 repaired"},
       {"IMG: 6 objects (2 directories, 4 files), 23 sectors used, 2857 free, "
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
         PutU32(image, 1, 24, 21);
       },
       {"/E.TXT: 3 sectors of its run are free in the DAT, from sector 21",
        "IMG: 8 objects (3 directories, 5 files), 23 sectors used, 2857 free, "
        "1 finding, 0 repaired"},
       {"/E.TXT: 3 sectors of its run are free in the DAT, from sector 21 "
        "(marked in use)",
        "MAT: free count 2857, the DAT has 2854 free sectors (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "2 findings, 2 repaired"},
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
         WriteTextField(SectorOf(image, 21), desc::kName, desc::kNameWidth,
                        " A.TXT");
       },
       {"/A.TXT: a second member of this name, at sector 21",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 0 repaired"},
       {"/A.TXT: a second member of this name, at sector 21 (renamed to "
        "A.TXT~1)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "1 finding, 1 repaired"},
       {kBusyClean}},
      {"UnsafeName",
       [](Image& image) {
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
       0,
       0},
      {"StartupPastEnd",
       [](Image& image) { PutU32(image, 0, 20, 3000); },
       {"boot sector: the startup file is at sector 3000, past the volume end",
        "sectors 24-25: in use in the DAT, held by nothing",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"boot sector: the startup file is at sector 3000, past the volume end "
        "(cleared)",
        "sectors 24-25: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2854, the DAT has 2856 free sectors (set)",
        "MAT: first free sector 26, expected 24 (set)",
        "IMG: 7 objects (3 directories, 4 files), 24 sectors used, 2856 free, "
        "4 findings, 4 repaired"},
       {"IMG: 7 objects (3 directories, 4 files), 24 sectors used, 2856 free, "
        "0 findings, 0 repaired"},
       {"BOOT.BIN"}},
      {"StartupNoFile",
       [](Image& image) { PutU32(image, 0, 20, 11); },
       {"boot sector: the startup file is at sector 11, which holds no whole "
        "file descriptor",
        "sectors 24-25: in use in the DAT, held by nothing",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"boot sector: the startup file is at sector 11, which holds no whole "
        "file descriptor (cleared)",
        "sectors 24-25: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2854, the DAT has 2856 free sectors (set)",
        "MAT: first free sector 26, expected 24 (set)",
        "IMG: 7 objects (3 directories, 4 files), 24 sectors used, 2856 free, "
        "4 findings, 4 repaired"},
       {"IMG: 7 objects (3 directories, 4 files), 24 sectors used, 2856 free, "
        "0 findings, 0 repaired"},
       {"BOOT.BIN"}},
      {"StartupListed",
       [](Image& image) { PutU32(image, 0, 20, 21); },
       {"boot sector: the startup file is at sector 21, the file /E.TXT of a "
        "directory",
        "sectors 24-25: in use in the DAT, held by nothing",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"boot sector: the startup file is at sector 21, the file /E.TXT of a "
        "directory (cleared)",
        "sectors 24-25: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2854, the DAT has 2856 free sectors (set)",
        "MAT: first free sector 26, expected 24 (set)",
        "IMG: 7 objects (3 directories, 4 files), 24 sectors used, 2856 free, "
        "4 findings, 4 repaired"},
       {"IMG: 7 objects (3 directories, 4 files), 24 sectors used, 2856 free, "
        "0 findings, 0 repaired"},
       {"BOOT.BIN"}},
      {"StartupShared",
       [](Image& image) {
         PutFdt(image, 23, 1, 0, "S.BIN");
         PutU32(image, 0, 20, 23);
       },
       {"boot sector: the startup file at sector 23 covers sector 23, held by "
        "/E.TXT already",
        "sector 25: in use in the DAT, held by nothing",
        "IMG: 7 objects (3 directories, 4 files), 26 sectors used, 2854 free, "
        "2 findings, 0 repaired"},
       {"boot sector: the startup file at sector 23 covers sector 23, held by "
        "/E.TXT already (cleared)",
        "sectors 24-25: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2854, the DAT has 2856 free sectors (set)",
        "MAT: first free sector 26, expected 24 (set)",
        "IMG: 7 objects (3 directories, 4 files), 24 sectors used, 2856 free, "
        "4 findings, 4 repaired"},
       {"IMG: 7 objects (3 directories, 4 files), 24 sectors used, 2856 free, "
        "0 findings, 0 repaired"},
       {"BOOT.BIN", "/E.TXT"}},
      {"Leak",
       [](Image& image) {
         DatByte(image, 40) = 0xF0;
         DatByte(image, 41) = 0xF0;
         PutU32(image, 1, 20, GetU32(image, 1, 20) - 2);
       },
       {"sectors 40-41: in use in the DAT, held by nothing",
        "IMG: 8 objects (3 directories, 5 files), 28 sectors used, 2852 free, "
        "1 finding, 0 repaired"},
       {"sectors 40-41: in use in the DAT, held by nothing (freed)",
        "MAT: free count 2852, the DAT has 2854 free sectors (set)",
        "IMG: 8 objects (3 directories, 5 files), 26 sectors used, 2854 free, "
        "2 findings, 2 repaired"},
       {kBusyClean}},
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
  return cases;
}

class CheckDamageTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    image_ = (dir_ / "v.img").string();
    Image bytes = Busy().image();
    GetParam().damage(bytes);
    test::WriteFileBytes(image_, bytes);
  }
  Image ImageBytes() const { return test::ReadFileBytes(image_); }
  std::string Expected(const std::vector<std::string>& lines) const {
    return WithImage(Joined(lines), image_);
  }

  test::TempDir dir_;
  std::string image_;
};

TEST_P(CheckDamageTest, ReportsRepairsAndFindsTheRepairClean) {
  const DamageCase& c = GetParam();
  const Image damaged = ImageBytes();

  Vq2Result report = Vq2({"check", "-n", image_});
  EXPECT_EQ(report.out, Expected(c.check_n));
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.status, c.n_status);
  EXPECT_TRUE(BytesEqual(ImageBytes(), damaged)) << "-n changed the image";

  Vq2Result repair = Vq2({"check", "-y", image_});
  EXPECT_EQ(repair.out, Expected(c.check_y));
  EXPECT_EQ(repair.err, "");
  EXPECT_EQ(repair.status, c.y_status);

  Vq2Result again = Vq2({"check", "-n", image_});
  EXPECT_EQ(again.out, Expected(c.after));
  EXPECT_EQ(again.status, c.y_status == 1 ? 0 : c.y_status);

  Image repaired = ImageBytes();
  for (const test::FixtureFile& file : Busy().files()) {
    if (std::find(c.lost.begin(), c.lost.end(), file.path) != c.lost.end()) {
      continue;
    }
    EXPECT_TRUE(test::FileIsWhole(repaired, file));
    if (file.parent == 0) continue;
    // And vq2 reads it back by its path, under the name it has now.
    std::string path = file.path.substr(0, file.path.rfind('/') + 1) +
                       Latin1ToUtf8(test::NameOf(repaired, file.fdt));
    std::string copy = (dir_ / "copy").string();
    Vq2Result get = Vq2({"get", image_, path, copy});
    EXPECT_EQ(get.status, 0) << file.path << ": " << get.err;
    EXPECT_TRUE(BytesEqual(test::ReadFileBytes(copy), file.bytes)) << file.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, CheckDamageTest,
                         ::testing::ValuesIn(DamageCases()),
                         [](const auto& row) {
                           return std::string(row.param.label);
                         });

}  // namespace
}  // namespace vq2
