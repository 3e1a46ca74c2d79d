#include "image_session.h"

#include <cstring>
#include <string>
#include <system_error>

#include "vq2/layout.h"

namespace vq2::cli {

ImageSession::ImageSession(host::ImageAccess access, bool sync)
    : access_(access), sync_(sync) {}

Volume* ImageSession::Mount(const std::filesystem::path& path,
                            Services services, Streams streams) {
  const std::string subject = path.string();
  if (image_.is_open() && image_.path() != path) {
    Finish(streams);
    volume_.reset();
    image_.Close();
  }
  if (!image_.is_open()) {
    volume_.reset();
    cache_.Clear();
    host::OpenResult opened = image_.Open(path, access_);
    // Held open for reading: a batch's reading lines still run, and
    // write_protection() refuses the changing ones.
    if (!opened.ok() && opened.problem != host::OpenProblem::kWriteProtected) {
      Fail(streams, subject, DescribeOpenProblem(path, opened, access_));
      return nullptr;
    }
    NoteUnlocked(streams, subject, opened);
    hooked_ = device_hook_ ? device_hook_(image_) : nullptr;
    cache_.Rebind(hooked_ ? *hooked_ : static_cast<SectorDevice&>(image_));
  }
  if (volume_ && !stale_) return &*volume_;
  // A fresh volume, as a new run of the program would have: nothing of a
  // stale one is kept.
  if (stale_) cache_.Clear();
  volume_.emplace(cache_, kKivoProfile, services);
  stale_ = false;
  if (std::optional<std::string> why = MountProblem(*volume_)) {
    volume_.reset();
    Fail(streams, subject, *why);
    return nullptr;
  }
  return &*volume_;
}

std::optional<uintmax_t> ImageSession::ShrunkTo() const {
  if (!image_.is_open()) return std::nullopt;
  // The path, not the descriptor: the lock keeps vq2's own writers out, so
  // a file that is shorter now was cut by a program that ignored it.
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(image_.path(), error);
  if (error || size >= kImageSize) return std::nullopt;
  return size;
}

bool ImageSession::Finish(Streams streams) {
  if (!sync_ || !image_.is_open() ||
      image_.access() != host::ImageAccess::kWrite) {
    return true;
  }
  if (int error = image_.Sync(); error != 0) {
    Fail(streams, image_.path().string(), FlushFailedWords(error));
    return false;
  }
  return true;
}

}  // namespace vq2::cli
