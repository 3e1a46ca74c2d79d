// Harness "check": the checker over a patched volume, as `vq2 check` runs
// it. A first run repairs every finding (-y) or only the safe ones (-p);
// a second run without repairs (-n) must then find nothing the first could
// repair and must agree with the first run's own second look; a third run
// like the first must change nothing. A fault can be injected at the n-th
// write of the first run: it must leave no slot pointing at free sectors
// that did not before, and a run after it must repair the volume as a
// faultless one would.
//
// Input: the seed volume u8 (seed_volumes.h), flags u8 (bit 0: -p instead of
// -y; bit 1: disk_kivo's profile for the repairs; bit 2: once a write has
// failed, every later one fails), fail_at u16 (the n-th write of the first run
// fails; 0 none), then patches.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "vq2/check.h"
#include "vq2/layout.h"
#include "vq2/volume.h"

namespace vq2::fuzz {
namespace {

using Image = std::vector<uint8_t>;

constexpr std::size_t kManyFindings = 4096;
// Every slot of the volume reported, with two paths of the longest length
// a finding spells out.
constexpr std::size_t kMaxReportText =
    std::size_t{kVolumeSectors} * dir::kSlotsPerSector * 2 * kMaxReportedPath;

// The paths a report holds. Each finding spells its object's path, so a tree
// nested thousands deep with garbage in every directory made gigabytes of
// them before paths were cut to kMaxReportedPath.
void CheckReportSize(const CheckReport& report) {
  std::size_t text = 0;
  for (const Finding& finding : report.findings) {
    text += finding.path.size() + finding.other_path.size();
  }
  VQ2_FUZZ_EXPECT(text <= kMaxReportText,
                  "a report of " + std::to_string(report.findings.size()) +
                      " findings holds " + std::to_string(text) +
                      " bytes of paths");
}

// Whether the errors among findings are errors, in order.
bool SameErrors(const std::vector<Finding>& findings,
                const std::vector<Finding>& errors) {
  auto next = errors.begin();
  for (const Finding& finding : findings) {
    if (!IsError(finding)) continue;
    if (next == errors.end() || !(*next == finding)) return false;
    ++next;
  }
  return next == errors.end();
}

// A directory slot is met once in a check, so it is the subject of at most
// one finding about the entry in it; a checker that walks a sector again
// for every directory whose run covers it reports the same slots again and
// again (and ran out of memory doing so).
void CheckEachSlotOnce(const CheckReport& report) {
  static constexpr FindingKind kEntryKinds[] = {
      FindingKind::kEntryPastEnd,  FindingKind::kEntryNoDescriptor,
      FindingKind::kEntryDeleted,  FindingKind::kEntryWrongSelf,
      FindingKind::kRunPastEnd,    FindingKind::kSharedSector,
      FindingKind::kNoDataSectors, FindingKind::kWrongParent,
  };
  std::vector<bool> seen(std::size_t{kVolumeSectors} * dir::kSlotsPerSector);
  for (const Finding& finding : report.findings) {
    if (std::find(std::begin(kEntryKinds), std::end(kEntryKinds),
                  finding.kind) == std::end(kEntryKinds)) {
      continue;
    }
    VQ2_FUZZ_EXPECT(
        finding.holder <= kLastSector && finding.slot < dir::kSlotsPerSector,
        "an entry finding names no slot");
    std::size_t at =
        std::size_t{finding.holder} * dir::kSlotsPerSector + finding.slot;
    VQ2_FUZZ_EXPECT(!seen[at],
                    "slot " + std::to_string(finding.slot) + " of sector " +
                        std::to_string(finding.holder) + " is reported twice");
    seen[at] = true;
  }
}

auto Key(const FreeSectorLink& link) {
  return std::make_tuple(link.holder, link.slot, link.member);
}

// The properties of a repair run that met no fault and made first_writes
// writes.
void CheckRepairs(Image& image, DirtySectors* dirty,
                  const CheckOptions& options, RepairDecider& decider,
                  bool safe_only, const CheckReport& first,
                  uint32_t first_writes) {
  CheckEachSlotOnce(first);
  CheckReportSize(first);
  // A volume of garbage gives a finding for nearly every slot of its
  // directories: the runs after it take most of the fuzzer's time for little.
  if (first.findings.size() > kManyFindings) return;
  FaultyDevice device(image, dirty);
  CheckReport second = CheckVolume(device, options, nullptr);
  VQ2_FUZZ_EXPECT(device.writes() == 0, "-n wrote");
  CheckEachSlotOnce(second);

  if (first.status != CheckStatus::kChecked) {
    VQ2_FUZZ_EXPECT(!first.written && first_writes == 0,
                    "a check that did not finish wrote");
    VQ2_FUZZ_EXPECT(second.status == first.status,
                    "the second check ended otherwise");
    return;
  }
  VQ2_FUZZ_EXPECT(second.status == CheckStatus::kChecked,
                  "the volume a check repaired no longer checks");
  VQ2_FUZZ_EXPECT(first.written == (first_writes > 0),
                  "the report says otherwise of the writes");
  // The first run's own look after its repairs is this one.
  if (first.written) {
    VQ2_FUZZ_EXPECT(SameErrors(second.findings, first.errors_after_repair),
                    "-n finds " + DescribeFindings(second.findings) +
                        " where the repairing run's second look found " +
                        DescribeFindings(first.errors_after_repair));
    VQ2_FUZZ_EXPECT(second.counts == first.counts, "counts differ");
  }
  // What is left is what the first run could not or was not to repair.
  std::bitset<256> unrepaired;
  for (const Finding& f : first.findings) {
    if (!f.repaired) unrepaired.set(static_cast<uint8_t>(f.kind));
  }
  for (const Finding& left : second.findings) {
    if (!IsError(left)) continue;
    bool allowed = safe_only ? !RuleOf(left.kind).safe
                             : !HasRepair(left) ||
                                   unrepaired[static_cast<uint8_t>(left.kind)];
    VQ2_FUZZ_EXPECT(
        allowed, std::string(safe_only ? "-p" : "-y") + " then -n finds " +
                     DescribeFindings(second.findings) + " after repairing " +
                     DescribeFindings(first.findings));
  }

  // A run that meets nothing to repair asks nothing and so is the run
  // above; otherwise it is run.
  bool repairable =
      std::any_of(second.findings.begin(), second.findings.end(), HasRepair);
  if (!repairable) return;
  // A repair that cannot be made (an orphan /FOUND cannot take) may try
  // and undo its writes again; what it leaves must be the volume as it was.
  const Image before_third = image;
  FaultyDevice again(image, dirty);
  CheckReport third = CheckVolume(again, options, &decider);
  VQ2_FUZZ_EXPECT(image == before_third,
                  "a second repair run changed the volume again: " +
                      DescribeFindings(third.findings));
}

}  // namespace
}  // namespace vq2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vq2;
  using namespace vq2::fuzz;
  InputReader in(std::span<const uint8_t>(data, size));
  uint8_t seed_volume = in.U8();
  uint8_t flags = in.U8();
  uint16_t fail_at = in.U16();
  static ReusedImage reused;
  Image& image = reused.Load(seed_volume, in.Rest());
  DirtySectors* dirty = reused.dirty();

  bool safe_only = (flags & 1) != 0;
  CheckOptions options;
  options.profile = (flags & 2) ? kDiskKivoProfile : kKivoProfile;
  RepairAll all;
  RepairSafe safe;
  RepairDecider& decider = safe_only ? static_cast<RepairDecider&>(safe) : all;

  std::vector<FreeSectorLink> had;
  if (fail_at != 0) had = SlotsAtFreeSectors(image);
  FaultyDevice device(image, dirty);
  device.FailAt(fail_at, (flags & 4) != 0, Counted::kWrites);
  CheckReport first = CheckVolume(device, options, &decider);
  if (!device.faulted()) {
    CheckRepairs(image, dirty, options, decider, safe_only, first,
                 device.writes());
    return 0;
  }

  // Marked in use first, unpointed next, freed last: whatever write failed,
  // no slot points at free sectors that did not before.
  for (const FreeSectorLink& link : SlotsAtFreeSectors(image)) {
    bool old = std::any_of(had.begin(), had.end(),
                           [&](const auto& h) { return Key(h) == Key(link); });
    VQ2_FUZZ_EXPECT(old, "a repair that met a fault left " + Describe(link));
  }
  // The next run repairs what is left, as one that met no fault.
  FaultyDevice plain(image, dirty);
  CheckReport again = CheckVolume(plain, options, &decider);
  CheckRepairs(image, dirty, options, decider, safe_only, again,
               plain.writes());
  return 0;
}
