/*
 * Holds the sub-commands as one constant table and answers lookups in it by exact name.
 * CommandTable hands out the whole table, FindCommand searches it from the top for one row, and
 * UseOf builds on FindCommand to tell how a command line uses its image. The rows are built at
 * compile time and never change, so the lookups share no mutable state and can be called in any
 * order. Rows are filled by position, so their values must follow the field order of CommandRow.
 */
#include "command_table.h"

#include <algorithm>

namespace vq2::cli {
namespace {

// Overrides for the startup row, whose own use is kWrites: only "info" lowers it to kReads, while
// "set" and "rm" restate the row's value.
constexpr SubCommandUse kStartupUses[] = {
    {"info", ImageUse::kReads},
    {"set", ImageUse::kWrites},
    {"rm", ImageUse::kWrites},
};

using enum ImageUse;

// mkfs makes the image a batch works on, a batch holds its image already,
// a rescue makes a new image from another, a diff reads two and a write
// copies one to another: none runs inside one.
constexpr CommandRow kCommands[] = {
    {"mkfs", "Write a new, empty VQ2 image file, as KIVO builds one",
     AddMkfsOptions, kNone, false},
    {"info", "Mount an image and show its volume information", AddInfoOptions,
     kReads, true},
    {"mkdir", "Make a directory", AddMkdirOptions, kWrites, true},
    {"rmdir", "Remove an empty directory", AddRmdirOptions, kWrites, true},
    {"find", "Print the members whose names match, in slot order",
     AddFindOptions, kReads, true},
    {"ls",
     "List the members of a directory: address, type, attributes, size, "
     "date, time and name",
     AddLsOptions, kReads, true},
    {"put", "Record host files (with -r, folders) on the volume", AddPutOptions,
     kWrites, true},
    {"get", "Copy files (with -r, directories) of the volume out to the host",
     AddGetOptions, kReads, true},
    {"rm", "Delete files (with -r, directories) of the volume", AddRmOptions,
     kWrites, true},
    {"mv", "Move or rename files and directories", AddMvOptions, kWrites, true},
    {"startup", "Show, record or delete the startup file the boot code loads",
     AddStartupOptions, kWrites, true, kStartupUses},
    {"check", "Check a volume's consistency and repair what is found",
     AddCheckOptions, kOwn, true},
    {"mount", "Mount the volume as a folder, until 'vq2 umount MOUNTPOINT'",
     AddMountOptions, kOwn, true},
    {"umount", "Unmount a volume and wait until the image is free",
     AddUmountOptions, kNone, true},
    {"batch",
     "Run many sub-commands on one image, one a line, the image left out",
     AddBatchOptions, kOwn, false},
    {"defrag",
     "Move files and directories towards the start, so that the free space "
     "becomes one run",
     AddDefragOptions, kWrites, true},
    {"undelete",
     "Bring back a deleted file or directory that 'ls --deleted' shows whole",
     AddUndeleteOptions, kWrites, true},
    {"map",
     "Draw every sector of the disk by what it holds, on the terminal or as "
     "SVG or PNG",
     AddMapOptions, kReads, true},
    {"rescue",
     "Copy what can be read of a disk's image to a new image, with a rescue "
     "map to resume from",
     AddRescueOptions, kOwn, false},
    // A scan names no image of its own but many, none of them a batch's.
    {"scan",
     "Find the images in folders and report each: its volume, its check and "
     "with --hash its files' digests",
     AddScanOptions, kNone, false},
    {"diff",
     "Tell what differs between two images: members, volume fields and, "
     "with --sectors, sectors",
     AddDiffOptions, kOwn, false},
    {"write",
     "Write a VQ2 image onto a floppy disk, track by track, reading each "
     "track back to verify it",
     AddWriteOptions, kOwn, false},
};

}  // namespace

// The span views an array with static storage, so it and pointers to its rows stay valid for the
// whole run.
std::span<const CommandRow> CommandTable() { return kCommands; }

// The match is case-sensitive and takes no abbreviation: "LS" or "mk" gives nullptr.
const CommandRow* FindCommand(std::string_view name) {
  // Were two rows to share a name, the first would hide the second.
  const auto* row =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [name](const CommandRow& r) { return r.name == name; });
  return row == std::end(kCommands) ? nullptr : row;
}

ImageUse UseOf(std::string_view command, std::string_view sub) {
  const CommandRow* row = FindCommand(command);
  if (!row) return ImageUse::kWrites;
  // A row without subs has an empty span, so the loop is passed over and sub is ignored.
  for (const SubCommandUse& use : row->subs) {
    if (use.name == sub) return use.use;
  }
  // UseOf("startup", "info") has returned kReads above; UseOf("startup", "") matches no entry and
  // gets the row's kWrites here.
  return row->use;
}

}  // namespace vq2::cli
