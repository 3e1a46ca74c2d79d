// Bringing back deleted files and directories: the scan that finds them and
// judges their sectors, the refusals made before anything is written, the
// order of the writes, and the volume left, which the checker calls clean
// and which holds the restored bytes.
#include "vq2/undelete.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/check.h"
#include "vq2/directories.h"
#include "vq2/files.h"

namespace vq2 {
namespace {

using test::Both;
using test::BytesEqual;
using test::EventLog;
using test::FileBench;
using test::kRoot;
using test::Pattern;

// Each count is the descriptor's sector plus the data rounded up to 512-byte sectors: 1000 bytes
// need 2 data sectors, so the run is 3.
const std::vector<uint8_t> kBytesA = Pattern(1000, 1);  // 3 sectors
const std::vector<uint8_t> kBytesB = Pattern(600, 2);   // 3 sectors
// One byte past a full sector, so the second data sector holds a single byte and a wrong rounding
// would lose it.
const std::vector<uint8_t> kBytesC = Pattern(513, 3);   // 3 sectors

// Reads the serial off the medium, so call it while the directory's descriptor still lies at
// address. Tests that remove a directory take the reference first.
DirectoryRef RefOf(FileBench& bench, uint32_t address) {
  return {address, ReadU32(bench.sector(address), desc::kSerial)};
}

// Returns the new descriptor's sector. gtest's ASSERT macros need a function returning void, so a
// failure here is only noted with EXPECT and the test runs on with whatever value holds.
uint32_t MakeDir(FileBench& bench, const DirectoryRef& parent,
                 const std::string& name) {
  Result<uint32_t> made = MakeDirectory(*bench.volume, parent, name);
  EXPECT_TRUE(made.ok()) << name;
  return made.value;
}

// Returns the file's descriptor sector; the data sectors follow it, so tests reach them as address
// + 1, address + 2. Empty bytes give a run of the descriptor alone.
uint32_t Record(FileBench& bench, const std::string& name,
                const std::vector<uint8_t>& bytes,
                const DirectoryRef& parent = kRoot) {
  Result<uint32_t> recorded = bench.Record(name, bytes, parent);
  EXPECT_TRUE(recorded.ok()) << name;
  return recorded.value;
}

// Runs a whole new scan at each call and picks the object by its descriptor's sector. Tests that
// have changed the volume or the medium remount first, so that the scan works from what is on the
// medium.
std::optional<DeletedObject> DeletedAt(FileBench& bench, uint32_t address) {
  Result<std::vector<DeletedObject>> found = FindDeleted(*bench.volume);
  EXPECT_TRUE(found.ok());
  for (const DeletedObject& object : found.value) {
    if (object.address == address) return object;
  }
  return std::nullopt;
}

// The checker's errors on the medium, repairing nothing.
std::vector<FindingKind> Errors(FileBench& bench) {
  // The check reads the medium itself and not the mounted volume, so it judges what was really
  // written.
  CheckReport report = CheckVolume(bench.medium, {}, nullptr);
  EXPECT_EQ(report.status, CheckStatus::kChecked);
  std::vector<FindingKind> errors;
  for (const Finding& finding : report.findings) {
    // Notes are dropped and everything more severe is kept, one element for each finding. A test
    // can therefore demand an exact list, such as one leak and no second one.
    if (RuleOf(finding.kind).severity != Severity::kNote) {
      errors.push_back(finding.kind);
    }
  }
  return errors;
}

// The bytes of the member at path, read back as a copy would.
std::vector<uint8_t> BytesAt(FileBench& bench, const std::string& path) {
  MemberResult found = FindMemberNamed(*bench.volume, path);
  EXPECT_TRUE(found.ok()) << path;
  // Without a member there is no address to read from. The empty result also fails the caller's
  // comparison, as the expected bytes in these tests are not empty.
  if (!found.ok()) return {};
  Result<FileCopy> copy =
      ReadFileForCopy(*bench.volume, found.value.address, "copy");
  EXPECT_TRUE(copy.ok()) << path;
  return copy.value.bytes;
}

TEST(FindDeletedTest, ADeletedFileKeepsItsFieldsAndIsWholeUntilReused) {
  FileBench bench;
  const uint32_t a = Record(bench, "A.TXT", kBytesA);   // 10 .. 12
  const uint32_t docs = MakeDir(bench, kRoot, "DOCS");  // 13 .. 14
  // B gets 15 .. 17, behind the two sectors of DOCS, so it stays clear of everything done to A's
  // run below.
  const uint32_t b = Record(bench, "B.TXT", kBytesB, RefOf(bench, docs));
  ASSERT_TRUE(DeleteFile(*bench.volume, a).ok());
  ASSERT_TRUE(DeleteFile(*bench.volume, b).ok());
  bench.Remount();

  Result<std::vector<DeletedObject>> found = FindDeleted(*bench.volume);
  ASSERT_TRUE(found.ok());
  // The root's A and the B inside DOCS both turn up, A first: 10 lies before 15.
  ASSERT_EQ(found.value.size(), 2u);
  const DeletedObject& first = found.value[0];
  EXPECT_EQ(first.address, a);
  EXPECT_EQ(first.kind, DeletedKind::kFile);
  EXPECT_EQ(first.name, "A.TXT");
  EXPECT_EQ(first.size, 1000u);
  EXPECT_EQ(first.run_sectors, 3u);
  EXPECT_EQ(first.former_parent, kRoot);
  EXPECT_EQ(first.parent_path, "/");
  EXPECT_TRUE(BytesEqual(first.modified, test::kFixedStamp));
  EXPECT_EQ(first.state, DeletedState::kWhole);
  EXPECT_TRUE(first.reused.empty());
  EXPECT_EQ(found.value[1].address, b);
  EXPECT_EQ(found.value[1].parent_path, "/DOCS");
  EXPECT_EQ(found.value[1].former_parent, RefOf(bench, docs));

  // A record cut off after its allocation leaves the third sector of A's
  // run in use, held by nothing: A is no longer whole.
  ASSERT_TRUE(bench.volume->CommitRun(a + 2, 1, test::kFileCodes).ok());
  bench.Remount();
  std::optional<DeletedObject> reused = DeletedAt(bench, a);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->state, DeletedState::kOverwritten);
  EXPECT_EQ(reused->reused, std::vector<uint32_t>{a + 2});

  // A file made over its descriptor takes it off the list.
  Record(bench, "NEW", {});
  bench.Remount();
  EXPECT_FALSE(DeletedAt(bench, a));
  EXPECT_TRUE(DeletedAt(bench, b));
}

TEST(FindDeletedTest, AFileWhoseDirectoryIsGoneIsAnOrphan) {
  FileBench bench;
  const uint32_t docs = MakeDir(bench, kRoot, "DOCS");
  const uint32_t b = Record(bench, "B.TXT", kBytesB, RefOf(bench, docs));
  ASSERT_TRUE(DeleteFile(*bench.volume, b).ok());
  // B is deleted first because the directory must be empty to be removed. After that B's former
  // parent is no longer a live directory.
  ASSERT_TRUE(RemoveDirectory(*bench.volume, docs).ok());
  bench.Remount();
  std::optional<DeletedObject> file = DeletedAt(bench, b);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->state, DeletedState::kOrphan);
  // No path can be given once the parent is gone, so the field is unset and not an empty string.
  EXPECT_FALSE(file->parent_path);
  std::optional<DeletedObject> directory = DeletedAt(bench, docs);
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->kind, DeletedKind::kDirectory);
  EXPECT_EQ(directory->state, DeletedState::kWhole);
  // The serial ties the orphan to its deleted directory, so the two can still be matched when no
  // path leads from one to the other.
  EXPECT_EQ(directory->serial, file->former_parent.serial);
}

TEST(FindDeletedTest, ADeletedObjectMadeOverAnotherOnesDataOverwritesIt) {
  FileBench bench;
  const uint32_t a = Record(bench, "A.TXT", kBytesA);  // 10 .. 12
  ASSERT_TRUE(DeleteFile(*bench.volume, a).ok());
  // As an allocator that does not search from the lowest free sector
  // leaves it: a file recorded and deleted again at A's second sector.
  std::vector<uint8_t> image = bench.medium.bytes;
  // One data sector follows the descriptor, so LATER's run is 11 .. 12, the last two sectors of
  // A's 10 .. 12.
  test::PlaceFdt(image, a + 1, {"LATER", 10, 1, kRoot});
  // The third byte of the descriptor's type carries the deletion mark; with it LATER counts as a
  // deleted file and not a live one.
  test::SectorOf(image, a + 1)[2] = desc::kDeletedMark;
  bench.medium.bytes = image;
  bench.Remount();
  std::optional<DeletedObject> older = DeletedAt(bench, a);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->state, DeletedState::kOverwritten);
  // Both sectors of LATER's run count against A, its data sector as well as its descriptor. A
  // deleted object can therefore spoil another one.
  EXPECT_EQ(older->reused, (std::vector<uint32_t>{a + 1, a + 2}));
  std::optional<DeletedObject> later = DeletedAt(bench, a + 1);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->state, DeletedState::kWhole);
}

TEST(UndeleteTest, AWholeFileComesBackInOrderAndTheCheckerCallsItClean) {
  FileBench bench;
  const uint32_t a = Record(bench, "A.TXT", kBytesA);
  Record(bench, "C.TXT", kBytesC);
  ASSERT_TRUE(DeleteFile(*bench.volume, a).ok());
  bench.Remount();
  // A copy, taken before the undelete changes the sector, to compare with afterwards.
  const std::vector<uint8_t> deleted_fdt(bench.sector(a).begin(),
                                         bench.sector(a).end());

  EventLog log;
  Result<UndeleteReport> undone = Undelete(*bench.volume, {a}, &log);
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(undone.value.restored, std::vector<uint32_t>{a});
  EXPECT_TRUE(undone.value.left_deleted.empty());
  // The run is committed and the descriptor restored before the slot.
  std::vector<test::Event> writes;
  for (const test::Event& event : log.events) {
    // Only finished steps count, and of those only the four that write; the steps that read or
    // look things up may come and go without breaking the test.
    if (event.what == '-' &&
        (event.step == Step::kWriteDat || event.step == Step::kWriteMat ||
         event.step == Step::kWriteFdt ||
         event.step == Step::kWriteParentData)) {
      writes.push_back(event);
    }
  }
  EXPECT_EQ(
      writes,
      (std::vector<test::Event>{
          test::Done(Step::kWriteDat), test::Done(Step::kWriteMat),
          test::Done(Step::kWriteFdt), test::Done(Step::kWriteParentData)}));

  bench.Remount();
  EXPECT_TRUE(Errors(bench).empty());
  EXPECT_EQ(BytesAt(bench, "/A.TXT"), kBytesA);
  std::vector<uint8_t> restored = deleted_fdt;
  // Going back to the same directory under the same name changes this one byte, the T of FDT.
  // Every other byte of the descriptor must be as the deletion left it.
  restored[2] = 'T';
  EXPECT_TRUE(BytesEqual(bench.sector(a), restored));
  // A and C hold three sectors each, so six are gone from the 2870 of an empty volume.
  EXPECT_EQ(bench.free_count(), 2870u - 6);
  EXPECT_FALSE(DeletedAt(bench, a));
}

// What each refusal needs, made by the core's own operations; nothing is
// written.
struct RefusalCase {
  // Also the suffix of the gtest case, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Makes the volume and says what to undelete.
  UndeleteRequest (*make)(FileBench& bench);
  Failure failure;
};

const RefusalCase kRefusals[] = {
    {"Overwritten",
     [](FileBench& bench) -> UndeleteRequest {
       const uint32_t a = Record(bench, "A.TXT", kBytesA);
       EXPECT_TRUE(DeleteFile(*bench.volume, a).ok());
       // Takes the first data sector; the descriptor stays readable, so the refusal must come from
       // judging the run.
       EXPECT_TRUE(bench.volume->CommitRun(a + 1, 1, test::kFileCodes).ok());
       return {a};
     },
     Failure::kOverwritten},
    {"OrphanWithoutATarget",
     [](FileBench& bench) -> UndeleteRequest {
       const uint32_t docs = MakeDir(bench, kRoot, "DOCS");
       const uint32_t b = Record(bench, "B.TXT", kBytesB, RefOf(bench, docs));
       EXPECT_TRUE(DeleteFile(*bench.volume, b).ok());
       EXPECT_TRUE(RemoveDirectory(*bench.volume, docs).ok());
       return {b};
     },
     Failure::kParentGone},
    {"NameTaken",
     [](FileBench& bench) -> UndeleteRequest {
       const uint32_t a = Record(bench, "A.TXT", {});
       // KEEP sits right behind the one-sector A.TXT and holds the gap to one sector. The second
       // A.TXT needs three, so it goes behind KEEP and the deleted descriptor survives.
       Record(bench, "KEEP", {});
       EXPECT_TRUE(DeleteFile(*bench.volume, a).ok());
       Record(bench, "A.TXT", kBytesA);  // too long for the freed sector
       return {a};
     },
     Failure::kNameTaken},
    {"NameGivenTaken",
     [](FileBench& bench) -> UndeleteRequest {
       const uint32_t a = Record(bench, "A.TXT", kBytesA);
       Record(bench, "B.TXT", kBytesB);
       EXPECT_TRUE(DeleteFile(*bench.volume, a).ok());
       // An unset target means the former parent, here the root, where B.TXT is live. A's own name
       // is free, so only the name given can cause the refusal.
       return {a, std::nullopt, "B.TXT"};
     },
     Failure::kNameTaken},
    {"TargetDirectoryFull",
     [](FileBench& bench) -> UndeleteRequest {
       const uint32_t docs = MakeDir(bench, kRoot, "DOCS");
       const DirectoryRef ref = RefOf(bench, docs);
       // Fills each slot of the directory's single data sector with an empty file, leaving no slot
       // for A.
       for (std::size_t i = 0; i < dir::kSlotsPerSector; ++i) {
         Record(bench, "F" + std::to_string(i), {}, ref);
       }
       const uint32_t a = Record(bench, "A.TXT", kBytesA);
       EXPECT_TRUE(DeleteFile(*bench.volume, a).ok());
       return {a, "/DOCS"};
     },
     Failure::kDirectoryFull},
    {"NoDeletedDescriptor",
     [](FileBench& bench) -> UndeleteRequest {
       // The file is live, so its descriptor carries no deletion mark.
       return {Record(bench, "A.TXT", kBytesA)};
     },
     Failure::kNotDeleted},
};

// gtest finds this by argument lookup, so it must stay in the namespace of RefusalCase; failures
// then show the name and not raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class UndeleteRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UndeleteRefusalTest, RefusesBeforeWritingAnything) {
  FileBench bench;
  const UndeleteRequest request = GetParam().make(bench);
  // make writes to the volume too, so the remount and the copy of the bytes come after it and
  // before the undelete.
  bench.Remount();
  const std::vector<uint8_t> before = bench.medium.bytes;
  Result<UndeleteReport> undone = Undelete(*bench.volume, request);
  EXPECT_EQ(undone.outcome.failure, GetParam().failure);
  // Catches a write that puts back the same bytes, which the comparison below would miss.
  EXPECT_FALSE(bench.wrote_anything());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
}

INSTANTIATE_TEST_SUITE_P(Cases, UndeleteRefusalTest,
                         ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return row.param.name; });

TEST(UndeleteTest, AnOrphanGoesWhereItIsToldUnderTheNameGiven) {
  FileBench bench;
  const uint32_t docs = MakeDir(bench, kRoot, "DOCS");
  const uint32_t b = Record(bench, "B.TXT", kBytesB, RefOf(bench, docs));
  // A live B.TXT in the root takes the old name, so the orphan can go there only under another
  // one.
  Record(bench, "B.TXT", kBytesC);
  ASSERT_TRUE(DeleteFile(*bench.volume, b).ok());
  ASSERT_TRUE(RemoveDirectory(*bench.volume, docs).ok());
  bench.Remount();

  Result<UndeleteReport> undone = Undelete(*bench.volume, {b, "/", "OLD.TXT"});
  ASSERT_TRUE(undone.ok());
  bench.Remount();
  EXPECT_TRUE(Errors(bench).empty());
  EXPECT_EQ(BytesAt(bench, "/OLD.TXT"), kBytesB);
  EXPECT_EQ(BytesAt(bench, "/B.TXT"), kBytesC);
  // The parent fields in the descriptor must follow the move; left alone, they would still name
  // the removed DOCS.
  EXPECT_EQ(ReadU32(bench.sector(b), desc::kParentAddress), kRoot.address);
  EXPECT_EQ(ReadU32(bench.sector(b), desc::kParentSerialLow), kRoot.serial);
}

TEST(UndeleteTest, ADirectoryComesBackWithTheMembersThatAreWhole) {
  FileBench bench;
  const uint32_t docs = MakeDir(bench, kRoot, "DOCS");  // 10 .. 11
  const DirectoryRef docs_ref = RefOf(bench, docs);
  const uint32_t one = Record(bench, "ONE", kBytesA, docs_ref);
  const uint32_t two = Record(bench, "TWO", kBytesB, docs_ref);
  const uint32_t sub = MakeDir(bench, docs_ref, "SUB");
  const uint32_t three = Record(bench, "THREE", kBytesC, RefOf(bench, sub));
  // Recorded while all the runs before it are in use, so it lies behind them and must come through
  // unchanged.
  Record(bench, "KEEP", kBytesC);
  // As rm -r leaves it: the members first, each directory once empty.
  for (uint32_t file : {one, two, three}) {
    ASSERT_TRUE(DeleteFile(*bench.volume, file).ok());
  }
  ASSERT_TRUE(RemoveDirectory(*bench.volume, sub).ok());
  ASSERT_TRUE(RemoveDirectory(*bench.volume, docs).ok());
  // TWO's last sector taken by a record cut off after its allocation.
  ASSERT_TRUE(bench.volume->CommitRun(two + 2, 1, test::kFileCodes).ok());
  bench.Remount();

  // Only the directory is named; its members, and those of SUB below it, must be found from their
  // own deleted descriptors.
  Result<UndeleteReport> undone = Undelete(*bench.volume, {docs});
  ASSERT_TRUE(undone.ok());
  // Each directory is listed ahead of its members. TWO is passed over without failing the whole
  // undelete.
  EXPECT_EQ(undone.value.restored,
            (std::vector<uint32_t>{docs, one, sub, three}));
  ASSERT_EQ(undone.value.left_deleted.size(), 1u);
  EXPECT_EQ(undone.value.left_deleted[0].address, two);
  EXPECT_EQ(undone.value.left_deleted[0].why, Failure::kOverwritten);
  // The root's slot, naming the directory and all below it, comes last.
  ASSERT_FALSE(bench.recorder.transfers.empty());
  // Sector 9 is the root's data sector. With its slot written last, an undelete broken off earlier
  // leaves used sectors that nothing names, and no entry pointing into a half-restored tree.
  EXPECT_EQ(bench.recorder.transfers.back(),
            (test::Transfer{test::Transfer::kWrite, 9, 1}));

  bench.Remount();
  // The one sector the cut-off record left is all the checker finds.
  EXPECT_EQ(Errors(bench), std::vector<FindingKind>{FindingKind::kLeak});
  EXPECT_EQ(BytesAt(bench, "/DOCS/ONE"), kBytesA);
  EXPECT_EQ(BytesAt(bench, "/DOCS/SUB/THREE"), kBytesC);
  EXPECT_EQ(BytesAt(bench, "/KEEP"), kBytesC);
  EXPECT_EQ(FindMemberNamed(*bench.volume, "/DOCS/TWO").outcome.failure,
            Failure::kNotFound);
  std::optional<DeletedObject> left = DeletedAt(bench, two);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->state, DeletedState::kOverwritten);
}

TEST(UndeleteTest, OfTwoDeletedMembersOfOneNameTheFirstComesBack) {
  FileBench bench;
  const uint32_t docs = MakeDir(bench, kRoot, "DOCS");
  const DirectoryRef docs_ref = RefOf(bench, docs);
  const uint32_t first = Record(bench, "SAME", kBytesA, docs_ref);
  // Holds the gap that the first SAME will leave to three sectors, 12 .. 14.
  Record(bench, "KEEP", {});
  ASSERT_TRUE(DeleteFile(*bench.volume, first).ok());
  // Too long for the run the first one freed, so it lies behind it.
  const std::vector<uint8_t> longer = Pattern(2000, 4);
  // 2000 bytes take four data sectors and a descriptor, five in all, so the run starts behind KEEP
  // and both deleted descriptors survive.
  const uint32_t second = Record(bench, "SAME", longer, docs_ref);
  ASSERT_GT(second, first + 2);
  ASSERT_TRUE(DeleteFile(*bench.volume, second).ok());
  ASSERT_TRUE(RemoveDirectory(*bench.volume, docs).ok());
  bench.Remount();

  Result<UndeleteReport> undone = Undelete(*bench.volume, {docs});
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(undone.value.restored, (std::vector<uint32_t>{docs, first}));
  ASSERT_EQ(undone.value.left_deleted.size(), 1u);
  EXPECT_EQ(undone.value.left_deleted[0].address, second);
  EXPECT_EQ(undone.value.left_deleted[0].why, Failure::kNameTaken);
  bench.Remount();
  EXPECT_TRUE(Errors(bench).empty());
  EXPECT_EQ(BytesAt(bench, "/DOCS/SAME"), kBytesA);
  // The other stays on the list, whole, for an undelete under a new name.
  std::optional<DeletedObject> left = DeletedAt(bench, second);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->state, DeletedState::kWhole);
  // No target is given: DOCS is live again, so the former parent can be found, and the new name
  // avoids the SAME already restored there.
  ASSERT_TRUE(Undelete(*bench.volume, {second, std::nullopt, "SAME.2"}).ok());
  bench.Remount();
  EXPECT_TRUE(Errors(bench).empty());
  EXPECT_EQ(BytesAt(bench, "/DOCS/SAME.2"), longer);
}

}  // namespace
}  // namespace vq2
