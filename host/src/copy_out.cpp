/*
 * Reads a volume file completely into memory before anything on the host is opened, so a refused
 * or failed read returns early with its own outcome and only a complete set of bytes reaches
 * ReplaceHostFile.
 */
#include "vq2/host/copy_out.h"

#include "vq2/files.h"

namespace vq2::host {

Result<std::filesystem::path> CopyFileOut(Volume& volume, uint32_t address,
                                          const CopyTarget& target,
                                          ProgressObserver* observer,
                                          Sync sync) {
  Result<FileCopy> copy =
      ReadFileForCopy(volume, address, target.file_name, observer);
  if (!copy.ok()) return {copy.outcome};

  constexpr Step kStep = Step::kWriteHostFile;
  if (observer) observer->Begun(kStep);
  std::filesystem::path folder =
      target.folder.empty() ? std::filesystem::path(".") : target.folder;
  // The name comes from the read's result, not from target.file_name, which may be empty.
  std::filesystem::path path = folder / copy.value.host_name;
  if (int error = ReplaceHostFile(path, copy.value.bytes, sync); error != 0) {
    return {Outcome::TransferFailed(kStep, error)};
  }
  if (observer) observer->Done(kStep);
  return {Outcome::Success(), path};
}

}  // namespace vq2::host
