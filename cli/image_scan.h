// One image as vq2 scan reports it: whether it holds a VQ2 volume, the
// volume's fields, what a read-only check finds, and with digests its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vq2/services.h"
#include "vq2/templates.h"

namespace vq2::cli {

// How an image stands, as the scan sorts it.
enum class ImageState : uint8_t {
  kClean,       // a VQ2 volume the check finds no error on
  kDamaged,     // a VQ2 volume the check finds errors on
  kNotVq2,      // an image of the right size that holds no VQ2 volume
  kUnreadable,  // cannot be opened, locked or read
};

// A file of the volume and its digest.
struct ScannedFile {
  std::string path;  // volume bytes, names trimmed
  // The size and dates when its descriptor was read; a directory that
  // could not be listed has none and names only its path and error.
  bool listed = false;
  uint32_t size = 0;
  DateTimeStamp created{};
  DateTimeStamp modified{};
  std::string sha256;  // empty when its bytes could not be read
  std::string error;   // why not
};

struct ImageReport {
  std::string path;  // the host path, as the walk met it
  ImageState state = ImageState::kUnreadable;
  std::string reason;  // kNotVq2, kUnreadable: why
  // A volume's fields (kClean, kDamaged).
  std::string label;  // volume bytes, blanks trimmed
  uint32_t serial = 0;
  DateTimeStamp created{};  // the root directory's stamps
  DateTimeStamp modified{};
  uint32_t members = 0;  // every object but the root, the startup file in
  // The check, as vq2 check -n IMAGE ends: its exit status (0, 4 or 8) and
  // the errors and notes it found.
  int check_exit = 0;
  uint32_t errors = 0;
  uint32_t notes = 0;
  bool hashed = false;  // files holds every file of the volume
  std::vector<ScannedFile> files;
};

// Scans the image at path: opens it read-only under a shared lock (waiting
// as every vq2 command does for a writer to let go), mounts it, checks it
// with no repairs, and with hash reads every file a walk from the root
// meets (each directory once) and digests its bytes as vq2 get copies them.
// Refuses nothing: what fails is in the report (kUnreadable, kNotVq2, a
// file's error). Writes nothing.
ImageReport ScanImage(const std::filesystem::path& path,
                      const Services& services, bool hash);

// The report as one JSON object and a newline.
std::string ImageJsonLine(const ImageReport& report);
// The report as one line, and with digests a line a file below it.
std::string ImageTextLines(const ImageReport& report);

// The state's word in JSON: "clean", "damaged", "not_vq2", "unreadable".
const char* StateWord(ImageState state);

}  // namespace vq2::cli
