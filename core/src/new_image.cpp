/*
 * Builds an empty volume image in memory and writes it to a temporary file beside the target,
 * which takes the target's name only at the end. BuildNewImage prepares the sectors, then runs the
 * writer's steps in order and stops at the first failure. Create must come first, because the
 * other steps need the descriptor it opens. Until the rename succeeds, an existing target keeps
 * its content.
 */
#include "vq2/new_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "vq2/templates.h"

namespace vq2 {
namespace {

constexpr std::size_t kMatOffset = kNewMatAddress * kSectorSize;
constexpr std::size_t kDatOffset = kNewDatAddress * kSectorSize;
constexpr std::size_t kRdtOffset = kNewRdtAddress * kSectorSize;
constexpr std::size_t kRootDataOffset = kNewRootDataAddress * kSectorSize;
constexpr std::size_t kDataOffset = kFirstDataSector * kSectorSize;

}  // namespace

NewImageWriter::NewImageWriter(std::filesystem::path target)
    : target_(std::move(target)) {}

// Covers early returns: an unfinished temporary file is deleted, while after a successful Finish
// there is nothing left to do.
NewImageWriter::~NewImageWriter() { Abandon(); }

// Resets both members, so repeated calls do nothing more.
void NewImageWriter::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Outcome NewImageWriter::Create() {
  Abandon();
  // A unique name in the target's folder, so that the final rename stays on
  // one file system and never crosses another writer's file.
  std::filesystem::path folder = target_.parent_path();
  // For a target of disks/new.img the pattern is disks/.new.img.XXXXXX; a bare new.img uses the
  // folder ".".
  std::string pattern =
      (folder.empty() ? std::filesystem::path(".") : folder) /
      ("." + target_.filename().string() + ".XXXXXX");
  // mkstemp writes the chosen name over the X characters, so it needs a writable, zero-terminated
  // buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) return Outcome::TransferFailed(Step::kCreateImage, errno);
  temporary_ = name.data();
  // mkstemp makes the file private; an image is an ordinary document.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  return Outcome::Success();
}

Outcome NewImageWriter::WriteAt(Step step, std::size_t offset,
                                std::span<const uint8_t> data) {
  // Also reached after a failed write, since Abandon has reset the descriptor.
  if (fd_ < 0) return Outcome::TransferFailed(step, EBADF);
  std::size_t done = 0;
  // pwrite may accept only part of the data. If 512 of 1024 bytes were written, the next call
  // starts 512 bytes further on in both the buffer and the file.
  while (done < data.size()) {
    ssize_t written = ::pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and unlink in Abandon may overwrite errno.
      int error = errno;
      Abandon();
      return Outcome::TransferFailed(step, error);
    }
    done += static_cast<std::size_t>(written);
  }
  return Outcome::Success();
}

Outcome NewImageWriter::WriteBootSector(ConstSectorBytes boot) {
  return WriteAt(Step::kWriteBootSector, 0, boot);
}

Outcome NewImageWriter::WriteAllocationTables(
    ConstSectorBytes mat_sector, std::span<const uint8_t, kDatBytes> dat_table) {
  // A failure here carries the kWriteMat step, although BuildNewImage announces both tables to the
  // observer as kWriteDat.
  if (Outcome o = WriteAt(Step::kWriteMat, kMatOffset, mat_sector); !o.ok()) {
    return o;
  }
  return WriteAt(Step::kWriteDat, kDatOffset, dat_table);
}

Outcome NewImageWriter::WriteRootDirectory(ConstSectorBytes rdt,
                                           ConstSectorBytes root_data) {
  if (Outcome o = WriteAt(Step::kWriteRdt, kRdtOffset, rdt); !o.ok()) return o;
  return WriteAt(Step::kWriteRootData, kRootDataOffset, root_data);
}

Outcome NewImageWriter::WriteDataSectors() {
  // Runs from the first data sector to the end of the image, so this write brings the file to its
  // full size.
  std::vector<uint8_t> fill(kImageSize - kDataOffset, kNewDataFill);
  return WriteAt(Step::kWriteDataSectors, kDataOffset, fill);
}

Outcome NewImageWriter::Finish() {
  if (fd_ < 0) return Outcome::TransferFailed(Step::kFinishImage, EBADF);
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    int error = errno;
    fd_ = -1;
    Abandon();
    return Outcome::TransferFailed(Step::kFinishImage, error);
  }
  fd_ = -1;
  // The rename replaces an existing target in one step, so whoever opens that name gets either the
  // old image or the complete new one.
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    int error = errno;
    Abandon();
    return Outcome::TransferFailed(Step::kFinishImage, error);
  }
  // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
  // that path.
  temporary_.clear();
  return Outcome::Success();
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
  // An empty name leaves the one that BuildBootSector put in the sector.
  if (!names.operation_system.empty()) {
    SetOperationSystemName(boot, names.operation_system);
  }
  BuildMatSector(mat_sector);
  BuildDatTable(dat_table);
  BuildRdtSector(rdt, services);
  if (!names.volume.empty()) SetDescriptorName(rdt, names.volume);
  ClearSectorBuffer(root_data);

  NewImageWriter writer(target);
  // The parts in file order; each is one step for the observer.
  const std::pair<Step, std::function<Outcome()>> parts[] = {
      {Step::kCreateImage, [&] { return writer.Create(); }},
      {Step::kWriteBootSector, [&] { return writer.WriteBootSector(boot); }},
      {Step::kWriteDat,
       [&] { return writer.WriteAllocationTables(mat_sector, dat_table); }},
      {Step::kWriteRdt,
       [&] { return writer.WriteRootDirectory(rdt, root_data); }},
      {Step::kWriteDataSectors, [&] { return writer.WriteDataSectors(); }},
      {Step::kFinishImage, [&] { return writer.Finish(); }},
  };
  // A failed step is begun but never reported done, and the writer's destructor then removes the
  // partial file.
  for (const auto& [step, write] : parts) {
    if (observer) observer->Begun(step);
    if (Outcome outcome = write(); !outcome.ok()) return outcome;
    if (observer) observer->Done(step);
  }
  return Outcome::Success();
}

}  // namespace vq2
