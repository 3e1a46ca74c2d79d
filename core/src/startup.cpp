/*
 * Keeps the startup file of a volume, which the boot sector names by the address of the file's
 * descriptor. Saving records the file first and stores its address afterwards, while deleting
 * clears the address first and frees the sectors last. Both change the address through
 * StoreStartupAddress, and both consult the address in the volume's state, where zero means that
 * there is no startup file.
 */
#include "vq2/startup.h"

#include <optional>
#include <string>
#include <utility>

#include "sector_walk.h"
#include "vq2/layout.h"

namespace vq2 {

Outcome StoreStartupAddress(Volume& volume, uint32_t address,
                            ProgressObserver* observer) {
  // Reading the sector afresh means that the write back changes the address field alone and keeps
  // the rest as the medium has it.
  if (Outcome read = volume.ReadBootSector(observer); !read.ok()) return read;
  WriteU32(internal::VolumeTransfers::BootSector(volume),
           boot::kStartupFdtAddress, address);
  if (Outcome write = internal::WriteSectors(
          volume, Step::kWriteBootSector, kBootSectorAddress, 1,
          internal::VolumeTransfers::BootSector(volume), observer);
      !write.ok()) {
    return write;
  }
  // Reached only after the write succeeded, so a failed write leaves the state's address
  // unchanged.
  volume.state().startup_fdt_address = address;
  return Outcome::Success();
}

Result<uint32_t> SaveStartupFile(Volume& volume, HostBytesSource source,
                                 uint32_t length, std::string_view name,
                                 ProgressObserver* observer) {
  if (volume.state().startup_fdt_address != 0) {
    return {Outcome::Refused(Failure::kStartupExists)};
  }
  RecordRequest request{std::move(source), length, std::string(name),
                        std::nullopt, volume.profile().startup};
  Result<uint32_t> recorded = RecordFile(volume, request, observer);
  if (!recorded.ok()) return recorded;
  if (Outcome stored = StoreStartupAddress(volume, recorded.value, observer);
      !stored.ok()) {
    return {stored};
  }
  return recorded;
}

Outcome DeleteStartupFile(Volume& volume, ProgressObserver* observer) {
  uint32_t address = volume.state().startup_fdt_address;
  if (address == 0) return Outcome::Refused(Failure::kNoStartupFile);
  // The chain is read before the boot sector changes, so a file whose chain cannot be read stays
  // the startup file.
  Result<FileChain> chain = ReadFileChain(volume, address, observer);
  if (!chain.ok()) return chain.outcome;
  // The boot sector lets go of the file before its sectors are freed: a
  // fault between the two leaves sectors nothing names, never a startup
  // pointer to sectors the DAT calls free.
  if (Outcome stored = StoreStartupAddress(volume, 0, observer); !stored.ok()) {
    return stored;
  }
  return ReleaseFileChain(volume, chain.value, observer);
}

bool BootCodeCanLoad(uint32_t length) {
  // Rounds up without adding to length, which could overflow: one byte past a full sector counts
  // as two sectors. A length of zero gives no sectors and is refused below.
  uint32_t data_sectors =
      length / kSectorSize + (length % kSectorSize != 0 ? 1 : 0);
  return data_sectors >= 1 && data_sectors <= kMaxStartupDataSectors;
}

}  // namespace vq2
