// The host permission bits a member's attribute byte stands for, and back.
//
// The attribute byte shows, after a fixed "r", the letters w x r w x r w x
// for its bits 0 to 7: that is the owner's read bit (always set) followed by
// bits 0 to 7 as the host's permission bits 0200 down to 0001 (bit 0 = owner
// write, bit 1 = owner execute, bit 2 = group read, ..., bit 7 = others
// execute). A directory also shows owner execute (0100), so that its owner
// can always enter it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vq2::mount {

// The permission bits the byte shows for a file or a directory.
mode_t ModeForAttributes(uint8_t attributes, bool directory);

// The byte a mode maps onto.
// Refuses (nullopt): a set-id or sticky bit, no owner read, and for a
// directory no owner execute.
std::optional<uint8_t> AttributesForMode(mode_t mode, bool directory);

}  // namespace vq2::mount
