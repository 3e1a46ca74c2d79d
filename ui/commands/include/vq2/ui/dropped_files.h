// Host files and folders dropped on the main window or the list window:
// recorded in the current directory the way "Save as FS File" records the
// loaded host file, each under its own host name, without a prompt.
#pragma once

#include <filesystem>
#include <span>

#include "vq2/ui/session.h"

namespace vq2::ui {

// Records the dropped paths, in the order given, in the current directory.
//
// Refuses, with the warnings of "Save as FS File": KIVO without a loaded
// image (before anything else).
//
// For each path, in order, stopping at the first that fails (its warning
// shown, what was recorded before it kept):
//   - a file (a link to one counts) is recorded by RecordHostFile under its
//     host name, which must pass the name prompt's test (a warning titled
//     " Save as Corvane FS File" says why not); the label shows the
//     directory and the name as the prompt leaves it, then the steps' lines;
//   - a folder becomes a sub-directory of that name (one already there is
//     used; a file of that name is refused), made by RecordDirectory under
//     the label Make FS Directory's prompt leaves, and its files and folders
//     are recorded in it in name order; a folder met twice (through a link)
//     is passed over;
//   - anything else (a device, a FIFO), a path that has gone, a folder that
//     cannot be read, and a directory path longer than the volume keeps are
//     refused with a warning titled " Save as FS File".
//
// After a single file and nothing else: the notice and label of "Save as FS
// File". After more: one notice titled " Save Open/Windows File as Corvane
// FS File" with the numbers of files and sub-directories recorded, and the
// label: the directory, the numbers and the bytes recorded. Returns whether
// everything was recorded.
bool RecordDroppedFiles(Session& session,
                        std::span<const std::filesystem::path> paths);

}  // namespace vq2::ui
