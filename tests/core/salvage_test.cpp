// Reading what a worn disk or a rescued image still holds: a file copy with
// its unread sectors as zeros, named as byte ranges; and the checker's
// keeper, which lets nothing resting on an unread sector be repaired.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/check_unread.h"
#include "vq2/files.h"

namespace vq2 {
namespace {

using test::Transfer;

// A new volume with F.BIN at 10: 2660 bytes in data sectors 11..16.
constexpr uint32_t kSize = 5 * kSectorSize + 100;

// The file needs 5 full sectors and 100 bytes of a sixth. The pattern fills all 6 sectors, so the
// bytes after the file's end are data too, not padding.
std::vector<uint8_t> ImageWithFile() {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, 10, {"F.BIN", kSize, 6});
  std::vector<uint8_t> data = test::Pattern(6 * kSectorSize, 3);
  std::copy(data.begin(), data.end(), image.begin() + 11 * kSectorSize);
  return image;
}

// Reads of any of bad fail with code.
std::unique_ptr<test::FailingDevice> Failing(SectorDevice& device,
                                             std::set<uint32_t> bad,
                                             int32_t code = 5) {
  // The set is captured by value because the returned device calls the predicate after this
  // function has ended.
  return std::make_unique<test::FailingDevice>(
      device,
      [bad](const Transfer& transfer) {
        // One bad sector fails the whole transfer: with {13} bad, a read of 11 to 16 fails, while
        // a read of 12 alone passes. A write over a bad sector passes.
        for (int32_t k = 0; k < transfer.count; ++k) {
          if (bad.contains(transfer.first + static_cast<uint32_t>(k))) {
            return transfer.kind == Transfer::kRead;
          }
        }
        return false;
      },
      code);
}

TEST(SalvageCopy, ZerosAndNamesTheSectorsThatFailAlone) {
  struct Case {
    std::set<uint32_t> bad;
    std::vector<ByteRange> unread;
  };
  // Ranges are bytes of the file, (sector - 11) * 512. Neighbours join, so 13 and 14 give one
  // range of 1024 bytes from 1024. The last sector counts only up to the file's end, so 16 gives
  // 100 bytes from 2560.
  const Case cases[] = {
      {{}, {}},
      {{11}, {{0, 512}}},
      {{13, 14}, {{1024, 1024}}},
      {{12, 16}, {{512, 512}, {2560, 100}}},
      {{11, 12, 13, 14, 15, 16}, {{0, kSize}}},
  };
  for (const Case& c : cases) {
    test::FileBench bench(ImageWithFile());
    std::unique_ptr<test::FailingDevice> failing =
        Failing(bench.recorder, c.bad);
    Volume& volume = bench.Remount(failing.get());
    // Taken after the mount, so that the mount's own reads stay out of the count below.
    const std::size_t before = failing->passed.size() + failing->failed.size();
    Result<FileCopy> copy =
        ReadFileForCopy(volume, 10, "", nullptr, UnreadData::kZeros);
    ASSERT_TRUE(copy.ok()) << c.bad.size();
    EXPECT_EQ(copy.value.unread, c.unread) << c.bad.size();
    std::vector<uint8_t> expected = test::Pattern(6 * kSectorSize, 3);
    expected.resize(kSize);
    for (uint32_t sector : c.bad) {
      const std::size_t first = (sector - 11) * kSectorSize;
      // For sector 16 first is 2560 and first + 512 is 3072, beyond the 2660 bytes kept, so the
      // end is cut to kSize.
      std::fill(expected.begin() + first,
                expected.begin() + std::min<std::size_t>(kSize, first + 512),
                0);
    }
    EXPECT_TRUE(test::BytesEqual(copy.value.bytes, expected)) << c.bad.size();
    // The run is read whole first; each sector alone only after it failed.
    const std::size_t reads = 2 + (c.bad.empty() ? 0 : 6);
    EXPECT_EQ(failing->passed.size() + failing->failed.size() - before, reads)
        << c.bad.size();
  }
}

TEST(SalvageCopy, WithoutZerosOrOnARefusalTheCopyFails) {
  test::FileBench bench(ImageWithFile());
  std::unique_ptr<test::FailingDevice> medium = Failing(bench.recorder, {13});
  Volume& volume = bench.Remount(medium.get());
  EXPECT_EQ(ReadFileForCopy(volume, 10, "").outcome,
            Outcome::TransferFailed(Step::kReadFileData, 5));
  // A transfer refused before any access is no unread sector.
  std::unique_ptr<test::FailingDevice> refusing =
      Failing(bench.recorder, {13}, kTransferRefused);
  Volume& refused = bench.Remount(refusing.get());
  // Even with kZeros the refusal ends the copy: zeros stand only for sectors the medium failed to
  // give.
  EXPECT_EQ(
      ReadFileForCopy(refused, 10, "", nullptr, UnreadData::kZeros).outcome,
      Outcome::TransferFailed(Step::kReadFileData, kTransferRefused));
}

// Says yes to everything it is asked, and counts.
class Counting final : public RepairDecider {
 public:
  bool Repair(const Finding&) override {
    ++asked;
    return true;
  }
  int asked = 0;
};

// A finding of kind naming those sectors.
Finding At(FindingKind kind, uint32_t sector, uint32_t holder = 0,
           uint32_t shared = 0, uint32_t count = 0) {
  Finding finding;
  finding.kind = kind;
  finding.sector = sector;
  finding.holder = holder;
  finding.shared = shared;
  finding.count = count;
  return finding;
}

// A finding is kept from repair if a sector it names, or one in the stretch it covers, is unread,
// or if the damage report leaves its grounds unknown. A leak of 3 from 38 reaches 40 and is kept;
// one from 37 ends at 39 and is not.
TEST(UnreadKeeper, KeepsWhatRestsOnUnreadSectors) {
  struct Case {
    const char* label;
    Finding finding;
    DamageReport damage;
    bool kept;
  };
  MemberDamage lost_descriptor;
  lost_descriptor.descriptor_unread = true;
  // Sector 3 is not in the unread set, so it is this report alone that turns the DAT code and MAT
  // count findings into kept ones.
  const DamageReport dat_unread{
      true, {{SystemStructure::kDat, {2, 6}, false, {{2, 1}}}}, {}};
  // An object whose descriptor did not read may own sectors that look leaked or orphaned, so those
  // findings are kept. The MAT's count is still open to repair.
  const DamageReport descriptor_unread{true, {}, {lost_descriptor}};
  using enum FindingKind;
  // Sectors 40 and 41 are unread in every case.
  const Case cases[] = {
      {"the entry's target", At(kEntryNoDescriptor, 40, 9), {}, true},
      {"the entry's holder", At(kEntryNoDescriptor, 12, 41), {}, true},
      {"a read entry", At(kEntryNoDescriptor, 12, 9), {}, false},
      {"the shared sector", At(kChainShared, 30, 29, 40), {}, true},
      {"a leak over it", At(kLeak, 38, 0, 0, 3), {}, true},
      {"a leak before it", At(kLeak, 37, 0, 0, 3), {}, false},
      {"DAT codes, DAT read", At(kSystemCode, 3), {}, false},
      {"DAT codes, DAT unread", At(kSystemCode, 3), dat_unread, true},
      {"the MAT's count, DAT unread", At(kMatFreeCount, 0), dat_unread, true},
      {"a leak, a member unknown", At(kLeak, 60, 0, 0, 2), descriptor_unread,
       true},
      {"an orphan, a member unknown", At(kOrphanData, 60, 0, 0, 2),
       descriptor_unread, true},
      {"the MAT's count, a member unknown", At(kMatFreeCount, 0),
       descriptor_unread, false},
  };
  SectorSet unread;
  unread.set(40);
  unread.set(41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Counting inner;
    UnreadKeeper keeper(&inner, unread, c.damage);
    EXPECT_EQ(keeper.Keeps(c.finding), c.kept);
    EXPECT_EQ(keeper.Repair(c.finding), !c.kept);
    // Keeps does not ask the inner decider, and Repair asks it once, only for a finding that is
    // not kept.
    EXPECT_EQ(inner.asked, c.kept ? 0 : 1);
    UnreadKeeper alone(nullptr, unread, c.damage);
    // With no inner decider the answer is no for every case, also those the keeper would let
    // through.
    EXPECT_FALSE(alone.Repair(c.finding));
  }
}

}  // namespace
}  // namespace vq2
