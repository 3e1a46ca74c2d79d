// Paths, directory lookup, the current directory, name matching and the
// member search, over a small tree made with the core's own MakeDirectory.
#include "vq2/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory_fixture.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"

namespace vq2 {
namespace {

using test::Hex;
using test::RecordingDevice;
using test::Transfer;
using test::VolumeFixture;

const Outcome kNotFound = Outcome::Refused(Failure::kNotFound);

TEST(SplitPathTest, SplitsAtTheLastSlashAndMakesTheDirectoryAbsolute) {
  struct Case {
    const char* current;
    const char* path;
    const char* directory_part;
    const char* name_part;
  };
  const Case cases[] = {
      {"/", "", "", ""},
      {"/", "   ", "", ""},
      {"/", "/", "/", ""},
      {"/", "/A", "/", "A"},
      {"/", "/A/", "/A/", ""},
      {"/", "/A/B", "/A/", "B"},
      {"/", "  /A/B  ", "/A/", "B"},
      {"/", "/A/ B", "/A/", " B"},
      {"/", "/A/*.TXT", "/A/", "*.TXT"},
      {"/", "/A/B?", "/A/", "B?"},
      {"/", "A", "/", "A"},
      {"/", "..", "/", ".."},
      {"/", "//", "//", ""},
      {"/A", "B", "/A", "B"},
      {"/A", "B/C", "/A/B/", "C"},
      {"/A/", "B/C", "/A/B/", "C"},
      {"/A/", "B/", "/A/B/", ""},
      {"/A   ", "B", "/A", "B"},
      {"", "B", "/", "B"},
      {"   ", "B/C", "/B/", "C"},
      // What names nothing: wildcards, ":" or "\" before the last "/", and
      // ":" or "\" in the last name.
      {"/", "/A?/B", "", ""},
      {"/", "/A*/B", "", ""},
      {"/", "/A:/B", "", ""},
      {"/", "/A\\/B", "", ""},
      {"/", "/A/B:", "", ""},
      {"/", "/A/B\\", "", ""},
      {"/", "C:", "", ""},
  };
  for (const Case& c : cases) {
    SplitPathResult split = SplitPath(c.path, c.current);
    EXPECT_EQ(split.directory_part, c.directory_part)
        << "'" << c.path << "' from '" << c.current << "'";
    EXPECT_EQ(split.name_part, c.name_part)
        << "'" << c.path << "' from '" << c.current << "'";
  }
}

// Cut after its last "/" within 512 characters, the path would name a
// directory higher up, and a command would act on a member of that name
// there.
TEST(SplitPathTest, ADirectoryPartLongerThan512NamesNothing) {
  const std::string first(300, 'X');
  const std::string second(300, 'Y');
  SplitPathResult split = SplitPath("/" + first + "/" + second + "/Z", "/");
  EXPECT_TRUE(split.names_nothing());
  EXPECT_TRUE(split.too_long);

  // Made absolute from the current directory first, then measured.
  const std::string current = "/" + std::string(505, 'C');
  EXPECT_TRUE(SplitPath("DDDDD/Z", current).too_long);
  EXPECT_EQ(SplitPath("DDDD/Z", current).directory_part, current + "/DDDD/");

  // Exactly 512 characters stay as they are.
  const std::string exact = "/" + std::string(510, 'X') + "/";
  SplitPathResult fits = SplitPath(exact + "Z", "/");
  EXPECT_EQ(fits.directory_part, exact);
  EXPECT_EQ(fits.name_part, "Z");
  EXPECT_FALSE(fits.too_long);
  // The last name does not count: it is no part of a directory path.
  EXPECT_EQ(SplitPath(exact + std::string(64, 'Z'), "/").directory_part, exact);
}

TEST(MatchNameTest, FollowsTheWalkCaseByCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "ABC", true},
      {"A*", "ABC", true},
      {"*C", "ABC", true},
      {"*C", "ABCD", false},
      {"A*C", "ABC", true},
      {"*.TXT", "A.TXT", true},
      {"*.TXT", "A.TXTX", false},
      {"A?C", "ABC", true},
      {"A?C", "ABD", false},
      {"??", "A", true},
      {"??", "AB", true},
      {"??", "ABC", false},
      {"ABC", "AB", true},
      {"AB", "ABC", false},
      {"B*", "AB", false},
      {"*AB", "XAXB", true},
      {"?", "AB", false},
      {"abc", "ABC", false},
      // Beyond the table: empty sides, one-character patterns, runs of "*".
      {"", "A", false},
      {"A", "", false},
      {"*", "", false},
      {"A", "A", true},
      {"A", "B", false},
      {"?", "A", true},
      {"A**C", "ABC", true},
      {"A**", "AB", true},
      {"*B*", "ABC", true},
      {"*X", "ABC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchName(c.pattern, c.name), c.match)
        << "'" << c.pattern << "' against '" << c.name << "'";
  }
}

// The tree the lookups walk, made once per test:
//   slot 0 of /   A (DDT 10)    holding B (DDT 12) and the file notes (2000)
//   slot 1 of /   DOC (DDT 14)
//   slot 2 of /   F (a file, FDT 2001)
//   slot 3 of /   MY DIR (DDT 16)
class LookupTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRdt = 8;
  static constexpr uint32_t kRootData = 9;
  static constexpr uint32_t kA = 10;
  static constexpr uint32_t kB = 12;
  static constexpr uint32_t kDoc = 14;
  static constexpr uint32_t kMyDir = 16;
  static constexpr uint32_t kNotes = 2000;
  static constexpr uint32_t kF = 2001;

  void SetUp() override {
    // Every reading of the clock a second later, so that no two directories
    // share a serial.
    std::vector<LocalTime> times;
    for (int second = 0; second < 60; ++second) {
      times.push_back({2027, 1, 2, 10, 20, second});
    }
    fixture_.clock.Set(times);
    Make("/", "A", kA);
    Make("/A", "B", kB);
    test::PlaceFile(fixture_.device.bytes, kA, kNotes, "notes");
    Make("/", "DOC", kDoc);
    test::PlaceFile(fixture_.device.bytes, kRdt, kF, "F");
    Make("/", "MY DIR", kMyDir);
  }

  void Make(std::string_view parent, std::string_view name, uint32_t at) {
    Volume& volume = fixture_.Mount();
    std::optional<DirectoryRef> ref = ResolveDirectoryRef(volume, parent);
    ASSERT_TRUE(ref) << parent;
    Result<uint32_t> made = MakeDirectory(volume, *ref, name);
    ASSERT_TRUE(made.ok()) << name;
    ASSERT_EQ(made.value, at) << name;
  }

  // Every name "*" in that directory reports, first and next, in order.
  std::vector<std::string> FindAll(Volume& volume, std::string_view path) {
    std::vector<std::string> names;
    FindState state;
    for (auto found = FindEntry(volume, path, state); found.ok();
         found = FindNextEntry(volume, state)) {
      names.push_back(found.value.name);
    }
    return names;
  }

  VolumeFixture fixture_;
};

TEST_F(LookupTest, ResolvesPathsFromTheRootByExactName) {
  struct Case {
    const char* path;
    uint32_t address;
  };
  const Case cases[] = {
      {"/", kRdt},
      {"/A", kA},
      {"/A/", kA},
      {"/A/B", kB},
      {"/A/B/", kB},
      {"/DOC", kDoc},
      {"/MY DIR", kMyDir},
      {"/doc", 0},  // case-sensitive
      {"/DO", 0},   // whole names only
      {"/DOCS", 0},
      {"/ DOC", 0},  // blanks of the typed name are part of it
      {"/F", 0},     // a file is no directory
      {"/A/notes", 0},
      {"/A/B/C", 0},
      {"/A//B", 0},  // an empty name names nothing
      {"//", 0},
      {"/..", 0},  // no special meaning
      {"/B", 0},   // B is in /A, not in /
  };
  Volume& volume = fixture_.Mount();
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveDirectory(volume, c.path), c.address) << c.path;
  }
}

TEST_F(LookupTest, ResolvesTheRootWithoutReadingASector) {
  Volume& mounted = fixture_.Mount();
  ASSERT_EQ(mounted.state().rdt_address, kRdt);
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();

  EXPECT_EQ(ResolveDirectory(volume, "/"), kRdt);
  std::optional<DirectoryRef> root = ResolveDirectoryRef(volume, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->address, kRdt);
  EXPECT_EQ(root->serial, 0x44332211u);  // the RDT buffer's serial
  EXPECT_TRUE(recording.transfers.empty());
}

TEST_F(LookupTest, ComparesWithTheStoredNameTrimmed) {
  // " DOC  " stored with its blanks still matches the typed DOC.
  SetDescriptorName(fixture_.sector(kDoc), " DOC  ");
  Volume& volume = fixture_.Mount();
  EXPECT_EQ(ResolveDirectory(volume, "/DOC"), kDoc);
  EXPECT_EQ(ResolveDirectory(volume, "/ DOC  "), 0u);
}

TEST_F(LookupTest, ResolvesARelativePathFromTheCurrentDirectory) {
  Volume& volume = fixture_.Mount();
  volume.state().current_directory_address = kA;
  EXPECT_EQ(ResolveDirectory(volume, "B"), kB);
  EXPECT_EQ(ResolveDirectory(volume, "B/"), kB);
  EXPECT_EQ(ResolveDirectory(volume, ""), kA);
  EXPECT_EQ(ResolveDirectory(volume, "DOC"), 0u);
  volume.state().current_directory_address = 0;
  EXPECT_EQ(ResolveDirectory(volume, "B"), 0u);
}

TEST_F(LookupTest, WalksOnlyIntoDirectoriesThatPassTheWalkTest) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::vector<uint8_t> bytes;
    uint32_t a;  // what /A resolves to
  };
  const Case cases[] = {
      // The last directory of a path is taken on its "DDT" alone.
      {"format byte 1", desc::kFormatByte, {0x01}, kA},
      {"sector size 256", desc::kSectorSize, {0x00, 0x01}, kA},
      {"no data sectors", desc::kDataSectorCount, {0, 0, 0, 0}, kA},
      {"signature FDT", desc::kSignature, {'F', 'D', 'T'}, 0},
  };
  const std::vector<uint8_t> tree = fixture_.device.bytes;
  for (const Case& c : cases) {
    fixture_.device.bytes = tree;
    std::copy(c.bytes.begin(), c.bytes.end(),
              fixture_.sector(kA).begin() + c.offset);
    Volume& volume = fixture_.Mount();
    EXPECT_EQ(ResolveDirectory(volume, "/A/B"), 0u) << c.what;
    EXPECT_EQ(ResolveDirectory(volume, "/A"), c.a) << c.what;
  }
  // The root is walked into under the same test.
  fixture_.device.bytes = tree;
  fixture_.sector(kRdt)[desc::kFormatByte] = 1;
  EXPECT_EQ(ResolveDirectory(fixture_.Mount(), "/A"), 0u);
}

TEST_F(LookupTest, StopsAtTheEndOfListAndSkipsDeletedEntries) {
  auto a_data = fixture_.sector(kA + 1);
  // B moves to slot 2 behind a deleted entry: still found.
  WriteSlot(a_data, 2, kB);
  WriteSlot(a_data, 0, dir::kDeletedEntry);
  WriteSlot(a_data, 1, dir::kDeletedEntry);
  Volume& volume = fixture_.Mount();
  EXPECT_EQ(ResolveDirectory(volume, "/A/B"), kB);

  // Behind an end of list it is not.
  WriteSlot(a_data, 1, dir::kEndOfList);
  Volume& again = fixture_.Mount();
  EXPECT_EQ(ResolveDirectory(again, "/A/B"), 0u);
  EXPECT_TRUE(FindAll(again, "/A/*").empty());
}

TEST_F(LookupTest, ChangeDirectoryComposesTheTargetAndKeepsItsSerial) {
  Volume& volume = fixture_.Mount();
  const uint32_t a_serial = ReadU32(fixture_.sector(kA), desc::kSerial);
  const uint32_t b_serial = ReadU32(fixture_.sector(kB), desc::kSerial);
  const uint32_t my_dir_serial =
      ReadU32(fixture_.sector(kMyDir), desc::kSerial);
  ASSERT_NE(a_serial, b_serial);
  ASSERT_NE(b_serial, my_dir_serial);

  struct Step {
    const char* typed;
    uint32_t result;
    const char* path;
    uint32_t address;
    uint32_t serial;
  };
  const Step steps[] = {
      {"A", kA, "/A", kA, a_serial},
      {"B/", kB, "/A/B/", kB, b_serial},
      {"/", kRdt, "/", kRdt, 0x44332211},
      {"  /A/B  ", kB, "/A/B", kB, b_serial},
      // Failures leave all three as they were.
      {"/NOTHING", 0, "/A/B", kB, b_serial},
      {"/F", 0, "/A/B", kB, b_serial},
      {"..", 0, "/A/B", kB, b_serial},
      {"/A?/B", 0, "/A/B", kB, b_serial},
      {"", 0, "/A/B", kB, b_serial},
      {"/MY DIR", kMyDir, "/MY DIR", kMyDir, my_dir_serial},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(ChangeDirectory(volume, step.typed), step.result) << step.typed;
    EXPECT_EQ(volume.state().current_directory_path, step.path) << step.typed;
    EXPECT_EQ(volume.state().current_directory_address, step.address)
        << step.typed;
    EXPECT_EQ(volume.state().current_directory_serial, step.serial)
        << step.typed;
    EXPECT_EQ(CurrentDirectory(volume),
              (DirectoryRef{step.address, step.serial}))
        << step.typed;
  }
}

// Eight levels of 64-character names: the seventh's path has 455
// characters, the eighth's 520, more than the current directory may hold.
TEST(ChangeDirectoryTest, RefusesATargetLongerThan512Characters) {
  VolumeFixture fixture;
  std::string path;
  for (char level = '1'; level <= '8'; ++level) {
    Volume& volume = fixture.Mount();
    std::optional<DirectoryRef> parent =
        ResolveDirectoryRef(volume, path.empty() ? "/" : path);
    ASSERT_TRUE(parent) << path;
    const std::string name(64, level);
    ASSERT_TRUE(MakeDirectory(volume, *parent, name).ok()) << level;
    path += "/" + name;
  }
  const std::string seventh = path.substr(0, 7 * 65);
  ASSERT_EQ(seventh.size(), 455u);

  RecordingDevice recording(fixture.device);
  Volume& volume = fixture.Mount(&recording);
  const uint32_t at_seventh = ChangeDirectory(volume, seventh);
  ASSERT_NE(at_seventh, 0u);
  recording.transfers.clear();
  const VolumeState before = volume.state();
  // Absolute or relative, the eighth is refused before anything is read.
  EXPECT_EQ(ChangeDirectory(volume, path), 0u);
  EXPECT_EQ(ChangeDirectory(volume, std::string(64, '8')), 0u);
  EXPECT_TRUE(recording.transfers.empty());
  EXPECT_EQ(volume.state().current_directory_path, seventh);
  EXPECT_EQ(volume.state().current_directory_address, at_seventh);
  EXPECT_EQ(volume.state().current_directory_serial,
            before.current_directory_serial);
  // It still resolves, and its members can be named from above it.
  EXPECT_NE(ResolveDirectory(volume, path), 0u);
}

TEST_F(LookupTest, FindReportsEveryMatchInSlotOrderFileOrDirectory) {
  Volume& volume = fixture_.Mount();
  EXPECT_EQ(FindAll(volume, "/*"),
            (std::vector<std::string>{"A", "DOC", "F", "MY DIR"}));
  EXPECT_EQ(FindAll(volume, "*"),
            (std::vector<std::string>{"A", "DOC", "F", "MY DIR"}));
  EXPECT_EQ(FindAll(volume, "/A/*"), (std::vector<std::string>{"B", "notes"}));
  EXPECT_EQ(FindAll(volume, "/D*"), (std::vector<std::string>{"DOC"}));
  EXPECT_EQ(FindAll(volume, "/?"), (std::vector<std::string>{"A", "F"}));
  EXPECT_TRUE(FindAll(volume, "/d*").empty());
  EXPECT_TRUE(FindAll(volume, "/NOWHERE/*").empty());
  EXPECT_TRUE(FindAll(volume, "/").empty());
  // A relative pattern searches the current directory.
  ASSERT_EQ(ChangeDirectory(volume, "/A"), kA);
  EXPECT_EQ(FindAll(volume, "n*"), (std::vector<std::string>{"notes"}));
  // An absolute one searches where it says, whatever the current directory.
  EXPECT_EQ(FindAll(volume, "/M*"), (std::vector<std::string>{"MY DIR"}));
}

TEST_F(LookupTest, FindEntryGivesTheMemberAndWhereItLies) {
  Volume& volume = fixture_.Mount();
  FindState state;
  MemberResult found = FindEntry(volume, "/F", state);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value.address, kF);
  EXPECT_EQ(found.value.name, "F");
  EXPECT_TRUE(HasSignature(found.value.descriptor, "FDT"));
  EXPECT_EQ(state.pattern, "F");
  EXPECT_EQ(state.at.descriptor, kRdt);
  EXPECT_EQ(state.at.sector_index, 1u);
  EXPECT_EQ(state.at.slot, 2u);
  EXPECT_EQ(FindNextEntry(volume, state).outcome, kNotFound);

  // A search that finds nothing leaves the state cleared, and a next after
  // it finds nothing either.
  EXPECT_EQ(FindEntry(volume, "/X*", state).outcome, kNotFound);
  EXPECT_EQ(state.pattern, "");
  EXPECT_EQ(state.at.descriptor, 0u);
  EXPECT_EQ(FindNextEntry(volume, state).outcome, kNotFound);
  FindState never_used;
  EXPECT_EQ(FindNextEntry(volume, never_used).outcome, kNotFound);
}

TEST_F(LookupTest, FindSkipsDeletedMembersAndStopsAtTheEndOfList) {
  auto root_data = fixture_.sector(kRootData);
  WriteSlot(root_data, 1, dir::kDeletedEntry);  // DOC
  Volume& volume = fixture_.Mount();
  EXPECT_EQ(FindAll(volume, "/*"),
            (std::vector<std::string>{"A", "F", "MY DIR"}));
  WriteSlot(root_data, 2, dir::kEndOfList);  // F, and MY DIR behind it
  Volume& again = fixture_.Mount();
  EXPECT_EQ(FindAll(again, "/*"), (std::vector<std::string>{"A"}));
}

TEST_F(LookupTest, FindNextResumesInTheNextSector) {
  // A gets a second data sector (sector 12 would be B's DDT, so A's data
  // moves to a run of its own at 2100..2101): slot 127 of the first holds
  // B, slot 0 of the second the file.
  auto a = fixture_.sector(kA);
  WriteU32(a, desc::kDataSectorCount, 2);
  WriteU32(a, desc::kSelfAddress, 2100);
  std::copy(a.begin(), a.end(), fixture_.sector(2100).begin());
  auto first = fixture_.sector(2101);
  auto second = fixture_.sector(2102);
  std::fill(first.begin(), first.end(), uint8_t{0xFF});
  std::fill(second.begin(), second.end(), uint8_t{0});
  WriteSlot(first, 127, kB);
  WriteSlot(second, 0, kNotes);
  WriteSlot(fixture_.sector(kRootData), 0, 2100);

  Volume& volume = fixture_.Mount();
  FindState state;
  MemberResult found = FindEntry(volume, "/A/*", state);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value.name, "B");
  EXPECT_EQ(state.at.sector_index, 1u);
  EXPECT_EQ(state.at.slot, 127u);
  found = FindNextEntry(volume, state);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value.name, "notes");
  EXPECT_EQ(state.at.sector_index, 2u);
  EXPECT_EQ(state.at.slot, 0u);
  EXPECT_EQ(FindNextEntry(volume, state).outcome, kNotFound);
}

TEST_F(LookupTest, FindFollowsAContinuationOnceTheDataSectorsAreExhausted) {
  // The root's only data sector holds deleted entries alone; its
  // continuation is A's DDT, whose members are then searched.
  auto root_data = fixture_.sector(kRootData);
  std::fill(root_data.begin(), root_data.end(), uint8_t{0xFF});
  WriteU32(fixture_.sector(kRdt), desc::kNextDescriptor, kA);
  Volume& volume = fixture_.Mount();

  FindState state;
  MemberResult found = FindEntry(volume, "/*", state);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value.address, kB);
  EXPECT_EQ(state.at.descriptor, kA);
  EXPECT_EQ(FindAll(volume, "/*"), (std::vector<std::string>{"B", "notes"}));

  // Path lookup does not follow continuations.
  EXPECT_EQ(ResolveDirectory(volume, "/B"), 0u);

  // A continuation that is no directory descriptor ends the search.
  WriteU32(fixture_.sector(kRdt), desc::kNextDescriptor, kF);
  EXPECT_TRUE(FindAll(fixture_.Mount(), "/*").empty());
}

TEST_F(LookupTest, FindNextKeepsItsOwnCopyOfTheSearchedDescriptor) {
  // Between a find and the next, another lookup reads other descriptors;
  // the next match still comes from the directory first searched.
  Volume& volume = fixture_.Mount();
  FindState state;
  ASSERT_TRUE(FindEntry(volume, "/A/*", state).ok());
  FindState other;
  ASSERT_TRUE(FindEntry(volume, "/*", other).ok());
  ASSERT_EQ(ResolveDirectory(volume, "/MY DIR"), kMyDir);
  MemberResult next = FindNextEntry(volume, state);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value.name, "notes");
}

TEST_F(LookupTest, FindMemberNamedComparesWholeTrimmedNames) {
  struct Case {
    const char* path;
    uint32_t address;
  };
  const Case cases[] = {
      {"/DOC", kDoc},      {"/F", kF},  // files and directories alike
      {"/MY DIR", kMyDir}, {"/A/notes", kNotes},
      {"A/B", kB},   // relative to the current directory, the root
      {"/DOCS", 0},  // the pattern DOCS would match DOC
      {"/DO", 0},          {"/D*", 0},  // wildcards are letters here
      {"/?", 0},           {"/doc", 0},
      {"/notes", 0},  // in /A, not in /
      {"/A/", 0},     // no last name
      {"/NOWHERE/F", 0},
  };
  Volume& volume = fixture_.Mount();
  for (const Case& c : cases) {
    MemberResult found = FindMemberNamed(volume, c.path);
    EXPECT_EQ(found.ok() ? found.value.address : 0, c.address) << c.path;
  }

  // Stored blanks at either end do not count; a name holding "*" is found
  // by that name only.
  SetDescriptorName(fixture_.sector(kDoc), " DOC  ");
  SetDescriptorName(fixture_.sector(kMyDir), "D*");
  Volume& renamed = fixture_.Mount();
  MemberResult doc = FindMemberNamed(renamed, "/DOC");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.value.address, kDoc);
  EXPECT_EQ(doc.value.name, " DOC  ");
  MemberResult star = FindMemberNamed(renamed, "/D*");
  ASSERT_TRUE(star.ok());
  EXPECT_EQ(star.value.address, kMyDir);
}

TEST_F(LookupTest, FindMemberNamedReadsEachSectorOnceAndKeepsTheState) {
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();
  FindState state;
  MemberResult found = FindMemberNamed(volume, "/MY DIR", state);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value.address, kMyDir);
  EXPECT_TRUE(HasSignature(found.value.descriptor, "DDT"));
  // The root's descriptor, its data sector, and each member up to the one.
  EXPECT_EQ(recording.transfers,
            (std::vector<Transfer>{{Transfer::kRead, kRdt, 1},
                                   {Transfer::kRead, kRootData, 1},
                                   {Transfer::kRead, kA, 1},
                                   {Transfer::kRead, kDoc, 1},
                                   {Transfer::kRead, kF, 1},
                                   {Transfer::kRead, kMyDir, 1}}));
  EXPECT_EQ(state.pattern, "MY DIR");
  EXPECT_EQ(state.at.descriptor, kRdt);
  EXPECT_EQ(state.at.sector_index, 1u);
  EXPECT_EQ(state.at.slot, 3u);

  // Nothing found clears the state.
  EXPECT_EQ(FindMemberNamed(volume, "/MY", state).outcome, kNotFound);
  EXPECT_EQ(state.pattern, "");
  EXPECT_EQ(state.at.descriptor, 0u);

  // The search goes on into a continuation, as a find does.
  auto root_data = fixture_.sector(kRootData);
  std::fill(root_data.begin(), root_data.end(), uint8_t{0xFF});
  WriteU32(fixture_.sector(kRdt), desc::kNextDescriptor, kA);
  MemberResult notes = FindMemberNamed(fixture_.Mount(), "/notes", state);
  ASSERT_TRUE(notes.ok());
  EXPECT_EQ(notes.value.address, kNotes);
  EXPECT_EQ(state.at.descriptor, kA);
  EXPECT_EQ(state.at.continuations, 1u);
}

// A member whose descriptor cannot be read (a transient error, a bad
// sector) is never taken for "no such member": the lookup that asks whether
// a name is free fails with the read, since the unread member may bear it.
TEST_F(LookupTest, AnUnreadableMemberIsAFailedReadNeverNotThere) {
  const Outcome unread = Outcome::TransferFailed(Step::kReadMember, 5);
  test::FailingDevice failing(fixture_.device, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == kDoc;
  });
  Volume& volume = fixture_.Mount(&failing);

  struct Case {
    const char* path;
    Outcome outcome;
    uint32_t address;  // the member found, or the one that could not be read
  };
  const Case cases[] = {
      {"/NEW", unread, kDoc},          // a name no member bears: not known free
      {"/DOC", unread, kDoc},          // the unreadable one itself
      {"/A", Outcome::Success(), kA},  // found before it
      // Found behind it: vq2 keeps names unique, so no unread member bears
      // a name a readable one has.
      {"/MY DIR", Outcome::Success(), kMyDir},
      {"/A/NEW", kNotFound, 0},  // another directory, read whole
  };
  for (const Case& c : cases) {
    MemberResult found = FindMemberNamed(volume, c.path);
    EXPECT_EQ(found.outcome, c.outcome) << c.path;
    EXPECT_EQ(found.value.address, c.address) << c.path;
  }
}

// A search stops at a member it cannot read, reporting it and standing at
// its slot, so that the next search goes on after it.
TEST_F(LookupTest, ASearchReportsAnUnreadableMemberAndGoesOnAfterIt) {
  test::FailingDevice failing(fixture_.device, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == kDoc;
  });
  Volume& volume = fixture_.Mount(&failing);
  FindState state;
  std::vector<std::string> seen;
  for (MemberResult found = FindEntry(volume, "/*", state);
       found.outcome.failure != Failure::kNotFound;
       found = FindNextEntry(volume, state)) {
    if (found.ok()) {
      seen.push_back(found.value.name);
    } else {
      ASSERT_EQ(found.outcome, Outcome::TransferFailed(Step::kReadMember, 5));
      seen.push_back("unread " + std::to_string(found.value.address));
    }
    ASSERT_LE(seen.size(), 5u);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "unread 14", "F", "MY DIR"}));

  // A failed read of the directory searched, or of one on the way, is a
  // failed read too.
  test::FailingDevice no_data(fixture_.device, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == kA + 1;
  });
  Volume& other = fixture_.Mount(&no_data);
  EXPECT_EQ(FindEntry(other, "/A/*", state).outcome,
            Outcome::TransferFailed(Step::kReadDirectoryData, 5));
  EXPECT_EQ(FindMemberNamed(other, "/A/B/X").outcome,
            Outcome::TransferFailed(Step::kReadDirectoryData, 5));
}

TEST_F(LookupTest, FindMemberAtTakesOnlyAMemberOfTheDirectoryNamed) {
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();
  MemberResult f = FindMemberAt(volume, "/", kF);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value.name, "F");
  EXPECT_TRUE(HasSignature(f.value.descriptor, "FDT"));
  // The slots are compared; only the member asked for is read.
  EXPECT_EQ(recording.transfers,
            (std::vector<Transfer>{{Transfer::kRead, kRdt, 1},
                                   {Transfer::kRead, kRootData, 1},
                                   {Transfer::kRead, kF, 1}}));

  EXPECT_EQ(FindMemberAt(volume, "/A/", kNotes).value.name, "notes");
  EXPECT_EQ(FindMemberAt(volume, "/A", kB).value.name, "B");
  // Any other sector is no member, whatever it holds.
  EXPECT_EQ(FindMemberAt(volume, "/", kNotes).outcome, kNotFound);
  EXPECT_EQ(FindMemberAt(volume, "/", kRdt).outcome, kNotFound);
  EXPECT_EQ(FindMemberAt(volume, "/", 0).outcome, kNotFound);
  EXPECT_EQ(FindMemberAt(volume, "/NOWHERE/", kF).outcome, kNotFound);
  // A member behind the end of list is no member.
  WriteSlot(fixture_.sector(kRootData), 1, dir::kEndOfList);
  EXPECT_EQ(FindMemberAt(fixture_.Mount(), "/", kF).outcome, kNotFound);

  test::FailingDevice failing(fixture_.device, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == kA;
  });
  MemberResult unread = FindMemberAt(fixture_.Mount(&failing), "/", kA);
  EXPECT_EQ(unread.outcome, Outcome::TransferFailed(Step::kReadMember, 5));
  EXPECT_EQ(unread.value.address, kA);
}

TEST_F(LookupTest, ALoopingContinuationChainEnds) {
  // The root continues into itself, its slots all deleted.
  auto root_data = fixture_.sector(kRootData);
  std::fill(root_data.begin(), root_data.end(), uint8_t{0xFF});
  WriteU32(fixture_.sector(kRdt), desc::kNextDescriptor, kRdt);
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();

  FindState state;
  EXPECT_EQ(FindEntry(volume, "/*", state).outcome,
            Outcome::Refused(Failure::kDamaged, Step::kReadDescriptor));
  // One descriptor and one data sector per step of the chain, and no more.
  EXPECT_LE(recording.transfers.size(), 2 * (kMaxDescriptorChain + 2));

  // With a member in the loop, find next reports it again only as often as
  // the chain may be followed: until it has covered as many sectors as the
  // volume has, a descriptor and its one data sector a step.
  WriteSlot(root_data, 5, kDoc);
  Volume& looping = fixture_.Mount();
  std::size_t reports = 0;
  FindState search;
  for (auto found = FindEntry(looping, "/DOC", search);
       found.ok() && reports <= kMaxDescriptorChain + 1;
       found = FindNextEntry(looping, search)) {
    ++reports;
  }
  EXPECT_EQ(reports, kVolumeSectors / 2);
}

TEST_F(LookupTest, AHugeDataSectorCountEndsAtTheVolumesLastSector) {
  // A claims four billion data sectors, all behind it holding deleted
  // entries only: walks read up to sector 2879 and stop there.
  WriteU32(fixture_.sector(kA), desc::kDataSectorCount, 0xFFFFFFFF);
  for (uint32_t sector = kA + 1; sector <= kLastSector; ++sector) {
    auto bytes = fixture_.sector(sector);
    std::fill(bytes.begin(), bytes.end(), uint8_t{0xFF});
  }
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();

  FindState state;
  EXPECT_EQ(FindEntry(volume, "/A/*", state).outcome, kNotFound);
  EXPECT_EQ(ResolveDirectory(volume, "/A/B"), 0u);
  ASSERT_FALSE(recording.transfers.empty());
  EXPECT_LE(recording.transfers.size(), 2 * kVolumeSectors);
  for (const Transfer& transfer : recording.transfers) {
    ASSERT_LE(transfer.first, kLastSector) << transfer;
  }
  EXPECT_EQ(recording.transfers.back(), (Transfer{Transfer::kRead, 2879, 1}));
}

TEST_F(LookupTest, MemberAddressesPastTheVolumeAreNeverRead) {
  WriteSlot(fixture_.sector(kRootData), 0, 0x0000'2880);
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();

  FindState state;
  // Such a member is a sector that cannot be read, refused without a
  // transfer.
  EXPECT_EQ(FindEntry(volume, "/*", state).outcome,
            Outcome::TransferFailed(Step::kReadMember, kTransferRefused));
  EXPECT_EQ(ResolveDirectory(volume, "/A"), 0u);
  for (const Transfer& transfer : recording.transfers) {
    EXPECT_LE(transfer.first, kLastSector) << transfer;
  }
}

}  // namespace
}  // namespace vq2
