// vq2's words for what went wrong: "vq2: SUBJECT: MESSAGE" lines, and the
// words for a failed outcome, lookup, open or mount.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "vq2/host/image_device.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2::cli {

// Where a sub-command reads and writes; tests pass string streams.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// find: a sector could not be read (1 is kept for "nothing matched").
inline constexpr int kExitReadError = 3;

// Prints "vq2: SUBJECT: MESSAGE" and returns kExitFailure.
int Fail(Streams streams, const std::string& subject,
         const std::string& message);
// Prints "vq2: MESSAGE", for a failure whose message names its own object
// (a host file), and returns kExitFailure.
int Fail(Streams streams, const std::string& message);

// A host path as messages show it: in single quotes, a control character
// as \xHH, so that no byte of a name acts on the terminal.
std::string HostQuoted(const std::filesystem::path& path);

// What was being done to a host file when it failed.
enum class HostAccess { kRead, kWrite };
// "cannot read 'PATH': CAUSE" or "cannot write 'PATH': CAUSE".
std::string HostFileProblem(HostAccess access,
                            const std::filesystem::path& path,
                            std::string_view cause);
// HostFileProblem for an outcome that failed reading the host file being
// recorded or writing a copy out, with the host's words; nullopt for any
// other outcome.
std::optional<std::string> DescribeHostFileOutcome(
    const Outcome& outcome, const std::filesystem::path& path);

// Mounts volume and says why it is no usable VQ2 volume, or nullopt.
std::optional<std::string> MountProblem(Volume& volume);
// Why the image at path could not be opened for access; empty when it was
// opened. A folder is called one, a block device of the wrong size "not a
// VQ2 medium", one a writer cannot write WriteProtectedWords; a lock held by a
// vq2 mount of the image names where it is mounted ("is mounted at 'DIR' (vq2
// umount lets it go)"), any other lock "is in use by another program".
std::string DescribeOpenProblem(const std::filesystem::path& path,
                                const host::OpenResult& opened,
                                host::ImageAccess access);
// Opens image at path with access; prints "vq2: PATH: " and
// DescribeOpenProblem, and returns false, when it cannot be.
bool OpenOrSay(Streams streams, host::OpenImage& image, const std::string& path,
               host::ImageAccess access);
// Why a medium cannot be written, cause a host error number: "is
// write-protected (Read-only file system): only commands that read it work".
std::string WriteProtectedWords(int cause);
// Why what was written did not reach the image: "flushing the image failed:
// Input/output error".
std::string FlushFailedWords(int error);
// What mkfs says of a medium that holds a volume, without --force.
inline constexpr std::string_view kHoldsVolumeText =
    "holds a VQ2 volume (use --force to replace it)";
// Says "vq2: SUBJECT: the file system cannot lock it; going on without the
// lock" when the image was opened without its lock; nothing otherwise.
void NoteUnlocked(Streams streams, const std::string& subject,
                  const host::OpenResult& opened);

// Words for a failed outcome: "reading the MAT sector failed: ...". A
// refusal for want of space gives its sizes: "not enough free space: 5
// sectors needed, 3 free, largest free run 3".
std::string DescribeOutcome(const Outcome& outcome);
// DescribeOutcome of an operation that was to list name in the directory
// at directory_path (Latin-1), which names both when the directory is full:
// "'/DOCS' is full: no free slot for 'X.TXT'".
std::string DescribeOutcomeIn(const Outcome& outcome,
                              std::string_view directory_path,
                              std::string_view name);
// Why it failed, without the step: the host's words for a failed transfer
// ("Input/output error"), the failure's words otherwise.
std::string DescribeCause(const Outcome& outcome);
// Words for a lookup that found no member: "the member at sector 12 could
// not be read: Input/output error" for an unreadable member, otherwise as
// DescribeOutcome.
std::string DescribeLookup(const MemberResult& lookup);

}  // namespace vq2::cli
