// Building a whole new image file. The file is written under a temporary name
// beside the target and takes the target's name only when complete, so a
// failure never leaves a half-written image under the final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/services.h"

namespace vq2 {

// Writes the parts of a new image in file order. Each call reports a failure
// with its step and the host error number; after a failure or without
// Finish, the temporary file is removed when the writer goes.
class NewImageWriter {
 public:
  explicit NewImageWriter(std::filesystem::path target);
  ~NewImageWriter();
  NewImageWriter(const NewImageWriter&) = delete;
  NewImageWriter& operator=(const NewImageWriter&) = delete;

  const std::filesystem::path& target() const { return target_; }

  // Creates the temporary file (kCreateImage).
  Outcome Create();
  // Bytes 0..511 (kWriteBootSector).
  Outcome WriteBootSector(ConstSectorBytes boot);
  // Bytes 512..1023 (kWriteMat) and 1024..4095 (kWriteDat).
  Outcome WriteAllocationTables(ConstSectorBytes mat,
                                std::span<const uint8_t, kDatBytes> dat_table);
  // Bytes 4096..4607 (kWriteRdt) and 4608..5119 (kWriteRootData).
  Outcome WriteRootDirectory(ConstSectorBytes rdt, ConstSectorBytes root_data);
  // 0xF6 in every byte from 5120 to the end (kWriteDataSectors).
  Outcome WriteDataSectors();
  // Flushes, closes and renames the file onto the target, replacing any file
  // of that name (kFinishImage).
  Outcome Finish();

 private:
  Outcome WriteAt(Step step, std::size_t offset, std::span<const uint8_t> data);
  void Abandon();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

// The names a new volume is given; empty means the template's name.
struct NewVolumeNames {
  std::string_view operation_system;  // at most 16 bytes
  std::string_view volume;            // at most 64 bytes
};

// Builds a complete new image at target from the templates: boot sector with
// the operating-system name, MAT, DAT, RDT with a fresh serial, the clock's
// time and the volume name, an empty root directory and 0xF6 in sectors 10
// to 2879.
Outcome BuildNewImage(const std::filesystem::path& target,
                      const NewVolumeNames& names, Services services,
                      ProgressObserver* observer = nullptr);

}  // namespace vq2
