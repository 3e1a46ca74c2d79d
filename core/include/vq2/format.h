// Writing a new volume's fixed structures through a sector device: the one
// formatter behind every new volume, whatever the medium (an image file, a
// drive, an image the desktop program chose).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"

namespace vq2 {

// The names a new volume is given; empty means the template's name.
struct VolumeNames {
  std::string_view operation_system;  // at most 16 bytes
  std::string_view volume;            // at most 64 bytes
};

// Formats a volume in four phases, one method each, so that a caller can
// ask for a name between building a phase's sector and writing it, pause
// between phases, or leave the last phase out. The phases are meant to run
// in the order below; every write is a step of its own, begun and done to
// the observer, and the first failed write ends its phase with an outcome
// naming that step (begun, never done). The device is written only; the
// caller opens it before (an image file's Create) and closes it after (its
// Finish).
//
// Refuses: nothing of its own; a name longer than its field is cut to the
// field (callers check the lengths first).
//
// Writes, in order, one transfer each:
//   1. sector 0: the boot sector (kWriteBootSector);
//   2. sector 1: the MAT (kWriteMat);
//   3. sectors 2..7: the DAT, in one transfer of six sectors (kWriteDat);
//   4. sector 8: the RDT (kWriteRdt);
//   5. sector 9: the empty root directory (kWriteRootData);
//   6. sectors 10..2879: 0xF6 in every byte, in runs of as many sectors as
//      the device takes a call (MaxSectorsPerTransfer), in ascending order
//      (kWriteDataSectors, one step for all of them).
class Formatter {
 public:
  // device, services and observer (may be null) must outlive the formatter.
  Formatter(SectorDevice& device, Services services,
            ProgressObserver* observer = nullptr);

  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  // Phase 1. Fills the boot sector with the template and, unless empty,
  // operation_system as its name; returns it, for a caller that fills the
  // name in itself.
  SectorBytes BuildBootSector(std::string_view operation_system = {});
  // Writes the boot sector (step 1), built with the template's name first
  // when BuildBootSector was not called.
  Outcome WriteBootSector();

  // Phase 2. Builds the MAT and the DAT of a new volume and writes them
  // (steps 2 and 3); a failed MAT write leaves the DAT unwritten.
  Outcome WriteAllocationTables();

  // Phase 3. Fills the RDT: the random source reseeded for a fresh serial,
  // the clock's time now as Created and Modified, and unless empty volume as
  // its name; returns it, for a caller that fills the name in itself.
  SectorBytes BuildRootDirectory(std::string_view volume = {});
  // Writes the RDT (step 4), built with the template's name first when
  // BuildRootDirectory was not called, then the empty root directory data
  // sector (step 5).
  Outcome WriteRootDirectory();

  // Phase 4. Fills the data sectors (step 6), stopping at the first run
  // that fails.
  Outcome WriteDataSectors();

  // The sectors as built.
  ConstSectorBytes boot_sector() const { return boot_; }
  ConstSectorBytes mat() const { return mat_; }
  std::span<const uint8_t, kDatBytes> dat_table() const { return dat_; }
  ConstSectorBytes rdt() const { return rdt_; }

 private:
  Outcome Write(Step step, uint32_t first, int32_t count,
                std::span<const uint8_t> bytes);

  SectorDevice& device_;
  Services services_;
  ProgressObserver* observer_;
  bool boot_built_ = false;
  bool rdt_built_ = false;
  std::array<uint8_t, kSectorSize> boot_{};
  std::array<uint8_t, kSectorSize> mat_{};
  std::array<uint8_t, kDatBytes> dat_{};
  std::array<uint8_t, kSectorSize> rdt_{};
  std::array<uint8_t, kSectorSize> root_data_{};
};

// A whole new volume with the names given, asking nothing on the way: the
// four phases of Formatter in order, all six steps. Stops at the first
// failed write and returns its outcome.
Outcome FormatVolume(SectorDevice& device, const VolumeNames& names,
                     Services services, ProgressObserver* observer = nullptr);

}  // namespace vq2
