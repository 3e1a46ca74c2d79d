// The deleted files and directories of a volume as vq2 lists them, for the
// ls sub-command's --deleted.
#pragma once

#include <optional>
#include <string>

#include "messages.h"
#include "vq2/volume.h"

namespace vq2::cli {

// Prints the deleted objects FindDeleted finds, one line each (address,
// kind, state, size, dates, name, former parent, the sectors reused) and a
// count, or with json one JSON array; with path (UTF-8, typed) only those
// deleted from that live directory.
// Refuses: a path that names no directory ("no directory 'P'"); the scan's
// failed reads. Writes nothing.
int ListDeleted(Streams streams, const std::string& image, Volume& volume,
                const std::optional<std::string>& path, bool json);

}  // namespace vq2::cli
