// Writing a host file: the one way the tools put bytes under a name on the
// host. A name that holds a regular file, or nothing yet, gets a new file
// beside it that takes the name only once it is complete, so a failure never
// leaves a half-written file under that name. A name that stands for
// something else (a FIFO, a device, the terminal) is written through, never
// replaced. A symbolic link is followed to the name it leads to and stays a
// link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace vq2::host {

// Whether a finished file is flushed to its medium before it is committed.
enum class Sync : bool { kNone, kFsync };

// One replacement of one target, from Open to Commit. Results are 0 or a
// host error number.
class FileReplacement {
 public:
  explicit FileReplacement(std::filesystem::path target,
                           Sync sync = Sync::kFsync);
  // Abandons the replacement unless it was committed.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Opens the replacement. Symbolic links are followed, a relative one from
  // its own folder, to the name they lead to, the destination; the links
  // themselves are left as they are. Then by what the destination holds:
  //   - nothing (a dangling link too): a new file in the destination's
  //     folder, mode 0666 less the umask;
  //   - a regular file: a new file in its folder with its mode (and its
  //     owner, where the process may give it);
  //   - anything else but a folder (a FIFO, a device, the terminal): the
  //     destination itself, opened for writing as it is, neither truncated
  //     nor replaced. A FIFO waits here for its reader. The target is then
  //     opened as named, the kernel following its links, so that a link
  //     whose text names nothing (/proc/self/fd/1 reads "pipe:[N]") still
  //     reaches what it stands for.
  // Refuses:
  //   - EISDIR: the destination is a folder, or the path ends in a separator;
  //   - EACCES (or EROFS): a regular file the caller may not write, even
  //     where its folder would let a new file be renamed over it;
  //   - ENOENT: an empty path;
  //   - ELOOP: more than 40 links;
  //   - the host error of a failed lstat, readlink, mkstemp or open.
  // A replacement open already is abandoned first.
  int Open();

  // Appends bytes after the furthest byte written so far.
  // Refuses: EBADF when not open; a host error of the write.
  int Write(std::span<const uint8_t> bytes);

  // Writes bytes at offset; the gap before it, if any, reads as zeros.
  // Refuses:
  //   - EBADF when not open;
  //   - ESPIPE: a destination written through that cannot seek (a FIFO, the
  //     terminal) and an offset other than size();
  //   - a host error of the write. A FIFO whose reader has gone gives EPIPE
  //     and does not end the program.
  int WriteAt(uint64_t offset, std::span<const uint8_t> bytes);

  // Reads back from offset what was written; past the end, zeros.
  // Refuses: EBADF when not open or when written through; a host error.
  int ReadAt(uint64_t offset, std::span<uint8_t> buffer) const;

  // Finishes the replacement. Writes, in order:
  //   1. fsync, with Sync::kFsync (a destination written through that cannot
  //      be synced, EINVAL or EROFS, is not a failure);
  //   2. close;
  //   3. for a new file: its rename onto the destination.
  // Refuses: EBADF when not open; the host error of the failed step, with
  // the new file removed and the destination left as it was.
  int Commit();

  // Closes the replacement and removes the new file, if any; a destination
  // written through keeps what was written. Does nothing when not open.
  void Abandon();

  bool is_open() const { return fd_ >= 0; }
  // Whether the destination is written directly (no new file, no rename).
  bool writes_through() const { return through_; }
  const std::filesystem::path& target() const { return target_; }
  // The name the bytes go to, once Open has followed the links.
  const std::filesystem::path& destination() const { return destination_; }
  // The end of the furthest write, in bytes.
  uint64_t size() const { return size_; }

 private:
  std::filesystem::path target_;
  Sync sync_;
  std::filesystem::path destination_;
  std::filesystem::path temporary_;  // empty when written through
  int fd_ = -1;
  bool through_ = false;
  bool seekable_ = true;
  uint64_t size_ = 0;
};

// Writes bytes as the whole content of target with a FileReplacement: Open,
// Write, Commit. Returns 0 or the host error of the first step to fail; the
// target is then left as it was (a destination written through keeps what
// reached it).
int ReplaceHostFile(const std::filesystem::path& target,
                    std::span<const uint8_t> bytes, Sync sync = Sync::kFsync);

}  // namespace vq2::host
