/*
 * Ties each sector kind to the way it is shown: a letter, a short name, two colour strings and a
 * description, all held in one constant table. The exported span lets other code walk that table
 * in order, while LookIndex and LookOf find the entry for one kind. MapHeadLine stands apart from
 * the table and builds the volume's summary line.
 */
#include "vq2/words/sector_kinds.h"

#include <array>

#include "vq2/layout.h"
#include "vq2/words/field_text.h"

namespace vq2::words {
namespace {

// Case carries meaning in the letters: root, directory, file and startup sectors take a capital
// for the descriptor and the same letter in lower case for the data, as with 'D' and 'd'. A new
// entry needs a letter not yet used here. Inserting one in the middle shifts the index of those
// after it.
constexpr std::array kLooks = {
    SectorKindLook{SectorKind::kBootSector, 'B', "boot", "1;35", "#b03fb0",
                   "boot sector"},
    SectorKindLook{SectorKind::kMat, 'M', "mat", "1;35", "#8a2be2", "MAT"},
    SectorKindLook{SectorKind::kDat, 'T', "dat", "35", "#d070d0", "DAT"},
    SectorKindLook{SectorKind::kRootDescriptor, 'R', "root-descriptor", "1;33",
                   "#c08000", "root directory descriptor (RDT)"},
    SectorKindLook{SectorKind::kRootData, 'r', "root-data", "33", "#f0c040",
                   "root directory data"},
    SectorKindLook{SectorKind::kDirectoryDescriptor, 'D',
                   "directory-descriptor", "1;34", "#2040c0",
                   "directory descriptor"},
    SectorKindLook{SectorKind::kDirectoryData, 'd', "directory-data", "34",
                   "#70a0f0", "directory data"},
    SectorKindLook{SectorKind::kFileDescriptor, 'F', "file-descriptor", "1;32",
                   "#208020", "file descriptor"},
    SectorKindLook{SectorKind::kFileData, 'f', "file-data", "32", "#70d070",
                   "file data"},
    SectorKindLook{SectorKind::kStartupDescriptor, 'S', "startup-descriptor",
                   "1;36", "#108080", "startup file descriptor"},
    SectorKindLook{SectorKind::kStartupData, 's', "startup-data", "36",
                   "#60d0d0", "startup file data"},
    SectorKindLook{SectorKind::kFree, '.', "free", "2", "#f4f4f4", "free"},
    SectorKindLook{
        SectorKind::kFreeDeletedWhole, 'e', "deleted-whole", "2;33", "#f0e0b0",
        "free, a deleted object still whole on it (see 'vq2 ls --deleted')"},
    SectorKindLook{SectorKind::kUnowned, '?', "unowned", "1;31", "#ff8000",
                   "in use, held by nothing (see 'vq2 check')"},
    SectorKindLook{SectorKind::kBad, 'X', "bad", "1;41", "#d00000",
                   "unread in the rescue map"},
    SectorKindLook{SectorKind::kUnread, 'U', "unread", "1;37;41", "#600000",
                   "could not be read for this map"},
};

}  // namespace

const std::span<const SectorKindLook> kSectorKindLooks = kLooks;

// Linear search by kind, so the result follows table order and not the enum's values: kMat gives 1
// and kFree gives 11.
std::size_t LookIndex(SectorKind kind) {
  for (std::size_t at = 0; at < kLooks.size(); ++at) {
    if (kLooks[at].kind == kind) return at;
  }
  // A kind with no entry gets index 0, the boot sector's look, which keeps LookOf within the
  // array.
  return 0;
}

const SectorKindLook& LookOf(SectorKind kind) {
  return kLooks[LookIndex(kind)];
}

// The name goes in as given, so any quoting must be done by the caller.
std::string MapHeadLine(std::string_view quoted_name, uint32_t serial,
                        uint32_t free_sectors) {
  return "Volume " + std::string(quoted_name) + ", serial " +
         SerialText(serial) + ": " + std::to_string(free_sectors) + " of " +
         std::to_string(kVolumeSectors) + " sectors free";
}

}  // namespace vq2::words
