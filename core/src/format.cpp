#include "vq2/format.h"

#include "vq2/templates.h"

namespace vq2 {

Formatter::Formatter(SectorDevice& device, Services services,
                     ProgressObserver* observer)
    : device_(device), services_(services), observer_(observer) {}

Outcome Formatter::Write(Step step, uint32_t first, int32_t count,
                         std::span<const uint8_t> bytes) {
  if (observer_) observer_->Begun(step);
  if (int32_t result = device_.Write(first, count, bytes);
      result != kTransferOk) {
    return Outcome::TransferFailed(step, result);
  }
  if (observer_) observer_->Done(step);
  return Outcome::Success();
}

SectorBytes Formatter::BuildBootSector(std::string_view operation_system) {
  vq2::BuildBootSector(boot_);
  if (!operation_system.empty())
    SetOperationSystemName(boot_, operation_system);
  boot_built_ = true;
  return boot_;
}

Outcome Formatter::WriteBootSector() {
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
  std::array<uint8_t, kSectorSize> fill;
  fill.fill(kNewDataFill);
  const Step step = Step::kWriteDataSectors;
  if (observer_) observer_->Begun(step);
  for (uint32_t sector = kFirstDataSector; sector <= kLastSector; ++sector) {
    if (int32_t result = device_.Write(sector, 1, fill);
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
