// vq2 ls, put, get, rm and mv run in-process on image files: what each
// prints and writes, and that every refusal is one line, exit 1 and an
// unchanged image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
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
using test::SectorOf;

using test::Vq2;
using test::Vq2Result;

// Bytes that differ from sector to sector.
std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + seed) % 251 + 1);
  }
  return bytes;
}

class FileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = (dir_ / "v.img").string();
    test::WriteFileBytes(image_, test::NewVolumeBytes());
  }

  std::string Host(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_ / name).string();
    test::WriteFileBytes(path, bytes);
    return path;
  }
  std::vector<uint8_t> Image() { return test::ReadFileBytes(image_); }

  // Changes the image with the core itself, under the fixed clock.
  template <typename Change>
  void WithVolume(Change change) {
    ImageSectorStore store(image_);
    test::FixedServices fixed;
    Volume volume(store, kKivoProfile, fixed.services());
    ASSERT_TRUE(volume.Mount().ok());
    change(volume);
  }

  // A refusal: exit 1, nothing on standard output, one line on standard
  // error naming the image and holding words, and the image as it was.
  void ExpectRefused(const std::vector<std::string>& args,
                     const std::string& words) {
    const std::vector<uint8_t> before = Image();
    Vq2Result result = Vq2(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("vq2: " + image_ + ": ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << result.err;
    EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
    EXPECT_TRUE(BytesEqual(Image(), before));
  }

  test::TempDir dir_;
  std::string image_;
};

TEST_F(FileCommandsTest, LsPrintsOneLinePerMemberInSlotOrder) {
  WithVolume([&](Volume& volume) {
    DirectoryRef root{8, 0x44332211};
    auto record = [&](const std::string& name, std::size_t size) {
      RecordRequest request{test::BytesSource(Pattern(size)),
                            static_cast<uint32_t>(size), name, root,
                            volume.profile().file};
      ASSERT_TRUE(RecordFile(volume, request).ok());
    };
    record("A.TXT", 1000);                                  // 10
    ASSERT_TRUE(MakeDirectory(volume, root, "DOCS").ok());  // 13
    record("read me", 0);                                   // 15
    record("Caf\xE9", 4294);                                // 16
  });
  // A deleted slot is skipped.
  std::vector<uint8_t> bytes = Image();
  ASSERT_EQ(ReadU32(SectorOf(bytes, 9), 4), 13u);
  WithVolume([&](Volume& volume) { ASSERT_TRUE(DeleteFile(volume, 15).ok()); });

  Vq2Result ls = Vq2({"ls", image_});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.err, "");
  EXPECT_EQ(ls.out,
            "  10 File rw-------       1000 21/12/2026 03:14:27 A.TXT\n"
            "  13 DIR  rw-------            21/12/2026 03:14:27 DOCS\n"
            "  16 File rw-------       4294 21/12/2026 03:14:27 Caf\xC3\xA9\n");

  // A sub-directory, by absolute path or from the root; an empty one prints
  // nothing.
  for (const char* path : {"/DOCS", "DOCS", "/DOCS/"}) {
    Vq2Result sub = Vq2({"ls", image_, path});
    EXPECT_EQ(sub.status, 0) << path;
    EXPECT_EQ(sub.out, "") << path;
  }
  ExpectRefused({"ls", image_, "/NOPE"}, "no directory '/NOPE'");
  ExpectRefused({"ls", image_, "A.TXT"}, "no directory 'A.TXT'");
}

struct SizeCase {
  const char* label;
  std::size_t size;
};

class PutGetSizeTest : public FileCommandsTest,
                       public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PutGetSizeTest, HostToVolumeToHostIsEqualByteForByte) {
  const std::vector<uint8_t> bytes = Pattern(GetParam().size, 5);
  const std::string host = Host("in.bin", bytes);
  Vq2Result put = Vq2({"put", image_, host});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(put.out, "");

  const std::string back = (dir_ / "back.bin").string();
  Vq2Result get = Vq2({"get", image_, "/in.bin", back});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(back), bytes));

  // The run and the free count: FDT and ceil(size / 512) data sectors.
  std::vector<uint8_t> image = Image();
  uint32_t total = SectorsForFile(GetParam().size);
  EXPECT_EQ(ReadU32(SectorOf(image, 1), 20), 2870 - total);
  EXPECT_EQ(ReadU32(SectorOf(image, 10), 28), GetParam().size);
}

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
    ASSERT_TRUE(
        MakeDirectory(volume, {8, ReadU32(volume.rdt(), 28)}, "DOCS").ok());
  });
  struct Case {
    const char* host;
    const char* path;
    const char* listed_in;
    const char* name;
  };
  for (const Case& c :
       {Case{"first.txt", "", "/", "first.txt"},
        Case{"second.txt", "/", "/", "second.txt"},
        Case{"h", "one.txt", "/", "one.txt"},
        Case{"h", "/two.txt", "/", "two.txt"},
        Case{"third.txt", "DOCS/", "/DOCS", "third.txt"},
        Case{"h", "/DOCS/three", "/DOCS", "three"},
        Case{"h", "  /DOCS/with blanks  ", "/DOCS", "with blanks"},
        Case{"h", "/DOCS/Caf\xC3\xA9", "/DOCS", "Caf\xC3\xA9"}}) {
    std::vector<std::string> args{"put", image_, Host(c.host, Pattern(10))};
    if (*c.path != '\0') args.push_back(c.path);
    Vq2Result put = Vq2(args);
    ASSERT_EQ(put.status, 0) << c.path << ": " << put.err;
    Vq2Result ls = Vq2({"ls", image_, c.listed_in});
    EXPECT_NE(ls.out.find(std::string(" ") + c.name + "\n"), std::string::npos)
        << c.path << ":\n"
        << ls.out;
  }
  // The Latin-1 byte on the volume.
  std::vector<uint8_t> image = Image();
  const std::vector<uint8_t> stored = test::Hex("43 61 66 E9 00");
  EXPECT_NE(
      std::search(image.begin(), image.end(), stored.begin(), stored.end()),
      image.end());
}

TEST_F(FileCommandsTest, PutRefusesWithoutWriting) {
  const std::string host = Host("note.txt", Pattern(10));
  ASSERT_EQ(Vq2({"put", image_, host, "/taken"}).status, 0);
  const std::string bad_utf8 = "Caf\xE9";
  ExpectRefused({"put", image_, host, "/taken"}, "'taken' already exists");
  ExpectRefused({"put", image_, host, "/NOPE/x"}, "no directory '/NOPE/'");
  ExpectRefused({"put", image_, host, "/" + std::string(65, 'x')},
                "not be more than 64 characters");
  ExpectRefused({"put", image_, host, "/a*b"}, "must not hold");
  ExpectRefused({"put", image_, host, "/a?"}, "must not hold");
  ExpectRefused({"put", image_, host, "/a:b"}, "names nothing");
  ExpectRefused({"put", image_, host, "//x"}, "no directory");
  ExpectRefused({"put", image_, host, "/\xE6\x97\xA5"}, "outside Latin-1");
  ExpectRefused({"put", image_, host, "/" + bad_utf8}, "outside Latin-1");
  ExpectRefused({"put", image_, (dir_ / "absent").string()},
                "No such file or directory");
  ExpectRefused({"put", image_, dir_.path().string(), "/x"},
                "is not a regular file");
  ExpectRefused({"put", image_, Host("big", Pattern(2869 * 512 + 1))},
                "not enough free space");
}

TEST_F(FileCommandsTest, PutRefusesAFullDirectory) {
  WithVolume([&](Volume& volume) {
    for (int i = 0; i < 128; ++i) {
      RecordRequest request{test::BytesSource({}), 0, "F" + std::to_string(i),
                            DirectoryRef{8, 0x44332211}, volume.profile().file};
      ASSERT_TRUE(RecordFile(volume, request).ok());
    }
  });
  ExpectRefused({"put", image_, Host("one", Pattern(3))},
                "the directory is full");
}

TEST_F(FileCommandsTest, PutReplaceRecordsTheNewFileThenRemovesTheOld) {
  const std::vector<uint8_t> old_bytes = Pattern(700, 1);
  const std::vector<uint8_t> new_bytes = Pattern(1500, 2);
  ASSERT_EQ(Vq2({"put", image_, Host("old", old_bytes), "/F"}).status, 0);
  Vq2Result put =
      Vq2({"put", "--replace", image_, Host("new", new_bytes), "/F"});
  ASSERT_EQ(put.status, 0) << put.err;

  // One member, the new FDT behind the old run; the time is the host's.
  Vq2Result ls = Vq2({"ls", image_});
  EXPECT_EQ(ls.out.rfind("  13 File rw-------       1500 ", 0), 0u) << ls.out;
  EXPECT_EQ(ls.out.size(), 31u + 19 + 3) << ls.out;
  EXPECT_TRUE(ls.out.ends_with(" F\n")) << ls.out;
  std::vector<uint8_t> image = Image();
  EXPECT_EQ(SectorOf(image, 10)[2], 'E');  // the old FDT, deleted
  EXPECT_EQ(ReadU32(SectorOf(image, 1), 20), 2870u - 4);
  EXPECT_EQ(ReadU32(SectorOf(image, 1), 24), 10u);
  ASSERT_EQ(Vq2({"get", image_, "F", (dir_ / "f.out").string()}).status, 0);
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(dir_ / "f.out"), new_bytes));

  // Replacing never takes a directory's place.
  WithVolume([&](Volume& volume) {
    ASSERT_TRUE(
        MakeDirectory(volume, {8, ReadU32(volume.rdt(), 28)}, "D").ok());
  });
  ExpectRefused({"put", "--replace", image_, Host("x", Pattern(5)), "/D"},
                "'D' exists in '/' and is not a file");
}

TEST_F(FileCommandsTest, PutReplaceThatCannotRecordKeepsTheOldFile) {
  ASSERT_EQ(Vq2({"put", image_, Host("old", Pattern(100)), "/F"}).status, 0);
  // Room for the old file but not for both.
  ExpectRefused(
      {"put", "--replace", image_, Host("big", Pattern(2868 * 512)), "/F"},
      "not enough free space");
}

TEST_F(FileCommandsTest, GetWritesIntoAFolderOrTheWorkingDirectory) {
  const std::vector<uint8_t> bytes = Pattern(900);
  ASSERT_EQ(Vq2({"put", image_, Host("src", bytes), "/Caf\xC3\xA9"}).status, 0);
  std::filesystem::path folder = dir_ / "out";
  std::filesystem::create_directory(folder);

  ASSERT_EQ(Vq2({"get", image_, "/Caf\xC3\xA9", folder.string()}).status, 0);
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(folder / "Caf\xC3\xA9"), bytes));

  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  Vq2Result here = Vq2({"get", image_, "Caf\xC3\xA9"});
  std::filesystem::current_path(cwd);
  ASSERT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);

  ExpectRefused({"get", image_, "/nope"}, "no file '/nope'");
  ExpectRefused({"get", image_, "/"}, "names no file");
  ExpectRefused({"get", image_, "/Caf\xC3\xA9", (dir_ / "absent/x").string()},
                "writing the host file failed: No such file or directory");
}

TEST_F(FileCommandsTest, GetOfAMemberNamedDotDotCopiesNothing) {
  WithVolume([&](Volume& volume) {
    RecordRequest request{test::BytesSource(Pattern(20)), 20, "..",
                          DirectoryRef{8, 0x44332211}, volume.profile().file};
    ASSERT_TRUE(RecordFile(volume, request).ok());
  });
  std::filesystem::path folder = dir_ / "out";
  std::filesystem::create_directories(folder);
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
                "cannot be used as a host file name");
  EXPECT_EQ(entries(), before);
  // Under a name of one's own it copies.
  ASSERT_EQ(Vq2({"get", image_, "/..", (folder / "dots").string()}).status, 0);
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(folder / "dots"), Pattern(20)));
}

TEST_F(FileCommandsTest, RmDeletesAFileAndGivesItsSectorsBack) {
  const std::vector<uint8_t> fresh = Image();
  ASSERT_EQ(Vq2({"put", image_, Host("a", Pattern(2000)), "/A"}).status, 0);
  Vq2Result rm = Vq2({"rm", image_, "A"});
  ASSERT_EQ(rm.status, 0) << rm.err;
  EXPECT_EQ(rm.out, "");
  EXPECT_EQ(Vq2({"ls", image_}).out, "");
  std::vector<uint8_t> image = Image();
  EXPECT_TRUE(BytesEqual(std::span(image).subspan(512, 7 * 512),
                         std::span(fresh).subspan(512, 7 * 512)));
  EXPECT_EQ(ReadU32(SectorOf(image, 9), 0), 0xFFFFFFFFu);

  ExpectRefused({"rm", image_, "A"}, "no file 'A'");
  WithVolume([&](Volume& volume) {
    ASSERT_TRUE(
        MakeDirectory(volume, {8, ReadU32(volume.rdt(), 28)}, "D").ok());
  });
  ExpectRefused({"rm", image_, "/D"}, "'/D' is a directory");
}

TEST_F(FileCommandsTest, MvRenamesWithinTheDirectoryKeepingTheDates) {
  ASSERT_EQ(Vq2({"put", image_, Host("a", Pattern(30)), "/A"}).status, 0);
  ASSERT_EQ(Vq2({"put", image_, Host("b", Pattern(30)), "/B"}).status, 0);
  std::vector<uint8_t> before = Image();

  Vq2Result mv = Vq2({"mv", image_, "/A", "  Renamed A  "});
  ASSERT_EQ(mv.status, 0) << mv.err;
  std::vector<uint8_t> after = Image();
  EXPECT_TRUE(BytesEqual(SectorOf(after, 10).first(64),
                         SectorOf(before, 10).first(64)));
  EXPECT_EQ(DescriptorName(SectorOf(after, 10)), "Renamed A");
  EXPECT_NE(Vq2({"ls", image_}).out.find(" Renamed A\n"), std::string::npos);

  // Renaming to its own name writes nothing and succeeds.
  const std::vector<uint8_t> same = Image();
  EXPECT_EQ(Vq2({"mv", image_, "/B", "B"}).status, 0);
  EXPECT_TRUE(BytesEqual(Image(), same));

  ExpectRefused({"mv", image_, "/B", "Renamed A"}, "already exists in '/'");
  ExpectRefused({"mv", image_, "/B", "sub/B"}, "renamed within its directory");
  ExpectRefused({"mv", image_, "/B", std::string(65, 'x')}, "64 characters");
  ExpectRefused({"mv", image_, "/nope", "C"}, "no file '/nope'");
}

// The search behind the commands matches patterns, and a pattern matches a
// name it only begins ("ABC" finds "AB"); the commands want the name itself.
TEST_F(FileCommandsTest, NamesAreMatchedExactly) {
  ASSERT_EQ(Vq2({"put", image_, Host("ab", Pattern(5, 1)), "/AB"}).status, 0);
  Vq2Result longer = Vq2({"put", image_, Host("abc", Pattern(5, 2)), "/ABC"});
  ASSERT_EQ(longer.status, 0) << longer.err;
  ExpectRefused({"get", image_, "/A*", (dir_ / "x").string()}, "no file '/A*'");
  ExpectRefused({"rm", image_, "/A?"}, "no file '/A?'");

  ASSERT_EQ(Vq2({"rm", image_, "/ABC"}).status, 0);
  Vq2Result ls = Vq2({"ls", image_});
  EXPECT_TRUE(ls.out.ends_with(" AB\n")) << ls.out;
  EXPECT_EQ(std::count(ls.out.begin(), ls.out.end(), '\n'), 1) << ls.out;
  ASSERT_EQ(Vq2({"get", image_, "/AB", (dir_ / "ab.out").string()}).status, 0);
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(dir_ / "ab.out"), Pattern(5, 1)));
}

TEST_F(FileCommandsTest, MissingArgumentsAreUsageErrors) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ls"},
                                               {"put", image_},
                                               {"get", image_},
                                               {"rm", image_},
                                               {"mv", image_, "/A"}}) {
    Vq2Result result = Vq2(args);
    EXPECT_EQ(result.status, 2) << args[0];
  }
}

}  // namespace
}  // namespace vq2
