// Harness "format": the formatter writes a new volume with the names the
// input gives over a device that fails its n-th write (once, or from then
// on), either in one call (FormatVolume) or phase by phase as the desktop
// programs call it, with or without the names filled in between building
// and writing a sector.
//
// Asserts: without a fault the volume mounts, names what it was given (cut
// to its fields, up to a zero byte; the template's names when empty), holds
// 0xF6 behind sector 9 and checks clean; with a fault the outcome names the
// step of the failed write and its code, nothing is written after it, and
// what was written before it is what a faultless format writes.
//
// Input: flags u8 (bit 0: from then on; bit 1: phase by phase; bit 2: the
// phases build no sector, so the template's names are written; bits 3-4:
// the device's transfer size, kTransferSizes), fail_at u16
// (the n-th write fails; 0 none; bits 3-4 of the flags: the device's
// transfer size, kTransferSizes), operating-system name (length byte, at
// most 32 bytes), volume name (length byte, at most 80 bytes).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "vq2/check.h"
#include "vq2/format.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::fuzz {
namespace {

using Image = std::vector<uint8_t>;

// What the medium held before: not a volume, and not the formatter's fill.
constexpr uint8_t kOldContent = 0x5C;

// The writes of a format in order: the first sector, the sectors and the
// step of each; the data sectors in runs of the device's transfer size, at
// most 63 sectors.
struct PlannedWrite {
  uint32_t first;
  uint32_t count;
  Step step;
};
constexpr uint32_t kFixedWrites = 5;
constexpr uint32_t kDataSectors = kVolumeSectors - kFirstDataSector;
PlannedWrite Planned(uint32_t n, uint32_t run) {  // 1-based
  static constexpr PlannedWrite kFixed[] = {
      {kBootSectorAddress, 1, Step::kWriteBootSector},
      {kNewMatAddress, 1, Step::kWriteMat},
      {kNewDatAddress, kDatSectors, Step::kWriteDat},
      {kNewRdtAddress, 1, Step::kWriteRdt},
      {kNewRootDataAddress, 1, Step::kWriteRootData},
  };
  static_assert(std::size(kFixed) == kFixedWrites);
  if (n <= kFixedWrites) return kFixed[n - 1];
  uint32_t done = (n - kFixedWrites - 1) * run;
  return {kFirstDataSector + done, std::min(run, kDataSectors - done),
          Step::kWriteDataSectors};
}
uint32_t FormatWrites(uint32_t run) {
  return kFixedWrites + (kDataSectors + run - 1) / run;
}

// The operating-system name of the boot sector's template.
std::string TemplateOperationSystemName() {
  std::array<uint8_t, kSectorSize> boot{};
  BuildBootSector(boot);
  return OperationSystemName(boot);
}

// A text field as it reads back: cut to its width, up to a zero byte.
std::string AsStored(std::string_view name, std::size_t width,
                     std::string_view template_name) {
  if (name.empty()) return std::string(template_name);
  name = name.substr(0, width);
  return std::string(name.substr(0, name.find('\0')));
}

Outcome Format(FaultyDevice& device, uint8_t flags, const VolumeNames& names,
               Services services) {
  if ((flags & 2) == 0) return FormatVolume(device, names, services);
  Formatter formatter(device, services);
  bool build = (flags & 4) == 0;
  if (build) formatter.BuildBootSector(names.operation_system);
  if (Outcome o = formatter.WriteBootSector(); !o.ok()) return o;
  if (Outcome o = formatter.WriteAllocationTables(); !o.ok()) return o;
  if (build) formatter.BuildRootDirectory(names.volume);
  if (Outcome o = formatter.WriteRootDirectory(); !o.ok()) return o;
  return formatter.WriteDataSectors();
}

}  // namespace
}  // namespace vq2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vq2;
  using namespace vq2::fuzz;
  InputReader in(std::span<const uint8_t>(data, size));
  uint8_t flags = in.U8();
  uint16_t fail_at = in.U16();
  std::string operation_system = in.Text(32);
  std::string volume_name = in.Text(80);
  VolumeNames names{operation_system, volume_name};
  if ((flags & 4) != 0 && (flags & 2) != 0) names = {};

  static Image image;
  image.assign(kImageSize, kOldContent);
  FaultyDevice device(image);
  uint32_t run = static_cast<uint32_t>(kTransferSizes[(flags >> 3) & 3]);
  device.set_max_sectors(static_cast<int32_t>(run));
  const uint32_t data_run = std::min(run, uint32_t{63});
  device.FailAt(fail_at, (flags & 1) != 0, Counted::kWrites);
  FixedServices fixed;
  Outcome formatted = Format(device, flags, names, fixed.services());
  VQ2_FUZZ_EXPECT(device.reads() == 0, "the formatter read");

  if (!device.faulted()) {
    VQ2_FUZZ_EXPECT(formatted.ok(), "a faultless format failed");
    VQ2_FUZZ_EXPECT(device.writes() == FormatWrites(data_run),
                    std::to_string(device.writes()) + " writes");
    FixedServices again;
    Volume volume(device, kKivoProfile, again.services());
    VQ2_FUZZ_EXPECT(volume.Mount().ok(), "the new volume does not mount");
    VQ2_FUZZ_EXPECT(
        volume.OperationSystemName() ==
            AsStored(names.operation_system, boot::kOperationSystemNameWidth,
                     TemplateOperationSystemName()),
        "operating-system name " + volume.OperationSystemName());
    VQ2_FUZZ_EXPECT(
        volume.state().volume_name ==
            AsStored(names.volume, desc::kNameWidth, kTemplateVolumeName),
        "volume name " + volume.state().volume_name);
    VQ2_FUZZ_EXPECT(
        AllBytesAre(std::span(image).subspan(kFirstDataSector * kSectorSize),
                    kNewDataFill),
        "the data sectors are not all 0xF6");
    CheckReport report = CheckImage(image, kKivoProfile);
    VQ2_FUZZ_EXPECT(IsClean(report) && report.notes() == 0,
                    "a new volume checks with findings " +
                        DescribeFindings(report.findings));
    return 0;
  }

  VQ2_FUZZ_EXPECT(
      formatted.failure == Failure::kTransfer && formatted.code == EIO,
      "the outcome is not the failed write");
  PlannedWrite failed = Planned(fail_at, data_run);
  VQ2_FUZZ_EXPECT(formatted.step == failed.step,
                  "write " + std::to_string(fail_at) + " failed as step " +
                      std::to_string(static_cast<int>(formatted.step)));
  VQ2_FUZZ_EXPECT(
      device.writes() == fail_at,
      "the formatter wrote on after write " + std::to_string(fail_at));
  // What came before the failed write is a faultless format's; the rest is
  // untouched.
  static Image reference;
  reference.assign(kImageSize, kOldContent);
  FaultyDevice plain(reference);
  plain.set_max_sectors(static_cast<int32_t>(run));
  FixedServices fixed_again;
  Format(plain, flags, names, fixed_again.services());
  std::size_t written_end = std::size_t{failed.first} * kSectorSize;
  VQ2_FUZZ_EXPECT(
      std::equal(image.begin(), image.begin() + written_end, reference.begin()),
      "the sectors before the failed write differ");
  VQ2_FUZZ_EXPECT(
      AllBytesAre(std::span(image).subspan(written_end), kOldContent),
      "a sector from the failed write on was written");
  return 0;
}
