// One mounted medium: the volume state, the working buffers whose content
// carries from one operation to the next (boot sector, MAT, DAT, RDT), and the
// file-system operations over a sector device.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"

namespace vq2 {

namespace internal {
class VolumeTransfers;
}  // namespace internal

// DAT codes written for an object's descriptor sector and its data sectors.
struct DatCodes {
  uint8_t descriptor;
  uint8_t data;
};

// What differs between the two programs.
struct Profile {
  const char* program;
  DatCodes directory;  // make directory
  DatCodes file;       // save as file
  DatCodes startup;    // save as startup file
  // KIVO's mount reads the boot sector itself; disk_kivo's mount decodes the
  // boot sector its chooser read, and sets the current directory only after
  // the RDT read.
  bool mount_reads_boot_sector;
  // KIVO works on an image the user loads, and its commands first check that
  // one is loaded; disk_kivo's medium is fixed when the program starts.
  bool loads_images;
};

inline constexpr Profile kKivoProfile{"KIVO",       {0x0D, 0xD0}, {0x0F, 0xF0},
                                      {0x06, 0x07}, true,         true};
inline constexpr Profile kDiskKivoProfile{
    "disk_kivo", {0x06, 0xF0}, {0x0F, 0xF0}, {0x05, 0xF0}, false, false};

// The values of the mounted volume that operations need between them.
struct VolumeState {
  uint32_t mat_address = 0;
  uint32_t dat_address = 0;
  uint32_t dat_sector_count = 0;
  uint32_t rdt_address = 0;
  uint32_t volume_size = 0;
  uint32_t free_sector_count = 0;
  uint32_t startup_fdt_address = 0;
  std::string volume_name;  // RDT bytes 64..127 as read (Latin-1)
  uint32_t volume_serial = 0;
  std::string current_directory_path = "/";
  uint32_t current_directory_address = 0;
  uint32_t current_directory_serial = 0;
};

// Sectors first .. first+total-1 of the volume.
struct SectorRun {
  uint32_t first = 0;
  uint32_t total = 0;
};

// The lowest run of count free sectors starting at or after start, searching
// the DAT only; 0 when there is none, when start is past sector 2879 or when
// count is outside 1 to 2870.
uint32_t FindFreeRun(std::span<const uint8_t, kDatBytes> dat_table,
                     uint32_t start, uint32_t count);

// The longest run of free (0x90) sectors among sectors 0..2879 of the DAT.
uint32_t LargestFreeRun(std::span<const uint8_t, kDatBytes> dat_table);

// The fixed structures a mount reads, each with its signature.
enum class FixedStructure { kBootSector, kMat, kRdt };

class Volume;

// Whether the volume's buffer for structure holds its signature: the boot
// sector 55 AA at bytes 510..511, the MAT "MAT" and the RDT "RDT" at bytes
// 0..2. The mount checks none of them; a front end asks, after the mount
// read the structure, whether the medium holds a VQ2 volume at all.
bool HasItsSignature(const Volume& volume, FixedStructure structure);

class Volume {
 public:
  // The device and services must outlive the volume. The RDT buffer starts
  // with a freshly built template, as a program does when it starts.
  Volume(SectorDevice& device, const Profile& profile, Services services);

  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const Profile& profile() const { return profile_; }
  SectorDevice& device() { return device_; }
  Services services() const { return services_; }
  const VolumeState& state() const { return state_; }
  VolumeState& state() { return state_; }

  ConstSectorBytes boot_sector() const { return boot_; }
  // Takes boot as the boot-sector buffer, as a mount that does not read
  // sector 0 itself expects.
  void UseBootSector(ConstSectorBytes boot);
  ConstSectorBytes mat() const { return mat_; }
  std::span<const uint8_t, kDatBytes> dat_table() const { return dat_; }
  ConstSectorBytes rdt() const { return rdt_; }

  // The operating-system name of the boot-sector buffer.
  std::string OperationSystemName() const;

  // Reads sector 0 into the boot-sector buffer (step kReadBootSector).
  Outcome ReadBootSector(ProgressObserver* observer = nullptr);

  // Reads the fixed structures into the buffers and the state, in this
  // order, stopping at the first failed read and leaving the members set by
  // earlier steps: boot sector (only when the profile says so; otherwise the
  // buffer already holds it), MAT at the boot sector's MAT address, DAT at the
  // MAT's DAT address and count, RDT at the boot sector's RDT address. Then
  // the volume size, free count, current directory (the root), serial and
  // startup address. No signature or value is checked.
  Outcome Mount(ProgressObserver* observer = nullptr);

  // FindFreeRun over the DAT buffer.
  uint32_t FindFreeRun(uint32_t start, uint32_t count) const;
  // A refusal (kNoFreeSpace or kNoFreeRun) of an object of needed sectors,
  // with the MAT's free count and the DAT buffer's largest free run.
  Outcome NoSpaceFor(Failure failure, uint32_t needed) const;

  // Records sectors first .. first+total-1 as used: MAT read, DAT read, DAT
  // marked (first with codes.descriptor, the rest with codes.data), DAT
  // written, free count lowered in the state and the MAT, first free sector
  // moved to the first free sector at or after the old one (0 when none),
  // MAT written. Stops at the first failed transfer.
  Outcome CommitRun(uint32_t first, uint32_t total, DatCodes codes,
                    ProgressObserver* observer = nullptr);

  // Records sectors first .. first+total-1 as free: DAT read, marked 0x90,
  // DAT written, free count raised in the state, MAT read, free count and
  // (when it was greater than first) first free sector stored, MAT written.
  // A run that leaves the volume is refused as kDamaged before anything is
  // read or written.
  Outcome ReleaseRun(uint32_t first, uint32_t total,
                     ProgressObserver* observer = nullptr);

  // Frees every run of runs, in one DAT and one MAT transfer each way: a
  // tree's removal frees all it unlinked at once, and ends as releasing
  // them one by one with ReleaseRun ends. No runs is no transfer at all.
  // Refuses:
  //   - kDamaged, before anything is read or written, when a run leaves
  //     the volume.
  // Writes, in order, stopping at the first failed transfer:
  //   1. the DAT, read and written with every run marked 0x90; the free
  //      count raised by their sum in the state;
  //   2. the MAT, read and written with that free count and the first free
  //      sector lowered to each run's first that is below it.
  Outcome ReleaseRuns(std::span<const SectorRun> runs,
                      ProgressObserver* observer = nullptr);

 private:
  // The operations of the core reach the medium through these, and front
  // ends never do: they ask the operations.
  friend class internal::VolumeTransfers;

  // One transfer as a step: tells the observer, and turns a non-zero result
  // into an outcome naming the step.
  Outcome ReadSectors(Step step, uint32_t first, int32_t count,
                      std::span<uint8_t> buffer, ProgressObserver* observer);
  Outcome WriteSectors(Step step, uint32_t first, int32_t count,
                       std::span<const uint8_t> buffer,
                       ProgressObserver* observer);

  // Reads (kReadDat) or writes (kWriteDat) the DAT as the MAT describes it;
  // a count the DAT buffer cannot hold is refused without a transfer.
  Outcome TransferDat(Step step, ProgressObserver* observer);

  SectorDevice& device_;
  Profile profile_;
  Services services_;
  VolumeState state_;
  std::array<uint8_t, kSectorSize> boot_{};
  std::array<uint8_t, kSectorSize> mat_{};
  std::array<uint8_t, kDatBytes> dat_{};
  std::array<uint8_t, kSectorSize> rdt_{};
};

}  // namespace vq2
