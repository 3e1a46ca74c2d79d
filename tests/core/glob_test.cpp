// vq2's whole-name patterns, and the search of a directory for every member
// one matches.
#include "vq2/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_bench.h"
#include "vq2/lookup.h"

namespace vq2 {
namespace {

using test::FileBench;
using test::kRoot;

struct GlobCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(GlobMatchTest, MatchesWholeNamesOnly) {
  const GlobCase cases[] = {
      // The trap of the desktop's matcher: a pattern that only begins, or
      // runs past, the name.
      {"ABC", "AB", false},
      {"ABCDEF*", "AB", false},
      {"AB", "ABC", false},
      {"??", "A", false},
      {"ABC", "ABC", true},
      {"", "", true},
      {"", "A", false},
      {"A", "", false},
      // "*" takes any run, the empty one too.
      {"*", "", true},
      {"*", "ABC", true},
      {"A*", "A", true},
      {"*C", "ABCD", false},
      {"*.TXT", "A.TXT", true},
      {"*.TXT", "A.TXTX", false},
      {"*.TXT", ".TXT", true},
      {"A*B*C", "AXXBYYC", true},
      {"A*B*C", "AXXBYY", false},
      {"*AB", "XAXB", false},
      {"*AB", "XAAB", true},  // the "*" gives back what it took
      {"**A**", "BAB", true},
      {"B*", "AB", false},
      // "?" is exactly one byte.
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"?", "AB", false},
      {"??", "AB", true},
      // Sets and ranges.
      {"[AB]X", "BX", true},
      {"[AB]X", "CX", false},
      {"F[0-9]", "F7", true},
      {"F[0-9]", "FA", false},
      {"F[!0-9]", "FA", true},
      {"F[^0-9]", "F7", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[", "[", true},  // no closing "]": a plain byte
      {"[A", "[A", true},
      {"[\\]]", "]", true},
      // A backslash makes the next byte plain.
      {"\\*", "*", true},
      {"\\*", "A", false},
      {"A\\?", "A?", true},
      {"A\\?", "AB", false},
      // Case counts; Latin-1 bytes are bytes like any other.
      {"abc", "ABC", false},
      {"Caf\xE9", "Caf\xE9", true},
      {"Caf?", "Caf\xE9", true},
      {"[\xE0-\xFF]*", "\xE9t\xE9", true},
  };
  for (const GlobCase& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.matches)
        << "'" << c.pattern << "' against '" << c.name << "'";
  }
}

TEST(GlobMatchTest, DiffersFromTheDesktopMatcherWhereItRunsPastTheName) {
  // The desktop's matcher stays as it is for the desktop programs.
  EXPECT_TRUE(MatchName("ABC", "AB"));
  EXPECT_FALSE(GlobMatch("ABC", "AB"));
  EXPECT_TRUE(MatchName("??", "A"));
  EXPECT_FALSE(GlobMatch("??", "A"));
}

TEST(GlobMatchTest, TellsPatternsFromNames) {
  for (const char* pattern : {"*", "A?", "[AB]", "*.TXT"}) {
    EXPECT_TRUE(HasGlobCharacters(pattern)) << pattern;
  }
  for (const char* name : {"", "A.TXT", "read me", "a]b"}) {
    EXPECT_FALSE(HasGlobCharacters(name)) << name;
  }
}

class MatchMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"AB", "ABC", "B.TXT", "A.TXT", "C.TXT"}) {
      ASSERT_TRUE(bench_.Record(name, test::Pattern(10)).ok()) << name;
    }
    // A name stored with blanks around it, as another program may leave it.
    WriteTextField(bench_.sector(18), desc::kName, desc::kNameWidth,
                   "  C.TXT  ");
    bench_.Remount();
  }
  std::vector<std::string> Names(const std::string& pattern) {
    Result<std::vector<FoundMember>> found =
        MatchMembers(*bench_.volume, kRoot.address, pattern);
    EXPECT_TRUE(found.ok()) << pattern;
    std::vector<std::string> names;
    for (const FoundMember& member : found.value) {
      names.push_back(member.name);
    }
    return names;
  }
  FileBench bench_;
};

TEST_F(MatchMembersTest, FindsEveryMatchInSlotOrderWithNamesTrimmed) {
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*", {"AB", "ABC", "B.TXT", "A.TXT", "  C.TXT  "}},
      {"*.TXT", {"B.TXT", "A.TXT", "  C.TXT  "}},
      {"AB", {"AB"}},
      {"ABC", {"ABC"}},
      {"ABCDEF*", {}},
      {"[AC]*", {"AB", "ABC", "A.TXT", "  C.TXT  "}},
      {"C.TXT", {"  C.TXT  "}},
      {"?", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(c.pattern), c.names) << c.pattern;
  }
}

TEST_F(MatchMembersTest, SkipsDeletedSlotsAndStopsAtTheEndOfList) {
  ASSERT_TRUE(DeleteFile(*bench_.volume, 12).ok());  // ABC
  // Behind an end of list nothing is listed.
  WriteSlot(bench_.sector(9), 6, 10);
  bench_.Remount();
  EXPECT_EQ(Names("AB*"), (std::vector<std::string>{"AB"}));
}

TEST_F(MatchMembersTest, RefusesWhatIsNoDirectoryAndFailedReads) {
  Result<std::vector<FoundMember>> file = MatchMembers(*bench_.volume, 10, "*");
  EXPECT_EQ(file.outcome,
            Outcome::Refused(Failure::kNotADirectory, Step::kReadDescriptor));

  // A member whose descriptor cannot be read drops every match.
  test::FailingDevice failing(bench_.medium, [](const test::Transfer& t) {
    return t.kind == test::Transfer::kRead && t.first == 14;
  });
  Volume& volume = bench_.Remount(&failing);
  Result<std::vector<FoundMember>> read = MatchMembers(volume, 8, "*");
  EXPECT_EQ(read.outcome, Outcome::TransferFailed(Step::kReadMember, 5));
  EXPECT_TRUE(read.value.empty());
  // Asked to, it passes the member over, tells it, and goes on.
  std::vector<UnreadableMember> unreadable;
  Result<std::vector<FoundMember>> rest =
      MatchMembers(volume, 8, "*", &unreadable);
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest.value.size(), 4u);
  EXPECT_EQ(rest.value[2].name, "A.TXT");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].address, 14u);
  EXPECT_EQ(unreadable[0].read, Outcome::TransferFailed(Step::kReadMember, 5));
}

TEST_F(MatchMembersTest, FollowsContinuationsOnceTheDataSectorsAreExhausted) {
  // The root's 128 slots are full of deleted entries but the first; a
  // continuation descriptor at 100 lists one more member.
  std::vector<uint8_t>& image = bench_.medium.bytes;
  auto root_data = test::SectorOf(image, 9);
  for (std::size_t slot = 5; slot < dir::kSlotsPerSector; ++slot) {
    WriteSlot(root_data, slot, dir::kDeletedEntry);
  }
  auto continuation = test::SectorOf(image, 100);
  std::copy(bench_.sector(8).begin(), bench_.sector(8).end(),
            continuation.begin());
  WriteU32(continuation, desc::kSelfAddress, 100);
  test::MarkUsed(image, 100, 2, {0x0D, 0xD0});
  ClearSectorBuffer(test::SectorOf(image, 101));
  WriteSlot(test::SectorOf(image, 101), 0, 20);
  test::PlaceFdt(image, 20, {"Z.TXT"});
  test::MarkUsed(image, 20, 1, test::kFileCodes);
  WriteU32(bench_.sector(8), desc::kNextDescriptor, 100);
  bench_.Remount();
  EXPECT_EQ(Names("*.TXT"),
            (std::vector<std::string>{"B.TXT", "A.TXT", "  C.TXT  ", "Z.TXT"}));
}

}  // namespace
}  // namespace vq2
