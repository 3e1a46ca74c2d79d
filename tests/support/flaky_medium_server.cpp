// The FUSE server behind LoopMedium: serves an image file as the file
// "medium" (read only, direct I/O so every read reaches it) with the faults
// its arguments name, and the number of reads it answered as the file
// "reads". Built only with the tests.
//
//   vq2_flaky_medium IMAGE MOUNT_POINT [--bad N] [--weak N:K] [--delay-us U]
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "flaky_medium.h"
#include "vq2/layout.h"

namespace {

// FUSE hands every path over from the mount root, hence the leading slash; ReadDir lists the bare
// name by starting one character in.
constexpr char kMedium[] = "/medium";
constexpr char kReads[] = "/reads";
// GetAttr reports this as the size of "reads" and Read pads the text to exactly that length, so
// the two agree whatever the count is.
constexpr off_t kReadsSize = 32;  // room for any count, blank-padded

struct Served {
  int image = -1;
  std::unique_ptr<vq2::test::FlakySectors> faults;
};
// FUSE callbacks are plain functions, so they reach their state through this object. main fills
// both members before fuse_main starts to serve.
Served served;

int GetAttr(const char* path, struct stat* facts, fuse_file_info*) {
  std::memset(facts, 0, sizeof *facts);
  if (std::strcmp(path, "/") == 0) {
    facts->st_mode = S_IFDIR | 0755;
    facts->st_nlink = 2;
  } else if (std::strcmp(path, kMedium) == 0) {
    facts->st_mode = S_IFREG | 0444;
    facts->st_nlink = 1;
    facts->st_size = vq2::kImageSize;
  } else if (std::strcmp(path, kReads) == 0) {
    facts->st_mode = S_IFREG | 0444;
    facts->st_nlink = 1;
    facts->st_size = kReadsSize;
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
            fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  for (const char* name : {".", "..", kMedium + 1, kReads + 1}) {
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  if (std::strcmp(path, kMedium) != 0 && std::strcmp(path, kReads) != 0)
    return -ENOENT;
  // Refusing any write access here is why no write operation has to be registered.
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  file->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset,
         fuse_file_info*) {
  if (std::strcmp(path, kReads) == 0) {
    std::string text = std::to_string(served.faults->reads());
    // A count of 12 becomes "12", 29 blanks and a newline, 32 bytes in all.
    text.resize(kReadsSize - 1, ' ');
    text += '\n';
    if (offset >= kReadsSize) return 0;
    size_t moved = std::min(size, static_cast<size_t>(kReadsSize - offset));
    std::memcpy(buffer, text.data() + offset, moved);
    return static_cast<int>(moved);
  }
  if (offset >= static_cast<off_t>(vq2::kImageSize)) return 0;
  // Clipping to the end of the image comes before the sector arithmetic, so the faults are asked
  // only about sectors that exist.
  size = std::min(size, static_cast<size_t>(vq2::kImageSize - offset));
  // An empty read must leave here: at offset 0 the subtraction of 1 below would wrap.
  if (size == 0) return 0;
  // Any sector touched in part counts as read. With 512-byte sectors, offset 1000 and size 100
  // cover bytes 1000 to 1099, so first is 1, last is 2 and two sectors are checked.
  const uint64_t first = static_cast<uint64_t>(offset) / vq2::kSectorSize;
  const uint64_t last =
      (static_cast<uint64_t>(offset) + size - 1) / vq2::kSectorSize;
  if (served.faults->ReadFails(first, last - first + 1)) return -EIO;
  // FUSE expects a byte count or a negated errno, while pread gives -1 and sets errno.
  ssize_t moved = ::pread(served.image, buffer, size, offset);
  return moved < 0 ? -errno : static_cast<int>(moved);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0]
              << " IMAGE MOUNT_POINT [--bad N] [--weak N:K] [--delay-us U]\n";
    return 2;
  }
  try {
    // The fault arguments start after the mount point; with argc at 3 the range is empty. Status 2
    // means a wrong command line, 1 an image that cannot be opened.
    served.faults = std::make_unique<vq2::test::FlakySectors>(
        vq2::test::ParseFlakyArguments({argv + 3, argv + argc}));
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": bad argument " << error.what() << "\n";
    return 2;
  }
  served.image = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (served.image < 0) {
    std::cerr << argv[0] << ": " << argv[1] << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  // Value-initialised, so every operation not set below stays null.
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  // Foreground and single-threaded: the faults are counted in order.
  std::vector<char*> fuse_argv = {argv[0], argv[2], const_cast<char*>("-f"),
                                  const_cast<char*>("-s")};
  return fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(),
                   &operations, nullptr);
}
