/*
 * Copies a file out of the volume in two stages, first its bytes into memory, then those bytes
 * into a host file that is replaced as a whole.
 */
#include "vq2/host/copy_out.h"

#include "vq2/files.h"

namespace vq2::host {

Result<std::filesystem::path> WriteFileCopy(const FileCopy& copy,
                                            const std::filesystem::path& folder,
                                            ProgressObserver* observer,
                                            Sync sync) {
  constexpr Step kStep = Step::kWriteHostFile;
  if (observer) observer->Begun(kStep);
  // An empty folder means the current directory, so host_name A.TXT gives ./A.TXT.
  std::filesystem::path path =
      (folder.empty() ? std::filesystem::path(".") : folder) / copy.host_name;
  if (int error = ReplaceHostFile(path, copy.bytes, sync); error != 0) {
    // The observer has then seen Begun without Done for this step.
    return {Outcome::TransferFailed(kStep, error)};
  }
  if (observer) observer->Done(kStep);
  return {Outcome::Success(), path};
}

Result<std::filesystem::path> CopyFileOut(Volume& volume, uint32_t address,
                                          const CopyTarget& target,
                                          ProgressObserver* observer,
                                          Sync sync) {
  Result<FileCopy> copy =
      ReadFileForCopy(volume, address, target.file_name, observer);
  // A failed read keeps its own outcome, and kWriteHostFile is never begun.
  if (!copy.ok()) return {copy.outcome};
  return WriteFileCopy(copy.value, target.folder, observer, sync);
}

}  // namespace vq2::host
