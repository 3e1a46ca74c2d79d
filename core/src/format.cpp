/*
 * Lays a fresh volume onto a sector device in a fixed order: boot sector, allocation tables, root
 * directory, then the filled data area. The Build methods prepare member buffers that the matching
 * Write methods send, so a name must reach its Build call before that Write. FormatVolume runs the
 * whole order and stops at the first failed transfer, leaving what was already written.
 */
#include "vq2/format.h"

#include <algorithm>
#include <vector>

#include "vq2/templates.h"

namespace vq2 {

Formatter::Formatter(SectorDevice& device, Services services,
                     ProgressObserver* observer)
    : device_(device), services_(services), observer_(observer) {}

Outcome Formatter::Write(Step step, uint32_t first, int32_t count,
                         std::span<const uint8_t> bytes) {
  // Done follows only a transfer that returned kTransferOk, so a failed step shows Begun without
  // Done. The observer may be null.
  if (observer_) observer_->Begun(step);
  if (int32_t result = device_.Write(first, count, bytes);
      result != kTransferOk) {
    return Outcome::TransferFailed(step, result);
  }
  if (observer_) observer_->Done(step);
  return Outcome::Success();
}

SectorBytes Formatter::BuildBootSector(std::string_view operation_system) {
  // The qualified name reaches the free function; unqualified, the member of the same name would
  // hide it.
  vq2::BuildBootSector(boot_);
  if (!operation_system.empty())
    SetOperationSystemName(boot_, operation_system);
  boot_built_ = true;
  return boot_;
}

Outcome Formatter::WriteBootSector() {
  // The flag keeps a name set by an earlier Build call from being overwritten here.
  if (!boot_built_) BuildBootSector();
  return Write(Step::kWriteBootSector, kBootSectorAddress, 1, boot_);
}

Outcome Formatter::WriteAllocationTables() {
  BuildMatSector(mat_);
  BuildDatTable(dat_);
  if (Outcome written = Write(Step::kWriteMat, kNewMatAddress, 1, mat_);
      !written.ok()) {
    return written;
  }
  return Write(Step::kWriteDat, kNewDatAddress, kDatSectors, dat_);
}

SectorBytes Formatter::BuildRootDirectory(std::string_view volume) {
  BuildRdtSector(rdt_, services_);
  if (!volume.empty()) SetDescriptorName(rdt_, volume);
  rdt_built_ = true;
  return rdt_;
}

Outcome Formatter::WriteRootDirectory() {
  if (!rdt_built_) BuildRootDirectory();
  if (Outcome written = Write(Step::kWriteRdt, kNewRdtAddress, 1, rdt_);
      !written.ok()) {
    return written;
  }
  ClearSectorBuffer(root_data_);
  return Write(Step::kWriteRootData, kNewRootDataAddress, 1, root_data_);
}

Outcome Formatter::WriteDataSectors() {
  const Step step = Step::kWriteDataSectors;
  // Runs of at most the desktop's transfer: a fill buffer of the whole
  // volume costs more to fill than its fewer calls save.
  const uint32_t per_call = static_cast<uint32_t>(
      std::clamp(device_.MaxSectorsPerTransfer(), int32_t{1},
                 kDesktopMaxSectorsPerTransfer));
  // The clamp keeps per_call at 1 or more; with 0 the buffer would be empty and the loop below
  // would never advance.
  const std::vector<uint8_t> fill(std::size_t{per_call} * kSectorSize,
                                  kNewDataFill);
  if (observer_) observer_->Begun(step);
  for (uint32_t sector = kFirstDataSector; sector <= kLastSector;
       sector += per_call) {
    // The last run is cut to what is left: at 8 sectors per call with 3 remaining, count is 3. The
    // whole fill is still passed, so count alone states the length.
    const uint32_t count = std::min(per_call, kLastSector + 1 - sector);
    if (int32_t result =
            device_.Write(sector, static_cast<int32_t>(count), fill);
        result != kTransferOk) {
      return Outcome::TransferFailed(step, result);
    }
  }
  if (observer_) observer_->Done(step);
  return Outcome::Success();
}

Outcome FormatVolume(SectorDevice& device, const VolumeNames& names,
                     Services services, ProgressObserver* observer) {
  Formatter formatter(device, services, observer);
  formatter.BuildBootSector(names.operation_system);
  if (Outcome o = formatter.WriteBootSector(); !o.ok()) return o;
  if (Outcome o = formatter.WriteAllocationTables(); !o.ok()) return o;
  formatter.BuildRootDirectory(names.volume);
  if (Outcome o = formatter.WriteRootDirectory(); !o.ok()) return o;
  return formatter.WriteDataSectors();
}

}  // namespace vq2
