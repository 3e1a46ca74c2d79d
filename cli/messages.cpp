/*
 * Turns failures into the text vq2 prints. An outcome carries a failure kind, a step and a code.
 * DescribeOutcome adds the step's words to a failed transfer and leaves the rest to DescribeCause,
 * which picks between the host's error text, the space figures and a fixed table. Lookup, mount,
 * directory and host file wordings build on these two or on the same tables. The Describe
 * functions only return strings; Fail, NoteUnlocked and OpenOrSay write to the error stream.
 */
#include "messages.h"

#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "mount_table.h"
#include "terminal_names.h"
#include "vq2/layout.h"
#include "vq2/words/volume_text.h"

namespace vq2::cli {
namespace {

// Pairs a step with a phrase that must read well before " failed: ", since DescribeOutcome joins
// the two.
struct StepWords {
  Step step;
  const char* words;
};

// The array's size is deduced from its rows, so a new step needs only a new row. The order of rows
// has no effect as long as each step appears once, because StepName takes the first match.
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
    StepWords{Step::kReadVolume, "reading the volume's sectors"},
    StepWords{Step::kReadHostFile, "reading the host file"},
    StepWords{Step::kWriteFileData, "writing the file data"},
    StepWords{Step::kReadFileData, "reading the file data"},
    StepWords{Step::kWriteHostFile, "writing the host file"},
};

struct FailureWords {
  Failure failure;
  const char* words;
};

// Failure::kTransfer has no row because DescribeCause answers it from the transfer code before it
// searches here. The kNoFreeSpace row serves only outcomes without sizes, and DescribeOutcomeIn
// replaces the kDirectoryFull row with a text that names the directory.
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
    FailureWords{Failure::kNotDeleted,
                 "the sector holds no deleted file or directory"},
    FailureWords{Failure::kOverwritten, "sectors of its run are in use again"},
    FailureWords{Failure::kParentGone,
                 "the directory it was deleted from no longer exists"},
    FailureWords{Failure::kNameTaken,
                 "the directory has a member of that name"},
};

// A step without a row still gives a usable message: its enumerator's number, as in "step 40" for
// a value of 40.
std::string StepName(Step step) {
  for (const auto& entry : kStepWords) {
    if (entry.step == step) return entry.words;
  }
  return "step " + std::to_string(static_cast<int>(step));
}

// The host files whose failed access is told by the host file's name.
struct HostStep {
  Step step;
  HostAccess access;
};

// Only steps listed here blame a host file. For a step added without a row,
// DescribeHostFileOutcome returns nullopt and the message does not name the path.
constexpr std::array kHostSteps = {
    HostStep{Step::kReadHostFile, HostAccess::kRead},
    HostStep{Step::kWriteHostFile, HostAccess::kWrite},
};

std::string SpaceWords(const SpaceShortfall& space) {
  return "not enough free space: " + std::to_string(space.needed) +
         " sectors needed, " + std::to_string(space.free) +
         " free, largest free run " + std::to_string(space.largest_run);
}

// The mount table is read when the message is made, after the lock was refused. A mount that has
// gone by then is therefore reported as another program's use.
std::string InUseWords(const std::filesystem::path& path) {
  std::optional<std::string> point = MountPointOf(path, VolumeMounts());
  if (!point) return "is in use by another program";
  return "is mounted at " + HostQuoted(*point) + " (vq2 umount lets it go)";
}

std::string TransferError(int32_t code) {
  // kTransferRefused is vq2's own code and not a host error number, so it has to be caught before
  // strerror looks the code up.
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
  // The outcome is kept and not returned at once, because NotAVolumeReason needs it to tell how
  // far the mount got. Its reason also wins over a read error, and it is asked even when Mount
  // succeeded. On nullopt the volume is left mounted for the caller to use.
  const Outcome mounted = volume.Mount();
  if (std::optional<std::string> reason =
          words::NotAVolumeReason(volume, mounted)) {
    return reason;
  }
  if (!mounted.ok()) return DescribeOutcome(mounted);
  return std::nullopt;
}

// access must be the access of the attempt that gave opened, since it selects the wording.
// RunMount keeps the two in step when it tries again for reading only.
std::string DescribeOpenProblem(const std::filesystem::path& path,
                                const host::OpenResult& opened,
                                host::ImageAccess access) {
  // Passing an error code keeps is_directory from throwing. If the path cannot be examined, the
  // test is false and the size message is used.
  std::error_code error;
  switch (opened.problem) {
    case host::OpenProblem::kNone:
      break;
    case host::OpenProblem::kLookUpFailed:
      return std::strerror(opened.error);
    case host::OpenProblem::kNotAnImage:
      // A folder's size is the host's business, not a wrong image size.
      if (std::filesystem::is_directory(path, error)) {
        return "is a folder, not an image file";
      }
      // The first piece is made a std::string because two character pointers cannot be added. A
      // 1000-byte regular file gives "not a VQ2 image: it has 1000 bytes, an image has " followed
      // by kImageSize.
      return std::string(opened.device ? "not a VQ2 medium: it has "
                                       : "not a VQ2 image: it has ") +
             std::to_string(opened.size) +
             (opened.device ? " bytes, a medium has "
                            : " bytes, an image has ") +
             std::to_string(kImageSize);
    case host::OpenProblem::kOpenFailed:
      return std::string(access == host::ImageAccess::kWrite
                             ? "cannot be opened for writing: "
                             : "cannot be opened: ") +
             std::strerror(opened.error);
    case host::OpenProblem::kInUse:
      return InUseWords(path);
    case host::OpenProblem::kWriteProtected:
      return WriteProtectedWords(opened.error);
  }
  // Reached for kNone, which breaks out of the switch. The switch has no default, so a compiler
  // can warn when a new OpenProblem lacks a case.
  return {};
}

// The exit status from Fail is dropped here, so a caller that gets false must choose its own. On
// true, image stays open and belongs to the caller.
bool OpenOrSay(Streams streams, host::OpenImage& image, const std::string& path,
               host::ImageAccess access) {
  host::OpenResult opened = image.Open(path, access);
  if (!opened.ok()) {
    Fail(streams, path, DescribeOpenProblem(path, opened, access));
  }
  return opened.ok();
}

std::string WriteProtectedWords(int cause) {
  return std::string("is write-protected (") + std::strerror(cause) +
         "): only commands that read it work";
}

std::string FlushFailedWords(int error) {
  return std::string("flushing the image failed: ") + std::strerror(error);
}

void NoteUnlocked(Streams streams, const std::string& subject,
                  const host::OpenResult& opened) {
  // This is a notice and not a failure: it returns no status, and RunMount carries on after it.
  if (!opened.unlocked) return;
  streams.err
      << "vq2: " << subject
      << ": the file system cannot lock it; going on without the lock\n";
}

// Returning the status lets a command report and leave in one statement, "return Fail(...)".
// Streams holds references, so the copy passed by value still writes to the caller's stream.
int Fail(Streams streams, const std::string& subject,
         const std::string& message) {
  streams.err << "vq2: " << subject << ": " << message << "\n";
  return kExitFailure;
}

int Fail(Streams streams, const std::string& message) {
  streams.err << "vq2: " << message << "\n";
  return kExitFailure;
}

std::string HostQuoted(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown = "'";
  // Bytes from 0x80 are UTF-8 and shown as they are.
  for (char c : path.native()) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for below
    // 0x20 and give a wrong index into kHex. The cast keeps it at 195, so it is copied unchanged.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      // The high four bits give the first digit and the low four the second: 0x1B becomes 1 and B,
      // shown as \x1B.
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown + "'";
}

std::string HostFileProblem(HostAccess access,
                            const std::filesystem::path& path,
                            std::string_view cause) {
  return std::string(access == HostAccess::kRead ? "cannot read "
                                                 : "cannot write ") +
         HostQuoted(path) + ": " + std::string(cause);
}

// The path comes from the caller because the outcome tells only the step and the code. Nullopt
// means the failure is not about that file, and the caller has to word it another way.
std::optional<std::string> DescribeHostFileOutcome(
    const Outcome& outcome, const std::filesystem::path& path) {
  if (outcome.failure != Failure::kTransfer) return std::nullopt;
  for (const HostStep& entry : kHostSteps) {
    if (entry.step == outcome.step) {
      return HostFileProblem(entry.access, path, TransferError(outcome.code));
    }
  }
  return std::nullopt;
}

std::string DescribeOutcome(const Outcome& outcome) {
  // Only a failed transfer names its step. Other failures, such as "the directory is not empty",
  // are complete without one.
  if (outcome.failure == Failure::kTransfer) {
    return StepName(outcome.step) + " failed: " + TransferError(outcome.code);
  }
  return DescribeCause(outcome);
}

std::string DescribeOutcomeIn(const Outcome& outcome,
                              std::string_view directory_path,
                              std::string_view name) {
  if (outcome.failure != Failure::kDirectoryFull) {
    return DescribeOutcome(outcome);
  }
  return Quoted(directory_path) + " is full: no free slot for " + Quoted(name);
}

std::string DescribeCause(const Outcome& outcome) {
  // Must come first: for a transfer the reason is in the code, and the table below would end in a
  // bare "failed".
  if (outcome.failure == Failure::kTransfer) return TransferError(outcome.code);
  // Sizes come with a refusal of the allocator, not with every one.
  if (outcome.failure == Failure::kNoFreeSpace && outcome.space.needed != 0) {
    return SpaceWords(outcome.space);
  }
  for (const auto& entry : kFailureWords) {
    if (entry.failure == outcome.failure) return entry.words;
  }
  // The last resort for a failure that has no row in kFailureWords.
  return "failed";
}

std::string DescribeLookup(const MemberResult& lookup) {
  const Outcome& outcome = lookup.outcome;
  // Here lookup.value.address is used although the lookup failed, so whatever reports kReadMember
  // must have filled it in. Other failures do not touch the value.
  if (outcome.failure == Failure::kTransfer &&
      outcome.step == Step::kReadMember) {
    // DescribeCause and not DescribeOutcome, because the sentence already says what was being read
    // and the step's words would repeat it.
    return "the member at sector " + std::to_string(lookup.value.address) +
           " could not be read: " + DescribeCause(outcome);
  }
  return DescribeOutcome(outcome);
}

}  // namespace vq2::cli
