/*
 * Puts the outcomes of volume and host operations into the words vq2 prints, and keeps one image
 * open, cached and mounted for the commands that use it. A command gets its volume through
 * MountedImage::Mount, which borrows the session in its streams or makes its own. The session
 * opens the image, builds a Volume over its sector cache and has MountProblem mount and check it;
 * from then on the volume's transfers pass through that cache to the device. Failures are worded
 * from two tables, and Fail prints them and gives the exit status.
 */
#include "support.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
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

// Each phrase must read well before " failed: ", which DescribeOutcome appends: "reading the MAT
// sector failed: ...". The array's length is deduced, so a new row needs no count changed.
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

// These stand as whole messages, without the step. Failure::kTransfer has no row because its words
// come from the transfer's code.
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
  // A step without a row is still told apart by its number.
  return "step " + std::to_string(static_cast<int>(step));
}

std::string TransferError(int32_t code) {
  // Tested first, because strerror below takes what remains as an errno value.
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
  // The read a structure depends on, and the structure whose signature to test after it; nullopt
  // where no signature is tested.
  struct MountCheck {
    Step read;
    std::optional<FixedStructure> structure;
  };
  // The rows have to stay in the order in which Mount reads, as the loop below takes all rows
  // before the failed one as read.
  static constexpr MountCheck kChecks[] = {
      {Step::kReadBootSector, FixedStructure::kBootSector},
      {Step::kReadMat, FixedStructure::kMat},
      {Step::kReadDat, std::nullopt},
      {Step::kReadRdt, FixedStructure::kRdt},
  };
  // A failed mount is not reported yet: a missing signature in something already read explains
  // more, and it wins.
  const Outcome mounted = volume.Mount();
  const VolumeState& state = volume.state();
  for (const MountCheck& check : kChecks) {
    // If the RDT read failed, for example, the boot sector and the MAT have been tested by now and
    // the RDT is left alone, since its contents never arrived.
    if (!mounted.ok() && mounted.step == check.read) break;
    if (!check.structure || HasItsSignature(volume, *check.structure)) {
      continue;
    }
    switch (*check.structure) {
      case FixedStructure::kBootSector:
        return "not a VQ2 volume: the boot sector has no 55 AA signature";
      case FixedStructure::kMat:
        return "not a VQ2 volume: no MAT at sector " +
               std::to_string(state.mat_address);
      case FixedStructure::kRdt:
        return "not a VQ2 volume: the root directory at sector " +
               std::to_string(state.rdt_address) + " has no RDT signature";
    }
  }
  // Every structure that was read has its signature, so the mount's own failure is the best
  // explanation left.
  if (!mounted.ok()) return DescribeOutcome(mounted);
  return std::nullopt;
}

// The text leaves out the image's name, which Mount passes to Fail as the subject. It is empty for
// kNone, so call this only after opened.ok() was false.
std::string DescribeOpenProblem(const host::OpenResult& opened,
                                host::ImageAccess access) {
  switch (opened.problem) {
    case host::OpenProblem::kNone:
      break;
    case host::OpenProblem::kLookUpFailed:
      return std::strerror(opened.error);
    case host::OpenProblem::kNotAnImage:
      return "not a VQ2 image: it has " + std::to_string(opened.size) +
             " bytes, an image has " + std::to_string(kImageSize);
    case host::OpenProblem::kOpenFailed:
      return std::string(access == host::ImageAccess::kWrite
                             ? "cannot be opened for writing: "
                             : "cannot be opened: ") +
             std::strerror(opened.error);
    case host::OpenProblem::kInUse:
      return "is in use by another program";
  }
  return {};
}

// A warning only: it goes to the error stream and changes no exit status. It prints nothing unless
// the open went on without a lock.
void NoteUnlocked(Streams streams, const std::string& subject,
                  const host::OpenResult& opened) {
  if (!opened.unlocked) return;
  streams.err
      << "vq2: " << subject
      << ": the file system cannot lock it; going on without the lock\n";
}

// Returns the failure status so that a command can end with "return Fail(...)". Both texts are
// written as given, so bytes of a volume's name should go through Shown or Quoted first.
int Fail(Streams streams, const std::string& subject,
         const std::string& message) {
  streams.err << "vq2: " << subject << ": " << message << "\n";
  return kExitFailure;
}

// Only a failed transfer names its step, as in "writing the boot sector failed: " and the system's
// words; for other failures the step is dropped.
std::string DescribeOutcome(const Outcome& outcome) {
  if (outcome.failure == Failure::kTransfer) {
    return StepName(outcome.step) + " failed: " + TransferError(outcome.code);
  }
  return DescribeCause(outcome);
}

// The reason without the step, for callers such as DescribeLookup that say themselves what was
// being read.
std::string DescribeCause(const Outcome& outcome) {
  if (outcome.failure == Failure::kTransfer) return TransferError(outcome.code);
  for (const auto& entry : kFailureWords) {
    if (entry.failure == outcome.failure) return entry.words;
  }
  // Reached by any failure without a row above.
  return "failed";
}

// Relies on lookup.value.address being set even though the lookup failed: it is the sector of the
// member that could not be read.
std::string DescribeLookup(const MemberResult& lookup) {
  const Outcome& outcome = lookup.outcome;
  if (outcome.failure == Failure::kTransfer &&
      outcome.step == Step::kReadMember) {
    return "the member at sector " + std::to_string(lookup.value.address) +
           " could not be read: " + DescribeCause(outcome);
  }
  return DescribeOutcome(outcome);
}

// Makes volume bytes printable as UTF-8 without letting control characters reach a terminal. Byte
// 0x1B becomes the four characters \x1B, while 0xE9 becomes the two UTF-8 bytes of é.
std::string Shown(std::string_view latin1) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : latin1) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // in the test below.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else if (c == '\\') {
      // Doubled so that a backslash in a name cannot be taken for the start of an escape.
      shown += "\\\\";
    } else {
      shown += Latin1ToUtf8(std::string_view(&c, 1));
    }
  }
  return shown;
}

std::string Quoted(std::string_view latin1) {
  return "'" + Shown(latin1) + "'";
}

// Reads "@" and decimal digits as a sector address: "@123" gives 123. A lone "@" or any other
// character, as in "@12a", gives nullopt. A number too large for 32 bits is still an address,
// returned as the largest uint32_t.
std::optional<uint32_t> MemberAddress(std::string_view name) {
  if (name.size() < 2 || name.front() != '@') return std::nullopt;
  uint64_t address = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past the volume it can be no member; kept from overflowing.
    address = std::min<uint64_t>(address * 10 + static_cast<uint64_t>(c - '0'),
                                 uint64_t{1} << 32);
  }
  // The cap of 2^32 is one more than uint32_t holds, so "@4294967296" and everything above it end
  // here rather than wrapping to a low sector.
  if (address > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(address);
}

// Nullopt means that the text has no Latin-1 form. Whether the result is a valid name is left to
// the caller, as StartupName does with CheckMemberName. The result is a copy because latin1 ends
// with this call.
std::optional<std::string> VolumeText(std::string_view utf8) {
  std::optional<std::string> latin1 = Utf8ToLatin1(utf8);
  if (!latin1) return std::nullopt;
  return std::string(TrimBlanks(*latin1));
}

// A command not listed counts as one that writes. "startup" is listed with "info" alone, so its
// "set" and "rm" give false.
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

// True for a short run that lies wholly on the volume and fits the buffer. The order matters:
// count is known to be positive before it is cast, and first is bounded before it is subtracted,
// so that neither wraps.
bool ImageSession::SectorCache::Cacheable(uint32_t first, int32_t count,
                                          std::size_t size) {
  return count >= 1 && count <= kMaxCachedRun && first <= kLastSector &&
         static_cast<uint32_t>(count) <= kVolumeSectors - first &&
         size >= static_cast<std::size_t>(count) * kSectorSize;
}

// Stopping at the last sector keeps a huge count cheap, and nothing is missed: Cacheable lets no
// sector beyond the volume be kept.
void ImageSession::SectorCache::Forget(uint32_t first, int32_t count) {
  for (int32_t k = 0; k < count && first + k <= kLastSector; ++k) {
    sectors_.erase(first + k);
  }
}

void ImageSession::SectorCache::Clear() { sectors_.clear(); }

// Serves a run from memory only when all its sectors are kept. Otherwise the device reads the
// whole run at once: with 5 and 6 kept, a read of 5 to 7 fetches all three again. Runs that cannot
// be cached go straight to the device, which decides their result.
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
    // On failure the cache is left as it was, so a bad buffer is never kept.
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

// Writes through: the device comes first, and the cache takes the bytes only once they are
// written, so it never holds data that still has to be saved.
int32_t ImageSession::SectorCache::Write(uint32_t first, int32_t count,
                                         std::span<const uint8_t> buffer) {
  int32_t result = device_.Write(first, count, buffer);
  // A failed write may have changed some of the sectors, and a successful one may be too long to
  // cache. Either way, copies kept from before could be out of date.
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

// Opens nothing; the first Mount opens the image with this access.
ImageSession::ImageSession(host::ImageAccess access, bool sync)
    : access_(access), sync_(sync) {}

// Returns the volume mounted from path, or nullptr once the reason is printed. The session owns
// the volume: the pointer holds until a later Mount replaces it or the session ends. Calls with
// the same path share one volume unless it has gone stale.
Volume* ImageSession::Mount(const std::filesystem::path& path,
                            Services services, Streams streams) {
  const std::string subject = path.string();
  // Paths compare by spelling, so "a.img" and "./a.img" count as two images and the file is
  // reopened.
  if (image_.is_open() && image_.path() != path) {
    // Has to come before Close, because Finish does nothing for an image that is not open.
    Finish(streams);
    volume_.reset();
    image_.Close();
  }
  if (!image_.is_open()) {
    volume_.reset();
    // Sectors are kept by number alone, so those of the previous image would be served as this
    // one's.
    cache_.Clear();
    host::OpenResult opened = image_.Open(path, access_);
    if (!opened.ok()) {
      Fail(streams, subject, DescribeOpenProblem(opened, access_));
      return nullptr;
    }
    NoteUnlocked(streams, subject, opened);
  }
  if (volume_ && !stale_) return &*volume_;
  // A fresh volume, as a new run of the program would have: nothing of a
  // stale one is kept.
  if (stale_) cache_.Clear();
  // The volume is built over the cache rather than the image, so that its reads and writes keep
  // the cache current. It is not mounted until MountProblem runs.
  volume_.emplace(cache_, kKivoProfile, services);
  stale_ = false;
  if (std::optional<std::string> why = MountProblem(*volume_)) {
    // Otherwise the next call for this path would be handed the volume that failed to mount.
    volume_.reset();
    Fail(streams, subject, *why);
    return nullptr;
  }
  return &*volume_;
}

// True also when there is nothing to do: no sync asked for, no image open, or one opened only for
// reading. Syncing the image is enough, since the cache holds back no writes.
bool ImageSession::Finish(Streams streams) {
  if (!sync_ || !image_.is_open() ||
      image_.access() != host::ImageAccess::kWrite) {
    return true;
  }
  if (int error = image_.Sync(); error != 0) {
    Fail(streams, image_.path().string(),
         std::string("flushing the image failed: ") + std::strerror(error));
    return false;
  }
  return true;
}

// Without a session nobody asked for syncing, so host files get none.
host::Sync HostSync(Streams streams) {
  return streams.session ? streams.session->host_sync() : host::Sync::kNone;
}

MountedImage::MountedImage(std::filesystem::path path, Services services)
    : path_(std::move(path)), services_(services) {}

// False means the session has already printed why, and volume_ is null.
bool MountedImage::Mount(Streams streams) {
  ImageSession* session = streams.session;
  if (!session) {
    // Without a session in the streams, the image is opened for writing and not flushed. Each such
    // call makes a new session, which ends the volume of an earlier one.
    own_session_.emplace(host::ImageAccess::kWrite, false);
    session = &*own_session_;
  }
  host_sync_ = session->host_sync();
  volume_ = session->Mount(path_, services_, streams);
  return volume_ != nullptr;
}

}  // namespace vq2::cli
