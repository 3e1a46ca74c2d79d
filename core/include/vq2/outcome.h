// The small vocabulary in which core operations report: the step a transfer
// belongs to, progress events, and an outcome that is success or a refusal or
// failure naming its step. Front ends turn these into words.
#pragma once

#include <cstdint>

namespace vq2 {

// Every step an operation reports, in no particular order.
enum class Step : uint8_t {
  kNone,
  // Mount.
  kReadBootSector,
  kReadMat,
  kReadDat,
  kReadRdt,
  // Allocation.
  kWriteDat,
  kWriteMat,
  // Building a new volume.
  kCreateImage,
  kWriteBootSector,
  kWriteRdt,
  kWriteRootData,
  kWriteDataSectors,
  kFinishImage,
  // Directories.
  kReadDescriptor,         // a directory's own descriptor
  kReadDirectoryData,      // a directory's data sector
  kWriteDdt,               // a new or removed directory's descriptor
  kWriteDirectoryData,     // a new directory's empty data sectors
  kReadParentDescriptor,   // the descriptor of the directory that holds it
  kWriteParentDescriptor,  // its renewed last-change stamp
  kReadParentData,         // its first data sector, or the one with the slot
  kWriteParentData,        // the slot written
  // Files.
  kReadFdt,
  kWriteFdt,
  kReadHostFile,   // opening and reading the host file being recorded
  kWriteFileData,  // the data sectors of a file being recorded
  kReadFileData,   // the data sectors of a file being copied out
  kWriteHostFile,  // creating and writing the copy on the host
  kReadNextFdt,    // a continuation FDT of a file being freed
  // Searches and the checks made before anything is written.
  kReadMember,  // a member's descriptor, read as a search meets its slot
  kReadTree,    // the directories reachable from the root, walked whole
  kReadVolume,  // every sector of the volume, read for a comparison
};

enum class Failure : uint8_t {
  kNone,
  kTransfer,          // a sector transfer or host file access failed; see code
  kNoFreeSpace,       // fewer free sectors than the object needs
  kNoFreeRun,         // no run of consecutive free sectors long enough
  kDamaged,           // a value read from the volume points outside it
  kDirectoryFull,     // the parent's first data sector has no free slot
  kNotFound,          // no member of that name or pattern
  kNotADirectory,     // the member is not a sub-directory
  kNotAFile,          // the sector fails the file descriptor test
  kNotEmpty,          // the directory still has members
  kCurrentDirectory,  // the directory is the current directory
  kBadParent,         // the recorded parent is not a directory descriptor
  kWrongSerial,       // the recorded parent's serial differs
  kEntryMissing,      // the parent holds no slot for the member
  kHostFileChanged,   // the host file's length changed since it was loaded
  kUnsafeName,        // a name from the volume is not a plain host file name
  kSizeMismatch,      // the copy's length differs from the recorded size
  kStartupExists,     // a startup file is configured already
  kNoStartupFile,     // no startup file is configured
  kMovesIntoItself,   // a directory would move into itself or below it
  kNotClean,          // the volume does not hold together (vq2 check)
  kHasContinuation,   // an object has a continuation descriptor
  kNotDeleted,        // the sector holds no deleted descriptor
  kOverwritten,       // sectors of a deleted object are in use again
  kParentGone,        // a deleted object's former parent no longer exists
  kNameTaken,         // the target directory has a member of that name
};

// For a refusal for want of space: how many sectors the object needed, how
// many the MAT counts free, and the longest run of them in the DAT.
struct SpaceShortfall {
  uint32_t needed = 0;
  uint32_t free = 0;
  uint32_t largest_run = 0;
  friend bool operator==(const SpaceShortfall&,
                         const SpaceShortfall&) = default;
};

struct Outcome {
  Failure failure = Failure::kNone;
  Step step = Step::kNone;
  // For kTransfer: the transfer's result (-1 refused before any access, or
  // a positive host error number).
  int32_t code = 0;
  // For kNoFreeSpace and kNoFreeRun where the allocator refused: the sizes
  // that refused it, for a front end to tell.
  SpaceShortfall space{};

  bool ok() const { return failure == Failure::kNone; }
  static Outcome Success() { return {}; }
  static Outcome TransferFailed(Step step, int32_t code) {
    return {Failure::kTransfer, step, code};
  }
  static Outcome Refused(Failure failure, Step step = Step::kNone) {
    return {failure, step, 0};
  }
  static Outcome NoSpace(Failure failure, SpaceShortfall space) {
    return {failure, Step::kNone, 0, space};
  }
  // What happened: the failure, its step and code. The sizes of a space
  // refusal describe it further and are not compared.
  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.failure == b.failure && a.step == b.step && a.code == b.code;
  }
};

// An outcome with the value a successful operation produced.
template <typename T>
struct Result {
  Outcome outcome;
  T value{};
  bool ok() const { return outcome.ok(); }
};

// Told when an operation begins and finishes each step; a step that fails is
// begun but never done.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void Begun(Step /*step*/) {}
  virtual void Done(Step /*step*/) {}
  // Told after each transfer of a file's data (step kWriteFileData or
  // kReadFileData): done of the total sectors the step moves have moved.
  // Between Begun and Done of that step; never for a step without sectors.
  virtual void Moved(Step /*step*/, uint32_t /*done*/, uint32_t /*total*/) {}
};

}  // namespace vq2
