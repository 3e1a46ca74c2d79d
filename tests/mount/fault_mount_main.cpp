// vq2 for the FUSE tests, with the mount's transfers going
// through a FailingDevice when VQ2_TEST_FAULTS names a control file, so that
// a test can turn faults on and off under a running mount: each line
// "read FIRST LAST" or "write FIRST LAST" fails with EIO every read or write
// touching sectors FIRST to LAST. The file is read again for every
// transfer; a missing or empty file fails nothing. Built only with the
// tests; the vq2 program has no such hook.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "run.h"
#include "test_support.h"
#include "vq2/services.h"

namespace {

bool NamedInControlFile(const std::filesystem::path& control,
                        const vq2::test::Transfer& transfer) {
  const char* kind =
      transfer.kind == vq2::test::Transfer::kRead ? "read" : "write";
  uint64_t last =
      uint64_t{transfer.first} + (transfer.count > 0 ? transfer.count - 1 : 0);
  std::ifstream lines(control);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what;
    uint64_t from = 0;
    uint64_t to = 0;
    if (!(words >> what >> from >> to) || what != kind) continue;
    if (transfer.first <= to && from <= last) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* control = std::getenv("VQ2_TEST_FAULTS");
  vq2::cli::MountDeviceHook hook =
      [control](
          vq2::SectorDevice& image) -> std::unique_ptr<vq2::SectorDevice> {
    if (control == nullptr) return nullptr;
    std::filesystem::path path(control);
    return std::make_unique<vq2::test::FailingDevice>(
        image, [path](const vq2::test::Transfer& transfer) {
          return NamedInControlFile(path, transfer);
        });
  };
  return vq2::cli::Run(
      argc, argv,
      {{std::cin, std::cout, std::cerr}, vq2::SystemServices(), hook});
}
