#include "vq2/host/new_image_file.h"

#include <array>
#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include "vq2/templates.h"

namespace vq2::host {
namespace {

// Whether a transfer of count sectors from first, with a buffer of size
// bytes, stays on the image and in the buffer.
bool ValidRun(uint32_t first, int32_t count, std::size_t size) {
  return count >= 1 && first <= kLastSector &&
         static_cast<uint32_t>(count) <= kVolumeSectors - first &&
         size >= static_cast<std::size_t>(count) * kSectorSize;
}

uint64_t OffsetOf(uint32_t sector) { return uint64_t{sector} * kSectorSize; }

}  // namespace

NewImageFile::NewImageFile(std::filesystem::path target, Sync sync)
    : file_(std::move(target), sync) {}

Outcome NewImageFile::Create() {
  if (int error = file_.Open(); error != 0) {
    return Outcome::TransferFailed(Step::kCreateImage, error);
  }
  return Outcome::Success();
}

int32_t NewImageFile::Read(uint32_t first, int32_t count,
                           std::span<uint8_t> buffer) {
  if (!file_.is_open() || !ValidRun(first, count, buffer.size())) {
    return kTransferRefused;
  }
  return file_.ReadAt(
      OffsetOf(first),
      buffer.first(static_cast<std::size_t>(count) * kSectorSize));
}

int32_t NewImageFile::Write(uint32_t first, int32_t count,
                            std::span<const uint8_t> buffer) {
  if (!file_.is_open() || !ValidRun(first, count, buffer.size())) {
    return kTransferRefused;
  }
  int error = file_.WriteAt(
      OffsetOf(first),
      buffer.first(static_cast<std::size_t>(count) * kSectorSize));
  // An image with a hole where a write failed must never be finished.
  if (error != 0) file_.Abandon();
  return error;
}

Outcome NewImageFile::Finish() {
  constexpr Step kStep = Step::kFinishImage;
  if (!file_.is_open()) return Outcome::TransferFailed(kStep, EBADF);
  if (file_.size() < kImageSize) {
    std::vector<uint8_t> rest(kImageSize - file_.size(), 0);
    if (int error = file_.WriteAt(file_.size(), rest); error != 0) {
      file_.Abandon();
      return Outcome::TransferFailed(kStep, error);
    }
  }
  if (int error = file_.Commit(); error != 0) {
    return Outcome::TransferFailed(kStep, error);
  }
  return Outcome::Success();
}

Outcome NewImageFile::WriteStep(Step step, uint32_t first,
                                std::span<const uint8_t> bytes) {
  int32_t code =
      Write(first, static_cast<int32_t>(bytes.size() / kSectorSize), bytes);
  if (code != kTransferOk) return Outcome::TransferFailed(step, code);
  return Outcome::Success();
}

Outcome NewImageFile::WriteBootSector(ConstSectorBytes boot) {
  return WriteStep(Step::kWriteBootSector, kBootSectorAddress, boot);
}

Outcome NewImageFile::WriteAllocationTables(
    ConstSectorBytes mat, std::span<const uint8_t, kDatBytes> dat_table) {
  if (Outcome o = WriteStep(Step::kWriteMat, kNewMatAddress, mat); !o.ok()) {
    return o;
  }
  return WriteStep(Step::kWriteDat, kNewDatAddress, dat_table);
}

Outcome NewImageFile::WriteRootDirectory(ConstSectorBytes rdt,
                                         ConstSectorBytes root_data) {
  if (Outcome o = WriteStep(Step::kWriteRdt, kNewRdtAddress, rdt); !o.ok()) {
    return o;
  }
  return WriteStep(Step::kWriteRootData, kNewRootDataAddress, root_data);
}

Outcome NewImageFile::WriteDataSectors() {
  std::vector<uint8_t> fill(kImageSize - OffsetOf(kFirstDataSector),
                            kNewDataFill);
  return WriteStep(Step::kWriteDataSectors, kFirstDataSector, fill);
}

Outcome BuildNewImage(const std::filesystem::path& target,
                      const NewVolumeNames& names, Services services,
                      ProgressObserver* observer) {
  std::array<uint8_t, kSectorSize> boot{};
  std::array<uint8_t, kSectorSize> mat_sector{};
  std::array<uint8_t, kDatBytes> dat_table{};
  std::array<uint8_t, kSectorSize> rdt{};
  std::array<uint8_t, kSectorSize> root_data{};
  BuildBootSector(boot);
  if (!names.operation_system.empty()) {
    SetOperationSystemName(boot, names.operation_system);
  }
  BuildMatSector(mat_sector);
  BuildDatTable(dat_table);
  BuildRdtSector(rdt, services);
  if (!names.volume.empty()) SetDescriptorName(rdt, names.volume);
  ClearSectorBuffer(root_data);

  NewImageFile image(target);
  // The parts in file order; each is one step for the observer.
  const std::pair<Step, std::function<Outcome()>> parts[] = {
      {Step::kCreateImage, [&] { return image.Create(); }},
      {Step::kWriteBootSector, [&] { return image.WriteBootSector(boot); }},
      {Step::kWriteDat,
       [&] { return image.WriteAllocationTables(mat_sector, dat_table); }},
      {Step::kWriteRdt,
       [&] { return image.WriteRootDirectory(rdt, root_data); }},
      {Step::kWriteDataSectors, [&] { return image.WriteDataSectors(); }},
      {Step::kFinishImage, [&] { return image.Finish(); }},
  };
  for (const auto& [step, write] : parts) {
    if (observer) observer->Begun(step);
    if (Outcome outcome = write(); !outcome.ok()) return outcome;
    if (observer) observer->Done(step);
  }
  return Outcome::Success();
}

}  // namespace vq2::host
