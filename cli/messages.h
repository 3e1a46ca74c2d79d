// vq2's words for what went wrong: "vq2: SUBJECT: MESSAGE" lines, and the
// words for a failed outcome, lookup, open or mount.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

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

// Mounts volume and says why it is no usable VQ2 volume, or nullopt.
std::optional<std::string> MountProblem(Volume& volume);
// Why an image could not be opened for access: "is in use by another
// program"; empty when it was opened.
std::string DescribeOpenProblem(const host::OpenResult& opened,
                                host::ImageAccess access);
// Says "vq2: SUBJECT: the file system cannot lock it; going on without the
// lock" when the image was opened without its lock; nothing otherwise.
void NoteUnlocked(Streams streams, const std::string& subject,
                  const host::OpenResult& opened);

// Words for a failed outcome: "reading the MAT sector failed: ...".
std::string DescribeOutcome(const Outcome& outcome);
// Why it failed, without the step: the host's words for a failed transfer
// ("Input/output error"), the failure's words otherwise.
std::string DescribeCause(const Outcome& outcome);
// Words for a lookup that found no member: "the member at sector 12 could
// not be read: Input/output error" for an unreadable member, otherwise as
// DescribeOutcome.
std::string DescribeLookup(const MemberResult& lookup);

}  // namespace vq2::cli
