#include "messages.h"

#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "vq2/layout.h"
#include "vq2/words/volume_text.h"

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
    StepWords{Step::kReadMember, "reading a member's descriptor"},
    StepWords{Step::kReadTree, "reading the directory tree"},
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
    FailureWords{Failure::kMovesIntoItself,
                 "a directory cannot move into itself or below itself"},
    FailureWords{Failure::kNotClean,
                 "the volume does not hold together; run 'vq2 check' on it "
                 "first"},
    FailureWords{Failure::kHasContinuation,
                 "an object on it has a continuation descriptor, which "
                 "defrag does not move"},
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

// Each structure is tested as soon as the mount got past its read, so that
// a file of zeros is called what it is rather than failing at a read whose
// address it gave.
std::optional<std::string> MountProblem(Volume& volume) {
  const Outcome mounted = volume.Mount();
  if (std::optional<std::string> reason =
          words::NotAVolumeReason(volume, mounted)) {
    return reason;
  }
  if (!mounted.ok()) return DescribeOutcome(mounted);
  return std::nullopt;
}

std::string DescribeOpenProblem(const OpenResult& opened, ImageAccess access) {
  switch (opened.problem) {
    case OpenProblem::kNone:
      break;
    case OpenProblem::kLookUpFailed:
      return std::strerror(opened.error);
    case OpenProblem::kNotAnImage:
      return "not a VQ2 image: it has " + std::to_string(opened.size) +
             " bytes, an image has " + std::to_string(kImageSize);
    case OpenProblem::kOpenFailed:
      return std::string(access == ImageAccess::kWrite
                             ? "cannot be opened for writing: "
                             : "cannot be opened: ") +
             std::strerror(opened.error);
    case OpenProblem::kInUse:
      return "is in use by another program";
  }
  return {};
}

int Fail(Streams streams, const std::string& subject,
         const std::string& message) {
  streams.err << "vq2: " << subject << ": " << message << "\n";
  return kExitFailure;
}

std::string DescribeOutcome(const Outcome& outcome) {
  if (outcome.failure == Failure::kTransfer) {
    return StepName(outcome.step) + " failed: " + TransferError(outcome.code);
  }
  return DescribeCause(outcome);
}

std::string DescribeCause(const Outcome& outcome) {
  if (outcome.failure == Failure::kTransfer) return TransferError(outcome.code);
  for (const auto& entry : kFailureWords) {
    if (entry.failure == outcome.failure) return entry.words;
  }
  return "failed";
}

std::string DescribeLookup(const MemberResult& lookup) {
  const Outcome& outcome = lookup.outcome;
  if (outcome.failure == Failure::kTransfer &&
      outcome.step == Step::kReadMember) {
    return "the member at sector " + std::to_string(lookup.value.address) +
           " could not be read: " + DescribeCause(outcome);
  }
  return DescribeOutcome(outcome);
}

}  // namespace vq2::cli
