#include "support.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <utility>

#include "vq2/layout.h"
#include "vq2/text.h"

namespace vq2::cli {
namespace {

struct StepWords {
  Step step;
  const char* words;
};

constexpr std::array kStepWords = {
    StepWords{Step::kReadBootSector, "reading the boot sector"},
    StepWords{Step::kReadMat, "reading the MAT sector"},
    StepWords{Step::kReadDat, "reading the DAT sectors"},
    StepWords{Step::kReadRdt, "reading the RDT sector"},
    StepWords{Step::kWriteDat, "writing the DAT sectors"},
    StepWords{Step::kWriteMat, "writing the MAT sector"},
    StepWords{Step::kCreateImage, "creating the image file"},
    StepWords{Step::kWriteBootSector, "writing the boot sector"},
    StepWords{Step::kWriteRdt, "writing the RDT sector"},
    StepWords{Step::kWriteRootData, "writing the root directory data"},
    StepWords{Step::kWriteDataSectors, "writing the data sectors"},
    StepWords{Step::kFinishImage, "finishing the image file"},
    StepWords{Step::kReadDescriptor, "reading the directory descriptor"},
    StepWords{Step::kReadDirectoryData, "reading the directory data"},
    StepWords{Step::kWriteDdt, "writing the directory descriptor"},
    StepWords{Step::kWriteDirectoryData, "writing the new directory's data"},
    StepWords{Step::kReadParentDescriptor,
              "reading the parent directory descriptor"},
    StepWords{Step::kWriteParentDescriptor,
              "writing the parent directory descriptor"},
    StepWords{Step::kReadParentData, "reading the parent directory data"},
    StepWords{Step::kWriteParentData, "writing the parent directory data"},
    StepWords{Step::kReadFdt, "reading the file descriptor"},
    StepWords{Step::kWriteFdt, "writing the file descriptor"},
    StepWords{Step::kReadNextFdt, "reading a continuation file descriptor"},
    StepWords{Step::kReadHostFile, "reading the host file"},
    StepWords{Step::kWriteFileData, "writing the file data"},
    StepWords{Step::kReadFileData, "reading the file data"},
    StepWords{Step::kWriteHostFile, "writing the host file"},
};

struct FailureWords {
  Failure failure;
  const char* words;
};

constexpr std::array kFailureWords = {
    FailureWords{Failure::kNoFreeSpace, "not enough free space on the volume"},
    FailureWords{Failure::kNoFreeRun, "not enough consecutive free sectors"},
    FailureWords{Failure::kDamaged,
                 "the volume is damaged: a value on it points outside it"},
    FailureWords{Failure::kDirectoryFull,
                 "the directory is full: its first data sector lists 128 "
                 "members"},
    FailureWords{Failure::kNotFound, "not found"},
    FailureWords{Failure::kNotADirectory, "not a directory"},
    FailureWords{Failure::kNotEmpty, "the directory is not empty"},
    FailureWords{Failure::kCurrentDirectory,
                 "the current directory cannot be removed"},
    FailureWords{Failure::kBadParent,
                 "the parent it records is not a directory"},
    FailureWords{Failure::kWrongSerial,
                 "the parent it records has another serial number"},
    FailureWords{Failure::kEntryMissing,
                 "the parent directory holds no entry for it"},
    FailureWords{Failure::kNotAFile, "not a file"},
    FailureWords{Failure::kHostFileChanged,
                 "the host file's length changed before it was copied"},
    FailureWords{Failure::kUnsafeName,
                 "the name cannot be used as a host file name"},
    FailureWords{Failure::kSizeMismatch,
                 "the file's data sectors do not hold its recorded size"},
    FailureWords{Failure::kStartupExists,
                 "a startup file is configured already: delete it first"},
    FailureWords{Failure::kNoStartupFile, "no startup file is configured"},
};

std::string StepName(Step step) {
  for (const auto& entry : kStepWords) {
    if (entry.step == step) return entry.words;
  }
  return "step " + std::to_string(static_cast<int>(step));
}

std::string TransferError(int32_t code) {
  if (code == kTransferRefused) {
    return "refused: the sector address or count lies outside the image";
  }
  return std::strerror(code);
}

}  // namespace

int Fail(Streams streams, const std::string& subject,
         const std::string& message) {
  streams.err << "vq2: " << subject << ": " << message << "\n";
  return kExitFailure;
}

std::string DescribeOutcome(const Outcome& outcome) {
  if (outcome.failure == Failure::kTransfer) {
    return StepName(outcome.step) + " failed: " + TransferError(outcome.code);
  }
  for (const auto& entry : kFailureWords) {
    if (entry.failure == outcome.failure) return entry.words;
  }
  return "failed";
}

std::optional<std::string> VolumeText(std::string_view utf8) {
  std::optional<std::string> latin1 = Utf8ToLatin1(utf8);
  if (!latin1) return std::nullopt;
  return std::string(TrimBlanks(*latin1));
}

bool OnlyReads(std::string_view command, std::string_view sub) {
  struct Reader {
    std::string_view command;
    std::string_view sub;  // empty: any
  };
  static constexpr Reader kReaders[] = {
      {"info", ""}, {"ls", ""}, {"find", ""}, {"get", ""}, {"startup", "info"}};
  for (const Reader& reader : kReaders) {
    if (reader.command == command &&
        (reader.sub.empty() || reader.sub == sub)) {
      return true;
    }
  }
  return false;
}

bool ImageSession::SectorCache::Cacheable(uint32_t first, int32_t count,
                                          std::size_t size) {
  return count >= 1 && count <= kMaxCachedRun && first <= kLastSector &&
         static_cast<uint32_t>(count) <= kVolumeSectors - first &&
         size >= static_cast<std::size_t>(count) * kSectorSize;
}

void ImageSession::SectorCache::Forget(uint32_t first, int32_t count) {
  for (int32_t k = 0; k < count && first + k <= kLastSector; ++k) {
    sectors_.erase(first + k);
  }
}

void ImageSession::SectorCache::Clear() { sectors_.clear(); }

int32_t ImageSession::SectorCache::Read(uint32_t first, int32_t count,
                                        std::span<uint8_t> buffer) {
  if (!Cacheable(first, count, buffer.size())) {
    return device_.Read(first, count, buffer);
  }
  bool all_kept = true;
  for (int32_t k = 0; k < count && all_kept; ++k) {
    all_kept = sectors_.contains(first + k);
  }
  if (!all_kept) {
    if (int32_t result = device_.Read(first, count, buffer);
        result != kTransferOk) {
      return result;
    }
    for (int32_t k = 0; k < count; ++k) {
      std::copy_n(buffer.begin() + k * kSectorSize, kSectorSize,
                  sectors_[first + k].begin());
    }
    return kTransferOk;
  }
  for (int32_t k = 0; k < count; ++k) {
    const Sector& kept = sectors_.at(first + k);
    std::copy(kept.begin(), kept.end(), buffer.begin() + k * kSectorSize);
  }
  return kTransferOk;
}

int32_t ImageSession::SectorCache::Write(uint32_t first, int32_t count,
                                         std::span<const uint8_t> buffer) {
  int32_t result = device_.Write(first, count, buffer);
  if (result != kTransferOk || !Cacheable(first, count, buffer.size())) {
    // What the image holds there now is known only to the image.
    if (count > 0) Forget(first, count);
    return result;
  }
  for (int32_t k = 0; k < count; ++k) {
    std::copy_n(buffer.begin() + k * kSectorSize, kSectorSize,
                sectors_[first + k].begin());
  }
  return result;
}

ImageSession::ImageSession(ImageAccess access, bool sync)
    : access_(access), sync_(sync) {}

Volume* ImageSession::Mount(const std::filesystem::path& path,
                            Services services, Streams streams) {
  const std::string subject = path.string();
  if (image_.is_open() && image_.path() != path) {
    Finish(streams);
    volume_.reset();
    image_.Close();
  }
  if (!image_.is_open()) {
    volume_.reset();
    cache_.Clear();
    OpenResult opened = image_.Open(path, access_);
    switch (opened.problem) {
      case OpenProblem::kNone:
        break;
      case OpenProblem::kLookUpFailed:
        Fail(streams, subject, std::strerror(opened.error));
        return nullptr;
      case OpenProblem::kNotAnImage:
        Fail(streams, subject,
             "not a VQ2 image: it has " + std::to_string(opened.size) +
                 " bytes, an image has " + std::to_string(kImageSize));
        return nullptr;
      case OpenProblem::kOpenFailed:
        Fail(streams, subject,
             std::string(access_ == ImageAccess::kWrite
                             ? "cannot be opened for writing: "
                             : "cannot be opened: ") +
                 std::strerror(opened.error));
        return nullptr;
      case OpenProblem::kInUse:
        Fail(streams, subject, "is in use by another program");
        return nullptr;
    }
  }
  if (volume_ && !stale_) return &*volume_;
  // A fresh volume, as a new run of the program would have: nothing of a
  // stale one is kept.
  if (stale_) cache_.Clear();
  volume_.emplace(cache_, kKivoProfile, services);
  stale_ = false;
  if (Outcome mounted = volume_->Mount(); !mounted.ok()) {
    volume_.reset();
    Fail(streams, subject, DescribeOutcome(mounted));
    return nullptr;
  }
  return &*volume_;
}

bool ImageSession::Finish(Streams streams) {
  if (!sync_ || !image_.is_open() || image_.access() != ImageAccess::kWrite) {
    return true;
  }
  if (int error = image_.Sync(); error != 0) {
    Fail(streams, image_.path().string(),
         std::string("flushing the image failed: ") + std::strerror(error));
    return false;
  }
  return true;
}

host::Sync HostSync(Streams streams) {
  return streams.session ? streams.session->host_sync() : host::Sync::kNone;
}

MountedImage::MountedImage(std::filesystem::path path, Services services)
    : path_(std::move(path)), services_(services) {}

bool MountedImage::Mount(Streams streams) {
  ImageSession* session = streams.session;
  if (!session) {
    own_session_.emplace(ImageAccess::kWrite, false);
    session = &*own_session_;
  }
  host_sync_ = session->host_sync();
  volume_ = session->Mount(path_, services_, streams);
  return volume_ != nullptr;
}

}  // namespace vq2::cli
