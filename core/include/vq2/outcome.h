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
};

enum class Failure : uint8_t {
  kNone,
  kTransfer,     // a sector transfer or host file access failed; see code
  kNoFreeSpace,  // fewer free sectors than the object needs
  kNoFreeRun,    // no run of consecutive free sectors long enough
  kDamaged,      // a value read from the volume points outside it
};

struct Outcome {
  Failure failure = Failure::kNone;
  Step step = Step::kNone;
  // For kTransfer: the transfer's result (-1 refused before any access, or
  // a positive host error number).
  int32_t code = 0;

  bool ok() const { return failure == Failure::kNone; }
  static Outcome Success() { return {}; }
  static Outcome TransferFailed(Step step, int32_t code) {
    return {Failure::kTransfer, step, code};
  }
  static Outcome Refused(Failure failure, Step step = Step::kNone) {
    return {failure, step, 0};
  }
  friend bool operator==(const Outcome&, const Outcome&) = default;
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
};

}  // namespace vq2
