// vq2 ls, put, get, rm and mv run in-process on image files: what each
// prints and writes, and that every refusal is one line, exit 1 and an
// unchanged image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/sector_device.h"
#include "vq2/volume.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::Failed;
using test::SectorOf;
using test::Succeeded;

using test::Vq2;
using test::Vq2Result;

// Bytes that differ from sector to sector.
std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The result lies between 1 and 251, so no byte is zero and file data can be told from zero
    // filling. i / 512 * 7 adds 7 for each full sector passed: with seed 1, byte 0 is 1 % 251 + 1
    // = 2 and byte 512 is (67072 + 7 + 1) % 251 + 1 = 64. Seeds 1 and 2 give different bytes at
    // each position.
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + seed) % 251 + 1);
  }
  return bytes;
}

class FileCommandsTest : public ::testing::Test {
 protected:
  // Starts from prepared volume bytes instead of running mkfs, so a failure in mkfs does not show
  // up here. image_ has no value until this has run.
  void SetUp() override {
    image_ = (dir_ / "v.img").string();
    test::WriteFileBytes(image_, test::NewVolumeBytes());
  }

  // Writes a host file into the test's folder and returns its path. The name matters, as put uses
  // it when no other name is given; using a name again overwrites the earlier file.
  std::string Host(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_ / name).string();
    test::WriteFileBytes(path, bytes);
    return path;
  }
  // Reads the file anew at each call. A vector taken earlier does not follow later commands, which
  // is what the before and after comparisons rely on.
  std::vector<uint8_t> Image() { return test::ReadFileBytes(image_); }

  // Changes the image with the core itself, under the fixed clock.
  void WithVolume(const std::function<void(Volume&)>& change) {
    test::WithImageVolume(image_, change);
  }

  // A refusal: exit 1, nothing on standard output, the one line
  // "vq2: IMAGE: " and then says on standard error, and the image as it was.
  void ExpectRefused(const std::vector<std::string>& args,
                     const std::string& says) {
    // The bytes are read before the command runs and compared as a whole afterwards, so even a
    // changed time stamp would count as a write.
    const std::vector<uint8_t> before = Image();
    EXPECT_TRUE(Failed(Vq2(args), 1, "vq2: " + image_ + ": " + says))
        << args[0] << " " << args.back();
    EXPECT_TRUE(BytesEqual(Image(), before)) << args[0] << " " << args.back();
  }

  test::TempDir dir_;
  std::string image_;
};

// A.TXT takes its FDT and two data sectors, 10 to 12, DOCS 13 and 14, "read me" just its FDT at
// 15, and the last file its FDT and nine data sectors, 16 to 25. That is 16 sectors; deleting 15
// gives one back, so 2870 - 15 = 2855 stay free.
TEST_F(FileCommandsTest, LsPrintsOneLinePerMemberInSlotOrder) {
  WithVolume([&](Volume& volume) {
    DirectoryRef root{8, 0x44332211};
    // An ASSERT inside a lambda leaves just that lambda, so the calls after a failed record still
    // run, though the test is marked as failed.
    auto record = [&](const std::string& name, std::size_t size) {
      RecordRequest request{test::BytesSource(Pattern(size)),
                            static_cast<uint32_t>(size), name, root,
                            volume.profile().file};
      ASSERT_TRUE(RecordFile(volume, request).ok());
    };
    record("A.TXT", 1000);                                  // 10
    ASSERT_TRUE(MakeDirectory(volume, root, "DOCS").ok());  // 13
    record("read me", 0);                                   // 15
    // The core is given the name as a Windows-1252 byte, E9; ls prints it as the UTF-8 pair C3 A9.
    record("Caf\xE9", 4294);                                // 16
  });
  // A deleted slot is skipped.
  std::vector<uint8_t> bytes = Image();
  // Offset 4 is the second four-byte slot. It must hold DOCS's sector 13, which shows that slots
  // fill in the order of recording.
  ASSERT_EQ(ReadU32(SectorOf(bytes, 9), 4), 13u);
  WithVolume([&](Volume& volume) { ASSERT_TRUE(DeleteFile(volume, 15).ok()); });

  // The total comes last: members, the bytes of the files, free sectors.
  EXPECT_TRUE(Succeeded(
      Vq2({"ls", image_}),
      "  10 File rw-------       1000 21/12/2026 03:14:27 A.TXT\n"
      "  13 DIR  rw-------            21/12/2026 03:14:27 DOCS\n"
      "  16 File rw-------       4294 21/12/2026 03:14:27 Caf\xC3\xA9\n"
      "3 members, 5294 bytes, 2855 sectors free\n"));

  // A sub-directory, by absolute path or from the root; an empty one prints
  // only the total.
  for (const char* path : {"/DOCS", "DOCS", "/DOCS/"}) {
    // The free count in the last line is that of the volume, so it stays 2855 whichever directory
    // is listed.
    EXPECT_TRUE(Succeeded(Vq2({"ls", image_, path}),
                          "0 members, 0 bytes, 2855 sectors free\n"))
        << path;
  }
  // A file lists itself; a pattern, what it matches.
  EXPECT_TRUE(
      Succeeded(Vq2({"ls", image_, "A.TXT"}),
                "  10 File rw-------       1000 21/12/2026 03:14:27 A.TXT\n"
                "1 members, 1000 bytes, 2855 sectors free\n"));
  // The set [AC] leaves out DOCS, and the total covers just what was matched: 1000 + 4294 = 5294
  // bytes.
  EXPECT_TRUE(Succeeded(
      Vq2({"ls", image_, "/[AC]*"}),
      "  10 File rw-------       1000 21/12/2026 03:14:27 A.TXT\n"
      "  16 File rw-------       4294 21/12/2026 03:14:27 Caf\xC3\xA9\n"
      "2 members, 5294 bytes, 2855 sectors free\n"));
  // The three refusals differ by what is missing: the last name, the directory in front of a
  // pattern, or a match for the pattern.
  ExpectRefused({"ls", image_, "/NOPE"}, "no directory '/NOPE'");
  ExpectRefused({"ls", image_, "/NOPE/*"}, "no directory '/NOPE/'");
  ExpectRefused({"ls", image_, "/X*"}, "no member matches '/X*'");
}

// The label becomes part of the googletest name, so labels must be unique and made of letters,
// digits and underscores.
struct SizeCase {
  const char* label;
  std::size_t size;
};

class PutGetSizeTest : public FileCommandsTest,
                       public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PutGetSizeTest, HostToVolumeToHostIsEqualByteForByte) {
  const std::vector<uint8_t> bytes = Pattern(GetParam().size, 5);
  const std::string host = Host("in.bin", bytes);
  // No PATH is given, so the file is stored in the root under its host name, which is why the get
  // below asks for /in.bin.
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, host})));

  const std::string back = (dir_ / "back.bin").string();
  ASSERT_TRUE(Succeeded(Vq2({"get", image_, "/in.bin", back})));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(back), bytes));

  // The run and the free count: FDT and ceil(size / 512) data sectors.
  std::vector<uint8_t> image = Image();
  // An empty file still needs its FDT, so the total is 1 for 0 bytes, 2 for 512, 3 for 513 and
  // 2870 for 2869 * 512, which leaves nothing free.
  uint32_t total = SectorsForFile(GetParam().size);
  EXPECT_EQ(ReadU32(SectorOf(image, 1), 20), 2870 - total);
  // The first file on a new volume has its FDT in sector 10, with the size in bytes at offset 28.
  EXPECT_EQ(ReadU32(SectorOf(image, 10), 28), GetParam().size);
}

// The sizes sit around the sector edges: 511 and 512 need one data sector, 513 needs a second. The
// last case is the largest that fits, since one of the 2870 free sectors goes to the FDT.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PutGetSizeTest,
    ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"One", 1},
                      SizeCase{"B511", 511}, SizeCase{"B512", 512},
                      SizeCase{"B513", 513}, SizeCase{"B1000", 1000},
                      SizeCase{"B1024", 1024},
                      SizeCase{"TheWholeFreeSpace", 2869 * 512}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(FileCommandsTest, PutNamesTheFileAfterItsPathOrTheHostFile) {
  // vq2 mkdir belongs to the directory commands; the core makes it here.
  WithVolume([&](Volume& volume) {
    // The root is named by its FDT sector, 8, and by a number read from offset 28 of volume.rdt();
    // other tests here write that number out.
    ASSERT_TRUE(
        MakeDirectory(volume, {8, ReadU32(volume.rdt(), 28)}, "DOCS").ok());
  });
  struct Case {
    const char* host;
    const char* path;
    const char* listed_in;
    const char* line;  // the new last line of listed_in's listing
  };
  // DOCS holds sectors 10 and 11; each file takes its FDT and one data
  // sector behind the last one.
  std::map<std::string, std::string> listings = {
      {"/", "  10 DIR  rw-------            21/12/2026 03:14:27 DOCS\n"},
      {"/DOCS", ""}};
  // The root starts with one member, DOCS, which the byte total further down must not count as a
  // file.
  std::map<std::string, int> members = {{"/", 1}, {"/DOCS", 0}};
  int free_sectors = 2868;
  // The cases build on each other: each takes the next two sectors and adds a line to its
  // directory's listing, so moving or adding one changes the sector numbers in those after it.
  for (const Case& c : {
           Case{"first.txt", "", "/",
                "  12 File rw-------         10 21/12/2026 03:14:27 first.txt"},
           Case{"second.txt", "/", "/",
                "  14 File rw-------         10 21/12/2026 03:14:27 "
                "second.txt"},
           Case{"h", "one.txt", "/",
                "  16 File rw-------         10 21/12/2026 03:14:27 one.txt"},
           Case{"h", "/two.txt", "/",
                "  18 File rw-------         10 21/12/2026 03:14:27 two.txt"},
           Case{"third.txt", "DOCS/", "/DOCS",
                "  20 File rw-------         10 21/12/2026 03:14:27 third.txt"},
           Case{"h", "/DOCS/three", "/DOCS",
                "  22 File rw-------         10 21/12/2026 03:14:27 three"},
           Case{"h", "/DOCS/with blanks", "/DOCS",
                "  24 File rw-------         10 21/12/2026 03:14:27 with "
                "blanks"},
           Case{"h", "/DOCS/Caf\xC3\xA9", "/DOCS",
                "  26 File rw-------         10 21/12/2026 03:14:27 "
                "Caf\xC3\xA9"},
       }) {
    // Host files named "h" are written over from case to case. The volume name then comes from the
    // path, not from "h".
    std::vector<std::string> args{"put", image_, Host(c.host, Pattern(10))};
    // An empty path means that PATH is left off the command line, not that an empty argument is
    // passed.
    if (*c.path != '\0') args.push_back(c.path);
    ASSERT_TRUE(Succeeded(Vq2(args))) << c.path;
    // A reference into the map, so the line added here is kept for the next case that lists the
    // same directory.
    std::string& listing = listings[c.listed_in];
    listing += std::string(c.line) + "\n";
    int listed = ++members[c.listed_in];
    free_sectors -= 2;
    // In the root one member is DOCS, which has no bytes. After second.txt the root has 3 members,
    // so 2 files and 20 bytes, with 2868 - 4 = 2864 sectors free. Comparing with a std::string
    // compares the text, not the pointers.
    const int files = c.listed_in == std::string("/") ? listed - 1 : listed;
    EXPECT_TRUE(Succeeded(Vq2({"ls", image_, c.listed_in}),
                          listing + std::to_string(listed) + " members, " +
                              std::to_string(files * 10) + " bytes, " +
                              std::to_string(free_sectors) + " sectors free\n"))
        << c.path;
  }
  // The Latin-1 byte on the volume.
  std::vector<uint8_t> image = Image();
  // The search covers the whole image and includes the ending zero. A name stored as UTF-8 would
  // have C3 A9 in place of E9 and not be found.
  const std::vector<uint8_t> stored = test::Hex("43 61 66 E9 00");
  EXPECT_NE(
      std::search(image.begin(), image.end(), stored.begin(), stored.end()),
      image.end());
}

TEST_F(FileCommandsTest, PutRefusesWithoutWriting) {
  const std::string host = Host("note.txt", Pattern(10));
  // Gives the cases a name that is taken and uses two sectors, which leaves the 2868 free that the
  // last case reports.
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, host, "/taken"})));
  // A lone E9 begins a three-byte UTF-8 sequence that does not follow. The message is the same as
  // for a valid character that Windows-1252 lacks.
  const std::string bad_utf8 = "Caf\xE9";
  const std::string x65(65, 'x');
  const std::string forbidden =
      "the name must not hold '/', '?', '*', ':' or '\\'";
  struct Case {
    std::vector<std::string> args;  // after "put IMAGE"
    std::string says;
  };
  // The last case needs 2870 data sectors, as its one extra byte starts a new one, and the FDT:
  // 2871. A colon is reported differently from "*" and "?": the path as a whole names nothing.
  const Case cases[] = {
      {{host, "/taken"},
       "'taken' already exists in '/' (use --replace to replace it)"},
      {{host, "/NOPE/x"}, "no directory '/NOPE/'"},
      {{host, "/" + x65},
       "'" + x65 +
           "': the name must not be more than 64 characters (it has 65)"},
      {{host, "/a*b"}, "'a*b': " + forbidden},
      {{host, "/a?"}, "'a?': " + forbidden},
      {{host, "/a:b"}, "the path '/a:b' names nothing"},
      {{host, "//x"}, "no directory '//'"},
      {{host, "/\xE6\x97\xA5"},
       "the path '/\xE6\x97\xA5' holds a character outside Windows-1252"},
      {{host, "/" + bad_utf8},
       "the path '/" + bad_utf8 + "' holds a character outside Windows-1252"},
      // Lookups trim stored names, so a padded name would be another's.
      {{host, "/  taken  "},
       "'  taken  ': a name must not start or end with a blank"},
      {{host, "  /x"}, "'  ': a name must not start or end with a blank"},
      {{host, "/x "}, "'x ': a name must not start or end with a blank"},
      {{dir_.path().string(), "/x"},
       "'" + dir_.path().string() +
           "' is a folder (use -r to record it and what it holds)"},
      {{Host("big", Pattern(2869 * 512 + 1))},
       "not enough free space: 2871 sectors needed, 2868 free, largest free "
       "run 2868"},
  };
  for (const Case& c : cases) {
    // Each case holds just what follows the image, so the command and the image are put in front
    // here.
    std::vector<std::string> args{"put", image_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectRefused(args, c.says);
  }
}

TEST_F(FileCommandsTest, PutRefusesAFullDirectory) {
  WithVolume([&](Volume& volume) {
    // The root's table is one 512-byte sector of four-byte slots, so 128 files fill it. Being
    // empty they take one sector each, which leaves 2742 free: the refusal is for want of a slot,
    // not of space.
    for (int i = 0; i < 128; ++i) {
      RecordRequest request{test::BytesSource({}), 0, "F" + std::to_string(i),
                            DirectoryRef{8, 0x44332211}, volume.profile().file};
      ASSERT_TRUE(RecordFile(volume, request).ok());
    }
  });
  ExpectRefused({"put", image_, Host("one", Pattern(3))},
                "'/' is full: no free slot for 'one'");
}

TEST_F(FileCommandsTest, PutReplaceRecordsTheNewFileThenRemovesTheOld) {
  // 700 bytes take an FDT and two data sectors, 10 to 12. 1500 bytes take an FDT and three, 13 to
  // 16, because the old run is still in use while the new file is recorded.
  const std::vector<uint8_t> old_bytes = Pattern(700, 1);
  const std::vector<uint8_t> new_bytes = Pattern(1500, 2);
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, Host("old", old_bytes), "/F"})));
  // The new file is stamped by the clock vq2 is given.
  test::FixedServices later;
  later.clock.now = {2027, 1, 2, 13, 4, 5};
  ASSERT_TRUE(
      Succeeded(Vq2({"put", "--replace", image_, Host("new", new_bytes), "/F"},
                    later.services())));

  // One member, the new FDT behind the old run.
  EXPECT_TRUE(Succeeded(Vq2({"ls", image_}),
                        "  13 File rw-------       1500 02/01/2027 13:04:05 F\n"
                        "1 members, 1500 bytes, 2866 sectors free\n"));
  std::vector<uint8_t> image = Image();
  EXPECT_EQ(SectorOf(image, 10)[2], 'E');  // the old FDT, deleted
  // Just the new file's four sectors are still taken; the old file's three have been given back.
  EXPECT_EQ(ReadU32(SectorOf(image, 1), 20), 2870u - 4);
  // The first free sector is 10 again, where the old run began.
  EXPECT_EQ(ReadU32(SectorOf(image, 1), 24), 10u);
  ASSERT_TRUE(Succeeded(Vq2({"get", image_, "F", (dir_ / "f.out").string()})));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(dir_ / "f.out"), new_bytes));

  // Replacing never takes a directory's place: a directory named as the
  // destination takes the file inside, and one under the file's own name
  // is refused.
  WithVolume([&](Volume& volume) {
    ASSERT_TRUE(
        MakeDirectory(volume, {8, ReadU32(volume.rdt(), 28)}, "D").ok());
  });
  // The host file is called D and goes to the root, where D is a directory. --replace replaces
  // files, not directories.
  ExpectRefused({"put", "--replace", image_, Host("D", Pattern(5)), "/"},
                "'D' exists in '/' and is not a file");
  // The directory D fits into the freed sectors 10 and 11. That leaves 12 alone, too short for the
  // two sectors x needs, so x goes behind the replaced file at 17.
  ASSERT_TRUE(Succeeded(
      Vq2({"put", "--replace", image_, Host("x", Pattern(5)), "/D"})));
  EXPECT_TRUE(Succeeded(Vq2({"ls", image_, "/D"}),
                        "  17 File rw-------          5 21/12/2026 03:14:27 x\n"
                        "1 members, 5 bytes, 2862 sectors free\n"));
}

TEST_F(FileCommandsTest, PutReplaceThatCannotRecordKeepsTheOldFile) {
  // The old file takes two sectors and leaves 2868. The new one needs 2868 data sectors and an
  // FDT, 2869, which would fit if the old file were removed first; the refusal shows that its
  // space is not counted in.
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, Host("old", Pattern(100)), "/F"})));
  // Room for the old file but not for both.
  ExpectRefused(
      {"put", "--replace", image_, Host("big", Pattern(2868 * 512)), "/F"},
      "not enough free space: 2869 sectors needed, 2868 free, largest free "
      "run 2868");
}

TEST_F(FileCommandsTest, GetWritesIntoAFolderOrTheWorkingDirectory) {
  const std::vector<uint8_t> bytes = Pattern(900);
  ASSERT_TRUE(
      Succeeded(Vq2({"put", image_, Host("src", bytes), "/Caf\xC3\xA9"})));
  std::filesystem::path folder = dir_ / "out";
  std::filesystem::create_directory(folder);

  // The target is an existing folder, so the copy goes inside it under the member's name,
  // converted to UTF-8.
  ASSERT_TRUE(Succeeded(Vq2({"get", image_, "/Caf\xC3\xA9", folder.string()})));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(folder / "Caf\xC3\xA9"), bytes));

  // The copy in the folder is there already: refused unless asked for.
  std::filesystem::path cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process and vq2 runs in it, so this is how a get
  // without HOSTPATH is pointed at the folder.
  std::filesystem::current_path(folder);
  Vq2Result refused = Vq2({"get", image_, "Caf\xC3\xA9"});
  Vq2Result here = Vq2({"get", "--replace", image_, "Caf\xC3\xA9"});
  // Restored before the results are checked, because a failed ASSERT would return at once and
  // leave later tests in the wrong directory.
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(Failed(refused, 1,
                     "vq2: " + image_ +
                         ": 'Caf\xC3\xA9' already exists (use --replace to "
                         "replace it)"));
  ASSERT_TRUE(Succeeded(here));
  // One entry means that --replace wrote over the copy and left no other file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);

  ExpectRefused({"get", image_, "/nope"}, "no file '/nope'");
  ExpectRefused({"get", image_, "/"}, "the path '/' names no file");
  // ExpectRefused does not fit here: the message names the host path instead of the image. A
  // missing folder is not created.
  EXPECT_TRUE(Failed(
      Vq2({"get", image_, "/Caf\xC3\xA9", (dir_ / "absent/x").string()}), 1,
      "vq2: cannot write '" + (dir_ / "absent/x").string() +
          "': No such file or directory"));
}

TEST_F(FileCommandsTest, GetOfAMemberNamedDotDotCopiesNothing) {
  // The core accepts ".." as a name, so an image can hold such a member. Joined to the folder it
  // would point to the folder's parent.
  WithVolume([&](Volume& volume) {
    RecordRequest request{test::BytesSource(Pattern(20)), 20, "..",
                          DirectoryRef{8, 0x44332211}, volume.profile().file};
    ASSERT_TRUE(RecordFile(volume, request).ok());
  });
  std::filesystem::path folder = dir_ / "out";
  std::filesystem::create_directories(folder);
  // Lists the paths below the test's folder, sorted because directory iteration has no fixed
  // order. It compares names, not contents; ExpectRefused covers the bytes of the image.
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(dir_.path())) {
      names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();

  ExpectRefused({"get", image_, "/..", folder.string()},
                "the file's name '..' cannot be used as a host file name; "
                "give HOSTPATH");
  EXPECT_EQ(entries(), before);
  // Under a name of one's own it copies.
  ASSERT_TRUE(
      Succeeded(Vq2({"get", image_, "/..", (folder / "dots").string()})));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(folder / "dots"), Pattern(20)));
}

TEST_F(FileCommandsTest, RmDeletesAFileAndGivesItsSectorsBack) {
  const std::vector<uint8_t> fresh = Image();
  // 2000 bytes take an FDT and four data sectors, so the rm has five to give back.
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, Host("a", Pattern(2000)), "/A"})));
  ASSERT_TRUE(Succeeded(Vq2({"rm", image_, "A"})));
  EXPECT_TRUE(Succeeded(Vq2({"ls", image_}),
                        "0 members, 0 bytes, 2870 sectors free\n"));
  std::vector<uint8_t> image = Image();
  // Skips sector 0 and compares sectors 1 to 7, which hold the free count and the allocation.
  // Sector 9 cannot match a fresh image, as the next check shows.
  EXPECT_TRUE(BytesEqual(std::span(image).subspan(512, 7 * 512),
                         std::span(fresh).subspan(512, 7 * 512)));
  // The slot keeps a deletion mark instead of going back to zero.
  EXPECT_EQ(ReadU32(SectorOf(image, 9), 0), 0xFFFFFFFFu);

  ExpectRefused({"rm", image_, "A"}, "no file 'A'");
  WithVolume([&](Volume& volume) {
    ASSERT_TRUE(
        MakeDirectory(volume, {8, ReadU32(volume.rdt(), 28)}, "D").ok());
  });
  ExpectRefused({"rm", image_, "/D"},
                "'/D' is a directory (use -r to remove it and everything in "
                "it)");
}

TEST_F(FileCommandsTest, MvRenamesWithinTheDirectoryKeepingTheDates) {
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, Host("a", Pattern(30)), "/A"})));
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, Host("b", Pattern(30)), "/B"})));
  std::vector<uint8_t> before = Image();

  // Renamed at another time: the dates stay those of the recording.
  test::FixedServices later;
  later.clock.now = {2027, 1, 2, 13, 4, 5};
  ASSERT_TRUE(
      Succeeded(Vq2({"mv", image_, "/A", "Renamed A"}, later.services())));
  std::vector<uint8_t> after = Image();
  // The first 64 bytes of the FDT hold the size and the time stamps, and the name starts at 64.
  // Had mv used the later clock for a stamp, this would differ.
  EXPECT_TRUE(BytesEqual(SectorOf(after, 10).first(64),
                         SectorOf(before, 10).first(64)));
  EXPECT_EQ(DescriptorName(SectorOf(after, 10)), "Renamed A");
  EXPECT_TRUE(
      Succeeded(Vq2({"ls", image_}),
                "  10 File rw-------         30 21/12/2026 03:14:27 Renamed A\n"
                "  12 File rw-------         30 21/12/2026 03:14:27 B\n"
                "2 members, 60 bytes, 2866 sectors free\n"));

  // Renaming to its own name writes nothing and succeeds.
  const std::vector<uint8_t> same = Image();
  EXPECT_TRUE(Succeeded(Vq2({"mv", image_, "/B", "B"})));
  // Compares the whole image, so a rename to the same name must not even rewrite a stamp.
  EXPECT_TRUE(BytesEqual(Image(), same));

  const std::string x65(65, 'x');
  // The taken name is the one given to the first file above, so this depends on that rename having
  // been done.
  ExpectRefused({"mv", image_, "/B", "Renamed A"},
                "'Renamed A' already exists in '/'");
  // A new name with "/" is a path from the root.
  ExpectRefused({"mv", image_, "/B", "sub/B"}, "no directory '/sub/'");
  // A plain new name that is refused gets the added remark about renaming within the directory.
  // The path forms, "sub/B" and "/ x ", are refused without it.
  ExpectRefused({"mv", image_, "/B", "B:"},
                "'B:': the name must not hold '/', '?', '*', ':' or '\\' "
                "(a file is renamed within its directory)");
  ExpectRefused({"mv", image_, "/B", x65},
                "'" + x65 +
                    "': the name must not be more than 64 characters (it has "
                    "65) (a file is renamed within its directory)");
  ExpectRefused({"mv", image_, "/nope", "C"}, "no file '/nope'");
  // A blank at an end is refused, as a new name or in a path: stored
  // trimmed, it would be another name than the one asked for.
  ExpectRefused({"mv", image_, "/B", "  Renamed B  "},
                "'  Renamed B  ': a name must not start or end with a blank "
                "(a file is renamed within its directory)");
  ExpectRefused({"mv", image_, "/B", "/ x "},
                "' x ': a name must not start or end with a blank");
}

// The desktop's search lets a pattern match a name it only begins ("ABC"
// finds "AB"); vq2 matches whole names, and a name without wildcards is
// that name alone.
TEST_F(FileCommandsTest, NamesAndPatternsMatchWholeNames) {
  // The two files get different seeds, so that a get which picked the wrong one would show in the
  // bytes. AB takes sectors 10 and 11, ABC 12 and 13.
  ASSERT_TRUE(
      Succeeded(Vq2({"put", image_, Host("ab", Pattern(5, 1)), "/AB"})));
  ASSERT_TRUE(
      Succeeded(Vq2({"put", image_, Host("abc", Pattern(5, 2)), "/ABC"})));
  ExpectRefused({"get", image_, "/ABCD", (dir_ / "x").string()},
                "no file '/ABCD'");
  // "?" stands for exactly one character, so this needs a four-letter name and ABC does not match.
  ExpectRefused({"rm", image_, "/ABC?"}, "no file '/ABC?'");
  // Two matches need a folder to go to.
  ExpectRefused({"get", image_, "/A*", (dir_ / "x").string()},
                "no folder '" + (dir_ / "x").string() + "'");

  ASSERT_TRUE(
      Succeeded(Vq2({"get", image_, "/ABC", (dir_ / "abc.out").string()})));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(dir_ / "abc.out"), Pattern(5, 2)));
  // rm takes patterns too. "A?" matches two-letter names, so AB goes and ABC stays, with 2870 - 2
  // = 2868 sectors free.
  ASSERT_TRUE(Succeeded(Vq2({"rm", image_, "/A?"})));
  EXPECT_TRUE(
      Succeeded(Vq2({"ls", image_}),
                "  12 File rw-------          5 21/12/2026 03:14:27 ABC\n"
                "1 members, 5 bytes, 2868 sectors free\n"));
}

TEST_F(FileCommandsTest, MissingArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each case stops just before a needed argument, and the message names that argument. ls needs
  // the image alone; its path may be left out.
  const Case cases[] = {
      {{"ls"}, "IMAGE is needed"},
      {{"put", image_}, "HOSTFILE is needed"},
      {{"get", image_}, "PATH is needed"},
      {{"rm", image_}, "PATH is needed"},
      {{"mv", image_, "/A"}, "NEWNAME is needed"},
  };
  for (const Case& c : cases) {
    const std::string command = "vq2 " + c.args[0];
    // Status 2 and the --help hint mark a usage error. The text has no image path in it, unlike
    // the refusals with status 1.
    EXPECT_TRUE(Failed(
        Vq2(c.args), 2,
        command + ": " + c.says + "\nRun '" + command + " --help' for usage."))
        << c.args[0];
  }
}

}  // namespace
}  // namespace vq2
