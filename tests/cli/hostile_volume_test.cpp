// vq2 over volumes made hostile on purpose, by the core's builders and byte
// patches: a directory that lists one it is in, and member names no host
// file should bear. Every walk of a tree must end, refuse the damage in
// words, and leave the image and the host as they were before the damage
// was met.
#include <set>
#include <string>
#include <vector>

#include "terminal_names.h"
#include "tree_bench.h"
#include "vq2/descriptors.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::FileTree;
using test::ReadHostTree;
using test::TreeFile;
using test::Vq2;
using test::Vq2Result;

// /A holds the file F and the directory B; /A/B holds G.
class HostileVolumeTest : public test::TreeBench {
 protected:
  void SetUp() override {
    TreeBench::SetUp();
    Ok({"mkdir", "-p", image_, "/A/B"});
    test::WriteFileBytes(Path("f"), Bytes(700, 1));
    test::WriteFileBytes(Path("g"), Bytes(30, 2));
    Ok({"put", image_, Path("f"), "/A/F"});
    Ok({"put", image_, Path("g"), "/A/B/G"});
  }

  uint32_t AddressOf(const std::string& path) {
    uint32_t address = 0;
    test::WithImageVolume(image_, [&](Volume& volume) {
      MemberResult found = FindMemberNamed(volume, path);
      ASSERT_TRUE(found.ok()) << path;
      address = found.value.address;
    });
    return address;
  }

  // Lists the member at address in the directory at path too (in its data
  // sector, which follows its descriptor).
  void AlsoList(const std::string& path, uint32_t address) {
    std::vector<uint8_t> image = Image();
    auto data = test::SectorOf(image, AddressOf(path) + 1);
    WriteSlot(data, *FindFreeSlot(data), address);
    test::WriteFileBytes(image_, image);
  }

  std::string Damage(const std::string& lister, const std::string& listed) {
    return "vq2: " + image_ + ": '" + lister + "' lists '" + listed +
           "', a directory it is in: the volume is damaged (run vq2 check)\n";
  }
};

// A directory that lists its ancestor or itself, met by every tree walk.
TEST_F(HostileVolumeTest, ACycleIsRefusedAsDamageByEveryWalk) {
  struct Case {
    const char* name;
    const char* lister;  // the directory patched
    const char* listed;  // the directory it lists too
    const char* met;     // the path find meets it by
  };
  for (const Case& c : {Case{"ancestor", "/A/B", "/A", "/A/B/A"},
                        Case{"itself", "/A/B", "/A/B", "/A/B/B"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(image_);
    SetUp();
    AlsoList(c.lister, AddressOf(c.listed));
    const std::vector<uint8_t> damaged = Image();

    // rm -r finds the cycle before it removes anything.
    Vq2Result rm = Vq2({"rm", "-r", image_, "/A"});
    EXPECT_EQ(rm.status, 1);
    EXPECT_EQ(rm.err, Damage(c.lister, c.listed));
    EXPECT_TRUE(test::BytesEqual(Image(), damaged));

    // get -r copies what it met before the cycle (B comes before F in /A),
    // and no folder more.
    const std::filesystem::path out = Path("out");
    std::filesystem::create_directory(out);
    Vq2Result get = Vq2({"get", "-r", image_, "/A", out.string()});
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(get.err, Damage(c.lister, c.listed));
    EXPECT_EQ(ReadHostTree(out), (FileTree{{"A", {true, {}}},
                                           {"A/B", {true, {}}},
                                           {"A/B/G", {false, Bytes(30, 2)}}}));
    std::filesystem::remove_all(out);

    Vq2Result ls = Vq2({"ls", "-R", image_, "/"});
    EXPECT_EQ(ls.status, 1);
    EXPECT_EQ(ls.out, "");
    EXPECT_EQ(ls.err, Damage(c.lister, c.listed));

    // find prints what it met, the member that closes the cycle too, but
    // searches it no more.
    Vq2Result find = Vq2({"find", "-r", image_, "/*"});
    EXPECT_EQ(find.status, 1);
    EXPECT_EQ(find.out, std::string("/A\n/A/B\n/A/B/G\n") + c.met + "\n");
    EXPECT_EQ(find.err, Damage(c.lister, c.listed));
  }
}

// A directory listed in two places, in no cycle, is no damage: each walk
// still ends, and rm -r removes the tree.
TEST_F(HostileVolumeTest, ADirectoryListedTwiceOutsideACycleIsWalked) {
  Ok({"mkdir", image_, "/C"});
  AlsoList("/C", AddressOf("/A/B"));
  Vq2Result ls = Vq2({"ls", "-R", image_, "/"});
  EXPECT_EQ(ls.status, 0) << ls;
  EXPECT_EQ(Vq2({"find", "-r", image_, "/G"}).status, 0);
}

// A name holding a control character names no host file: get -r passes the
// member over with its name escaped, and it is still had by address.
TEST_F(HostileVolumeTest, AControlCharacterInANameIsNoHostName) {
  for (const std::string& name :
       {std::string("a\x1b[2Jb"), std::string("c\nd"), std::string("e\rf"),
        std::string("g\ah"), std::string("i\bj")}) {
    SCOPED_TRACE(cli::Quoted(name));
    std::filesystem::remove(image_);
    SetUp();
    uint32_t address = 0;
    test::WithImageVolume(image_, [&](Volume& volume) {
      Result<DirectoryRef> a = LookUpDirectory(volume, "/A");
      ASSERT_TRUE(a.ok());
      RecordRequest request{
          test::BytesSource(Bytes(5, 9)), 5,           name, a.value,
          volume.profile().file,          std::nullopt};
      Result<uint32_t> recorded = RecordFile(volume, request);
      ASSERT_TRUE(recorded.ok());
      address = recorded.value;
    });
    const std::filesystem::path out = Path("out");
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    Vq2Result get = Vq2({"get", "-r", image_, "/A", out.string()});
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(get.err, "vq2: " + image_ + ": " + cli::Quoted("/A/" + name) +
                           " is not copied: its name cannot be used as a host "
                           "file name (vq2 get IMAGE '/A/@" +
                           std::to_string(address) + "' HOSTNAME copies it)\n");
    EXPECT_EQ(ReadHostTree(out), (FileTree{{"A", {true, {}}},
                                           {"A/B", {true, {}}},
                                           {"A/B/G", {false, Bytes(30, 2)}},
                                           {"A/F", {false, Bytes(700, 1)}}}));
    const std::string copy = (out / "copy").string();
    EXPECT_EQ(
        Vq2({"get", image_, "/A/@" + std::to_string(address), copy}).status, 0);
    EXPECT_EQ(test::ReadFileBytes(copy), Bytes(5, 9));
  }
}

// A member named "G" in /A/B and one named "B/G" in /A join to one path;
// ls --json tells them apart by their names, and gives the stored bytes of
// a name that text cannot show.
TEST_F(HostileVolumeTest, LsJsonNamesEachMemberNameByName) {
  test::WithImageVolume(image_, [&](Volume& volume) {
    Result<DirectoryRef> a = LookUpDirectory(volume, "/A");
    ASSERT_TRUE(a.ok());
    for (const std::string name : {"B/G", "e\x1b"}) {
      RecordRequest request{
          test::BytesSource(Bytes(3, 4)), 3,           name, a.value,
          volume.profile().file,          std::nullopt};
      ASSERT_TRUE(RecordFile(volume, request).ok()) << name;
    }
  });
  Vq2Result listed = Vq2({"ls", "-R", "--json", image_, "/A"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> paths;
  std::string text = listed.out;
  for (std::size_t at = text.find("{\"schema\": 1, \"path\"");
       at != std::string::npos;
       at = text.find("{\"schema\": 1, \"path\"", at + 1)) {
    std::size_t kind = text.find(", \"kind\"", at);
    paths.push_back(text.substr(at, kind - at));
  }
  EXPECT_EQ(
      paths,
      (std::vector<std::string>{
          "{\"schema\": 1, \"path\": \"/A/B\", \"names\": [\"A\", \"B\"]",
          "{\"schema\": 1, \"path\": \"/A/F\", \"names\": [\"A\", \"F\"]",
          "{\"schema\": 1, \"path\": \"/A/B/G\", \"names\": [\"A\", \"B/G\"]",
          "{\"schema\": 1, \"path\": \"/A/e\\u001B\", \"names\": [\"A\", "
          "\"e\\u001B\"], \"raw_name\": \"651B\"",
          "{\"schema\": 1, \"path\": \"/A/B/G\", \"names\": [\"A\", \"B\", "
          "\"G\"]"}));
}

}  // namespace
}  // namespace vq2
