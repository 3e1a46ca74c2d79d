#include "vq2/volume.h"

#include <algorithm>

#include "vq2/templates.h"

namespace vq2 {

// Scans upward and returns the first sector of the lowest run of count free sectors that begins at
// or after start. The result is 0 when no run is long enough or an argument is out of range, so
// callers must treat 0 as nothing found.
uint32_t FindFreeRun(std::span<const uint8_t, kDatBytes> dat_table,
                     uint32_t start, uint32_t count) {
  if (start > kLastSector) return 0;
  if (count < 1 || count > kMaxRunLength) return 0;
  uint32_t run = 0;
  for (uint32_t sector = start; sector <= kLastSector; ++sector) {
    if (dat_table[sector] != dat::kFree) {
      run = 0;
      continue;
    }
    // The run ends at the present sector: with count 3 and sectors 10, 11 and 12 free, run reaches
    // 3 at sector 12 and 12 - 3 + 1 gives 10.
    if (++run == count) return sector - count + 1;
  }
  return 0;
}

uint32_t LargestFreeRun(std::span<const uint8_t, kDatBytes> dat_table) {
  uint32_t largest = 0;
  uint32_t run = 0;
  for (uint32_t sector = 0; sector < kVolumeSectors; ++sector) {
    run = dat_table[sector] == dat::kFree ? run + 1 : 0;
    largest = std::max(largest, run);
  }
  return largest;
}

Volume::Volume(SectorDevice& device, const Profile& profile, Services services)
    : device_(device), profile_(profile), services_(services) {
  // The RDT buffer holds this template until Mount reads over it.
  BuildRdtSector(rdt_, services_);
}

std::string Volume::OperationSystemName() const {
  return vq2::OperationSystemName(boot_);
}

// Takes a boot sector that was read elsewhere. Mount decodes it from the buffer when the profile
// does not have it read the sector itself.
void Volume::UseBootSector(ConstSectorBytes boot) {
  std::copy(boot.begin(), boot.end(), boot_.begin());
}

// An observer sees Begun without a matching Done when the transfer fails, so the last step begun
// is the one that failed. The observer may be null.
Outcome Volume::ReadSectors(Step step, uint32_t first, int32_t count,
                            std::span<uint8_t> buffer,
                            ProgressObserver* observer) {
  if (observer) observer->Begun(step);
  int32_t result = device_.Read(first, count, buffer);
  if (result != kTransferOk) return Outcome::TransferFailed(step, result);
  if (observer) observer->Done(step);
  return Outcome::Success();
}

Outcome Volume::WriteSectors(Step step, uint32_t first, int32_t count,
                             std::span<const uint8_t> buffer,
                             ProgressObserver* observer) {
  if (observer) observer->Begun(step);
  int32_t result = device_.Write(first, count, buffer);
  if (result != kTransferOk) return Outcome::TransferFailed(step, result);
  if (observer) observer->Done(step);
  return Outcome::Success();
}

Outcome Volume::TransferDat(Step step, ProgressObserver* observer) {
  // A damaged MAT may name more DAT sectors than the buffer holds; such a
  // transfer is refused before it touches the medium.
  uint32_t count = state_.dat_sector_count;
  if (count < 1 || count > kDatSectors) {
    // The step is still announced, so a refusal looks to the observer like a failed transfer:
    // begun and never done.
    if (observer) observer->Begun(step);
    return Outcome::TransferFailed(step, kTransferRefused);
  }
  auto bytes = std::span(dat_).first(count * kSectorSize);
  auto sectors = static_cast<int32_t>(count);
  // Any step other than kWriteDat reads.
  return step == Step::kWriteDat
             ? WriteSectors(step, state_.dat_address, sectors, bytes, observer)
             : ReadSectors(step, state_.dat_address, sectors, bytes, observer);
}

Outcome Volume::ReadBootSector(ProgressObserver* observer) {
  return ReadSectors(Step::kReadBootSector, kBootSectorAddress, 1, boot_,
                     observer);
}

// The order is fixed by where the addresses stand: the boot sector locates the MAT and the RDT,
// and the MAT locates the DAT and gives its length. A failed step returns at once, and the state
// keeps what was decoded up to then.
Outcome Volume::Mount(ProgressObserver* observer) {
  if (profile_.mount_reads_boot_sector) {
    if (Outcome read = ReadBootSector(observer); !read.ok()) return read;
  }

  state_.mat_address = ReadU32(boot_, boot::kMatAddress);
  if (Outcome read =
          ReadSectors(Step::kReadMat, state_.mat_address, 1, mat_, observer);
      !read.ok()) {
    return read;
  }

  state_.dat_address = ReadU32(mat_, mat::kDatAddress);
  state_.dat_sector_count = ReadU32(mat_, mat::kDatSectorCount);
  if (Outcome read = TransferDat(Step::kReadDat, observer); !read.ok()) {
    return read;
  }

  state_.rdt_address = ReadU32(boot_, boot::kRdtAddress);
  // Set ahead of the RDT read, so under this profile the current directory is already the root if
  // that read fails. After a good read, the address the RDT gives for itself replaces this one.
  if (profile_.mount_reads_boot_sector) {
    state_.current_directory_path = "/";
    state_.current_directory_address = state_.rdt_address;
  }
  // Clears what the buffer held before, so that HasItsSignature cannot take an old signature for
  // one just read from the medium.
  std::fill_n(rdt_.begin(), desc::kSignatureWidth, uint8_t{0});
  if (Outcome read =
          ReadSectors(Step::kReadRdt, state_.rdt_address, 1, rdt_, observer);
      !read.ok()) {
    return read;
  }

  state_.volume_name = DescriptorName(rdt_);
  state_.volume_size = ReadU32(mat_, mat::kVolumeSize);
  state_.free_sector_count = GetMatFreeSectorCount(mat_);
  state_.current_directory_path = "/";
  state_.current_directory_address = ReadU32(rdt_, desc::kSelfAddress);
  state_.volume_serial = ReadU32(rdt_, desc::kSerial);
  state_.current_directory_serial = state_.volume_serial;
  state_.startup_fdt_address = ReadU32(boot_, boot::kStartupFdtAddress);
  return Outcome::Success();
}

// Looks at the buffers in memory and not at the medium, so the answer concerns whatever was last
// put there. A value outside the three structures gives false.
bool HasItsSignature(const Volume& volume, FixedStructure structure) {
  switch (structure) {
    case FixedStructure::kBootSector:
      return volume.boot_sector()[boot::kSignature] == 0x55 &&
             volume.boot_sector()[boot::kSignature + 1] == 0xAA;
    case FixedStructure::kMat:
      return HasSignature(volume.mat(), mat::kSignature);
    case FixedStructure::kRdt:
      return HasSignature(volume.rdt(), desc::kRdt);
  }
  return false;
}

uint32_t Volume::FindFreeRun(uint32_t start, uint32_t count) const {
  return vq2::FindFreeRun(dat_, start, count);
}

Outcome Volume::NoSpaceFor(Failure failure, uint32_t needed) const {
  return Outcome::NoSpace(
      failure, {needed, GetMatFreeSectorCount(mat_), LargestFreeRun(dat_)});
}

Outcome Volume::CommitRun(uint32_t first, uint32_t total, DatCodes codes,
                          ProgressObserver* observer) {
  // Compares by subtraction because first + total could wrap around and pass for a small number.
  if (total < 1 || first > kLastSector || total > kVolumeSectors - first) {
    return Outcome::Refused(Failure::kDamaged);
  }
  if (Outcome read =
          ReadSectors(Step::kReadMat, state_.mat_address, 1, mat_, observer);
      !read.ok()) {
    return read;
  }
  // The count starts from the MAT just read, not from the state, and is stored only once the DAT
  // has been written.
  uint32_t free_count = GetMatFreeSectorCount(mat_) - total;

  if (Outcome read = TransferDat(Step::kReadDat, observer); !read.ok()) {
    return read;
  }
  dat_[first] = codes.descriptor;
  // The descriptor takes the first sector and the data code the others: a run of 3 at sector 100
  // marks 100 as descriptor and 101 and 102 as data. With a total of 1 nothing is filled here.
  std::fill_n(dat_.begin() + first + 1, total - 1, codes.data);
  if (Outcome write = TransferDat(Step::kWriteDat, observer); !write.ok()) {
    return write;
  }

  state_.free_sector_count = free_count;
  WriteU32(mat_, mat::kFreeSectorCount, free_count);
  uint32_t old_first_free = GetMatFirstFreeSector(mat_);
  // Searches the updated DAT from the old first free sector. If that was 100 and the run took 100
  // to 102, the result is 103 when that is free; if the run lay higher up, 100 is found again. A
  // full DAT gives 0.
  WriteU32(mat_, mat::kFirstFreeSector, FindFreeRun(old_first_free, 1));
  return WriteSectors(Step::kWriteMat, state_.mat_address, 1, mat_, observer);
}

Outcome Volume::ReleaseRun(uint32_t first, uint32_t total,
                           ProgressObserver* observer) {
  const SectorRun run{first, total};
  return ReleaseRuns({&run, 1}, observer);
}

Outcome Volume::ReleaseRuns(std::span<const SectorRun> runs,
                            ProgressObserver* observer) {
  if (runs.empty()) return Outcome::Success();
  uint32_t free_count = state_.free_sector_count;
  for (const SectorRun& run : runs) {
    if (run.total < 1 || run.first > kLastSector ||
        run.total > kVolumeSectors - run.first) {
      return Outcome::Refused(Failure::kDamaged);
    }
    free_count += run.total;
  }

  if (Outcome read = TransferDat(Step::kReadDat, observer); !read.ok()) {
    return read;
  }
  for (const SectorRun& run : runs) {
    std::fill_n(dat_.begin() + run.first, run.total, dat::kFree);
  }
  if (Outcome write = TransferDat(Step::kWriteDat, observer); !write.ok()) {
    return write;
  }
  state_.free_sector_count = free_count;

  if (Outcome read =
          ReadSectors(Step::kReadMat, state_.mat_address, 1, mat_, observer);
      !read.ok()) {
    return read;
  }
  WriteU32(mat_, mat::kFreeSectorCount, free_count);
  for (const SectorRun& run : runs) {
    if (GetMatFirstFreeSector(mat_) > run.first) {
      WriteU32(mat_, mat::kFirstFreeSector, run.first);
    }
  }
  return WriteSectors(Step::kWriteMat, state_.mat_address, 1, mat_, observer);
}

}  // namespace vq2
