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

TEST(SplitPathTest, CutsALongDirectoryPartAfterItsLastSlashWithin512) {
  const std::string first(300, 'X');
  const std::string second(300, 'Y');
  SplitPathResult split = SplitPath("/" + first + "/" + second + "/Z", "/");
  EXPECT_EQ(split.directory_part, "/" + first + "/");
  EXPECT_EQ(split.name_part, "Z");

  // Exactly 512 characters stay as they are.
  const std::string exact = "/" + std::string(510, 'X') + "/";
  EXPECT_EQ(SplitPath(exact + "Z", "/").directory_part, exact);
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
    for (auto found = FindEntry(volume, path, state); found;
         found = FindNextEntry(volume, state)) {
      names.push_back(found->name);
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
  std::optional<FoundMember> found = FindEntry(volume, "/F", state);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, kF);
  EXPECT_EQ(found->name, "F");
  EXPECT_TRUE(HasSignature(found->descriptor, "FDT"));
  EXPECT_EQ(state.pattern, "F");
  EXPECT_EQ(state.directory, kRdt);
  EXPECT_EQ(state.sector_index, 1u);
  EXPECT_EQ(state.slot_index, 2u);
  EXPECT_FALSE(FindNextEntry(volume, state));

  // A search that finds nothing leaves the state cleared, and a next after
  // it finds nothing either.
  EXPECT_FALSE(FindEntry(volume, "/X*", state));
  EXPECT_EQ(state.pattern, "");
  EXPECT_EQ(state.directory, 0u);
  EXPECT_FALSE(FindNextEntry(volume, state));
  FindState never_used;
  EXPECT_FALSE(FindNextEntry(volume, never_used));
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
  std::optional<FoundMember> found = FindEntry(volume, "/A/*", state);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "B");
  EXPECT_EQ(state.sector_index, 1u);
  EXPECT_EQ(state.slot_index, 127u);
  found = FindNextEntry(volume, state);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "notes");
  EXPECT_EQ(state.sector_index, 2u);
  EXPECT_EQ(state.slot_index, 0u);
  EXPECT_FALSE(FindNextEntry(volume, state));
}

TEST_F(LookupTest, FindFollowsAContinuationOnceTheDataSectorsAreExhausted) {
  // The root's only data sector holds deleted entries alone; its
  // continuation is A's DDT, whose members are then searched.
  auto root_data = fixture_.sector(kRootData);
  std::fill(root_data.begin(), root_data.end(), uint8_t{0xFF});
  WriteU32(fixture_.sector(kRdt), desc::kNextDescriptor, kA);
  Volume& volume = fixture_.Mount();

  FindState state;
  std::optional<FoundMember> found = FindEntry(volume, "/*", state);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, kB);
  EXPECT_EQ(state.directory, kA);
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
  ASSERT_TRUE(FindEntry(volume, "/A/*", state));
  FindState other;
  ASSERT_TRUE(FindEntry(volume, "/*", other));
  ASSERT_EQ(ResolveDirectory(volume, "/MY DIR"), kMyDir);
  std::optional<FoundMember> next = FindNextEntry(volume, state);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->name, "notes");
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
    std::optional<FoundMember> found = FindMemberNamed(volume, c.path);
    EXPECT_EQ(found ? found->address : 0, c.address) << c.path;
  }

  // Stored blanks at either end do not count; a name holding "*" is found
  // by that name only.
  SetDescriptorName(fixture_.sector(kDoc), " DOC  ");
  SetDescriptorName(fixture_.sector(kMyDir), "D*");
  Volume& renamed = fixture_.Mount();
  std::optional<FoundMember> doc = FindMemberNamed(renamed, "/DOC");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->address, kDoc);
  EXPECT_EQ(doc->name, " DOC  ");
  std::optional<FoundMember> star = FindMemberNamed(renamed, "/D*");
  ASSERT_TRUE(star);
  EXPECT_EQ(star->address, kMyDir);
}

TEST_F(LookupTest, FindMemberNamedReadsEachSectorOnceAndKeepsTheState) {
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();
  FindState state;
  std::optional<FoundMember> found = FindMemberNamed(volume, "/MY DIR", state);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, kMyDir);
  EXPECT_TRUE(HasSignature(found->descriptor, "DDT"));
  // The root's descriptor, its data sector, and each member up to the one.
  EXPECT_EQ(recording.transfers,
            (std::vector<Transfer>{{Transfer::kRead, kRdt, 1},
                                   {Transfer::kRead, kRootData, 1},
                                   {Transfer::kRead, kA, 1},
                                   {Transfer::kRead, kDoc, 1},
                                   {Transfer::kRead, kF, 1},
                                   {Transfer::kRead, kMyDir, 1}}));
  EXPECT_EQ(state.pattern, "MY DIR");
  EXPECT_EQ(state.directory, kRdt);
  EXPECT_EQ(state.sector_index, 1u);
  EXPECT_EQ(state.slot_index, 3u);

  // Nothing found clears the state.
  EXPECT_FALSE(FindMemberNamed(volume, "/MY", state));
  EXPECT_EQ(state.pattern, "");
  EXPECT_EQ(state.directory, 0u);

  // The search goes on into a continuation, as a find does.
  auto root_data = fixture_.sector(kRootData);
  std::fill(root_data.begin(), root_data.end(), uint8_t{0xFF});
  WriteU32(fixture_.sector(kRdt), desc::kNextDescriptor, kA);
  std::optional<FoundMember> notes =
      FindMemberNamed(fixture_.Mount(), "/notes", state);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->address, kNotes);
  EXPECT_EQ(state.directory, kA);
  EXPECT_EQ(state.chain_steps, 1u);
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
  EXPECT_FALSE(FindEntry(volume, "/*", state));
  // One descriptor and one data sector per step of the chain, and no more.
  EXPECT_LE(recording.transfers.size(), 2 * (kMaxDescriptorChain + 2));

  // With a member in the loop, find next reports it again only as often as
  // the chain may be followed.
  WriteSlot(root_data, 5, kDoc);
  Volume& looping = fixture_.Mount();
  std::size_t reports = 0;
  FindState search;
  for (auto found = FindEntry(looping, "/DOC", search);
       found && reports <= kMaxDescriptorChain + 1;
       found = FindNextEntry(looping, search)) {
    ++reports;
  }
  EXPECT_EQ(reports, kMaxDescriptorChain + 1);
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
  EXPECT_FALSE(FindEntry(volume, "/A/*", state));
  EXPECT_EQ(ResolveDirectory(volume, "/A/B"), 0u);
  ASSERT_FALSE(recording.transfers.empty());
  EXPECT_LE(recording.transfers.size(), 2 * kVolumeSectors);
  for (const Transfer& transfer : recording.transfers) {
    ASSERT_LE(transfer.first, kLastSector) << transfer;
  }
  EXPECT_EQ(recording.transfers.back(), (Transfer{Transfer::kRead, 2879, 1}));
}

// --- One walk for every match, one walk for a name and its directory --------

// The matches FindEachEntry gives, as addresses, or none past stop_after.
std::vector<uint32_t> EachAddress(Volume& volume, std::string_view path,
                                  std::size_t stop_after = SIZE_MAX) {
  std::vector<uint32_t> addresses;
  std::size_t told = FindEachEntry(volume, path, [&](const FoundMember& m) {
    addresses.push_back(m.address);
    return addresses.size() < stop_after;
  });
  EXPECT_EQ(told, addresses.size()) << path;
  return addresses;
}

// The same, as FindEntry and FindNextEntry give them.
std::vector<uint32_t> FindAndNextAddresses(Volume& volume,
                                           std::string_view path) {
  std::vector<uint32_t> addresses;
  FindState state;
  for (auto found = FindEntry(volume, path, state); found;
       found = FindNextEntry(volume, state)) {
    addresses.push_back(found->address);
  }
  return addresses;
}

// On every layout a search meets (deleted entries, an end of list, a second
// data sector, continuations that are or are not directories, a match in
// the last slot before a continuation without data sectors, a looping
// chain) the one walk gives exactly what find and next give.
TEST_F(LookupTest, FindEachEntryGivesWhatFindAndFindNextGive) {
  const std::vector<uint8_t> tree = fixture_.device.bytes;
  struct Layout {
    const char* label;
    void (*change)(VolumeFixture& fixture);
  };
  const Layout layouts[] = {
      {"as made", [](VolumeFixture&) {}},
      {"deleted DOC, end of list after F",
       [](VolumeFixture& f) {
         WriteSlot(f.sector(kRootData), 1, dir::kDeletedEntry);
         WriteSlot(f.sector(kRootData), 3, dir::kEndOfList);
       }},
      {"A's members in two data sectors",
       [](VolumeFixture& f) {
         auto a = f.sector(kA);
         WriteU32(a, desc::kDataSectorCount, 2);
         WriteU32(a, desc::kSelfAddress, 2100);
         std::copy(a.begin(), a.end(), f.sector(2100).begin());
         auto first = f.sector(2101);
         std::fill(first.begin(), first.end(), uint8_t{0xFF});
         std::fill(f.sector(2102).begin(), f.sector(2102).end(), uint8_t{0});
         WriteSlot(first, 127, kB);
         WriteSlot(f.sector(2102), 0, kNotes);
         WriteSlot(f.sector(kRootData), 0, 2100);
       }},
      {"the root continues into A",
       [](VolumeFixture& f) {
         std::fill(f.sector(kRootData).begin(), f.sector(kRootData).end(),
                   uint8_t{0xFF});
         WriteSlot(f.sector(kRootData), 4, kDoc);
         WriteU32(f.sector(kRdt), desc::kNextDescriptor, kA);
       }},
      {"the root continues into a file",
       [](VolumeFixture& f) {
         WriteU32(f.sector(kRdt), desc::kNextDescriptor, kF);
       }},
      {"a match in the last slot, then a continuation without data",
       [](VolumeFixture& f) {
         std::fill(f.sector(kRootData).begin(), f.sector(kRootData).end(),
                   uint8_t{0xFF});
         WriteSlot(f.sector(kRootData), 127, kDoc);
         WriteU32(f.sector(kRdt), desc::kNextDescriptor, kMyDir);
         WriteU32(f.sector(kMyDir), desc::kDataSectorCount, 0);
         WriteU32(f.sector(kMyDir), desc::kNextDescriptor, kA);
       }},
      {"the root continues into itself",
       [](VolumeFixture& f) {
         std::fill(f.sector(kRootData).begin(), f.sector(kRootData).end(),
                   uint8_t{0xFF});
         WriteSlot(f.sector(kRootData), 5, kDoc);
         WriteU32(f.sector(kRdt), desc::kNextDescriptor, kRdt);
       }},
  };
  const char* const paths[] = {"/*", "*",    "/A/*",  "/D*",
                               "/?", "/DOC", "/B",    "/NOWHERE/*",
                               "/",  "/d*",  "/A/n*", "/M*"};
  for (const Layout& layout : layouts) {
    fixture_.device.bytes = tree;
    layout.change(fixture_);
    Volume& volume = fixture_.Mount();
    for (const char* path : paths) {
      EXPECT_EQ(EachAddress(volume, path), FindAndNextAddresses(volume, path))
          << layout.label << ", " << path;
    }
  }
  // The layouts do reach the cases: the last-slot match ends the search at
  // the empty continuation, while a search past it goes on into A.
  fixture_.device.bytes = tree;
  layouts[5].change(fixture_);
  Volume& edge = fixture_.Mount();
  EXPECT_EQ(EachAddress(edge, "/*"), std::vector<uint32_t>{kDoc});
  EXPECT_EQ(EachAddress(edge, "/B"), std::vector<uint32_t>{kB});
}

TEST_F(LookupTest, FindEachEntryReadsEachSectorOnceAndStopsWhenTold) {
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();
  EXPECT_EQ(EachAddress(volume, "/*"),
            (std::vector<uint32_t>{kA, kDoc, kF, kMyDir}));
  // The root's descriptor (read again, as a find does), its data sector
  // once, and each member's descriptor.
  const std::vector<Transfer> all = {
      {Transfer::kRead, kRdt, 1}, {Transfer::kRead, kRootData, 1},
      {Transfer::kRead, kA, 1},   {Transfer::kRead, kDoc, 1},
      {Transfer::kRead, kF, 1},   {Transfer::kRead, kMyDir, 1}};
  EXPECT_EQ(recording.transfers, all);

  // Told to stop at the second match: nothing is read after it.
  recording.transfers.clear();
  EXPECT_EQ(EachAddress(volume, "/*", 2), (std::vector<uint32_t>{kA, kDoc}));
  EXPECT_EQ(recording.transfers,
            std::vector<Transfer>(all.begin(), all.begin() + 4));

  // Nothing to search: no directory, no last name.
  EXPECT_TRUE(EachAddress(volume, "/NOWHERE/*").empty());
  EXPECT_TRUE(EachAddress(volume, "/A/").empty());
}

TEST_F(LookupTest, LookUpMemberFindsTheDirectoryAndTheNameInOneWalk) {
  struct Case {
    const char* path;
    std::optional<uint32_t> directory;
    uint32_t member;  // 0: none
  };
  const Case cases[] = {
      {"/A/B", kA, kB},
      {"/A/notes", kA, kNotes},
      {"/A/C", kA, 0},
      {"/DOC", kRdt, kDoc},
      {"/NEW", kRdt, 0},
      {"DOC", kRdt, kDoc},
      {"/NOWHERE/X", std::nullopt, 0},
      {"/F/X", std::nullopt, 0},  // a file is no directory
      {"/A/", std::nullopt, 0},   // no last name
  };
  Volume& volume = fixture_.Mount();
  for (const Case& c : cases) {
    MemberLookup lookup = LookUpMember(volume, c.path);
    std::optional<uint32_t> directory;
    if (lookup.directory) directory = lookup.directory->address;
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(lookup.member ? lookup.member->address : 0, c.member) << c.path;
    // The same parent, serial included, as ResolveDirectoryRef gives.
    if (lookup.directory) {
      std::string path = c.path;
      EXPECT_EQ(
          lookup.directory,
          ResolveDirectoryRef(volume, path.substr(0, path.rfind('/') + 1)))
          << c.path;
    }
  }

  // The root's data sector is read once on the way to /A and A's once in
  // the search: where ResolveDirectoryRef and FindMemberNamed read each
  // twice.
  RecordingDevice recording(fixture_.device);
  Volume& recorded = fixture_.Mount(&recording);
  recording.transfers.clear();
  MemberLookup lookup = LookUpMember(recorded, "/A/C");
  ASSERT_TRUE(lookup.directory);
  EXPECT_FALSE(lookup.member);
  for (uint32_t sector : {kRootData, kA + 1}) {
    EXPECT_EQ(std::count(recording.transfers.begin(), recording.transfers.end(),
                         Transfer{Transfer::kRead, sector, 1}),
              1)
        << sector;
  }
}

TEST_F(LookupTest, MemberAddressesPastTheVolumeAreNeverRead) {
  WriteSlot(fixture_.sector(kRootData), 0, 0x0000'2880);
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  recording.transfers.clear();

  FindState state;
  EXPECT_FALSE(FindEntry(volume, "/*", state));
  EXPECT_EQ(ResolveDirectory(volume, "/A"), 0u);
  for (const Transfer& transfer : recording.transfers) {
    EXPECT_LE(transfer.first, kLastSector) << transfer;
  }
}

}  // namespace
}  // namespace vq2
