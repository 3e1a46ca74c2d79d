// A sector device for the mount tests that fails the transfers a control
// file names, so that a test can turn faults on and off under a running
// mount: each line "read FIRST LAST" or "write FIRST LAST" fails with EIO
// every read or write touching sectors FIRST to LAST. The file is read
// again for every transfer; a missing or empty file fails nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "vq2/sector_device.h"

namespace vq2::test {

class ControlledFaults final : public SectorDevice {
 public:
  ControlledFaults(SectorDevice& inner, std::filesystem::path control)
      : inner_(inner), control_(std::move(control)) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;

 private:
  bool Fails(const char* kind, uint32_t first, int32_t count) const;

  SectorDevice& inner_;
  std::filesystem::path control_;
};

}  // namespace vq2::test
