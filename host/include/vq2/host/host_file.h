// Host files the tools read: their length, date and identity, their whole
// content for recording on a volume, and a whole-file copy made with the
// safe writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vq2/files.h"
#include "vq2/host/file_replacement.h"
#include "vq2/services.h"

namespace vq2::host {

// The length in bytes of the regular file at path (a link is followed);
// nullopt when there is no such file, it is no regular file or it cannot be
// measured.
std::optional<uint64_t> HostFileLength(const std::filesystem::path& path);

// The local date and time of the last change of the file at path (a link
// is followed), as HostLocalTime reads it; nullopt when the file cannot be
// queried or its time converted.
std::optional<LocalTime> HostFileModified(const std::filesystem::path& path);

// HostFileModified as "dd/mm/yyyy hh:mm:ss"; empty when it gives nullopt.
std::string HostFileDateTime(const std::filesystem::path& path);

// Whether the two paths name one existing file (another spelling of the
// same path, a link).
bool SameHostFile(const std::filesystem::path& a,
                  const std::filesystem::path& b);

// Reads the whole regular file at path, which had expected_length bytes
// when it was chosen. Returns its bytes, or:
//   - error, a host error number: it cannot be opened, measured or read;
//     EISDIR for a folder, EINVAL for anything else that is no regular file
//     (a FIFO is not waited on);
//   - changed: its length is no longer expected_length, or it ended before
//     that many bytes were read.
// Reads only; the file is closed before the call returns.
HostFileBytes ReadHostFile(const std::filesystem::path& path,
                           uint32_t expected_length);

// A source for RecordFile and SaveStartupFile that reads path with
// ReadHostFile when the core asks for the bytes.
HostBytesSource HostFileSource(std::filesystem::path path,
                               uint32_t expected_length);

// Copies the whole file at source to target with a FileReplacement (a link
// followed, a FIFO or device written through).
// Refuses, before the target is touched: the host error of opening source
// (ENOENT when it is missing); EISDIR when it is a folder.
// Writes, in order, stopping at the first failure:
//   1. the replacement opened (FileReplacement::Open, with its refusals);
//   2. every byte of source written to it;
//   3. the replacement committed (fsync with Sync::kFsync, close, rename).
// Returns 0 or the host error number of the failed step; the target is then
// left as it was and nothing else is left behind.
int CopyHostFile(const std::filesystem::path& source,
                 const std::filesystem::path& target, Sync sync = Sync::kFsync);

}  // namespace vq2::host
