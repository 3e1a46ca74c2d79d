/*
 * Translates between a member's attribute byte and host permission bits. Owner read has no bit in
 * the byte, so it is always shown and must be present in a mode to be stored: 0644 becomes 0x25,
 * and back.
 */
#include "vq2/mount/modes.h"

#include <sys/stat.h>

namespace vq2::mount {

mode_t ModeForAttributes(uint8_t attributes, bool directory) {
  mode_t mode = S_IRUSR;
  // Bit i of the byte is the host's permission bit 0200 >> i.
  for (int bit = 0; bit < 8; ++bit) {
    if (attributes & (1u << bit)) mode |= S_IWUSR >> bit;
  }
  if (directory) mode |= S_IXUSR;
  return mode;
}

std::optional<uint8_t> AttributesForMode(mode_t mode, bool directory) {
  if ((mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) return std::nullopt;
  if ((mode & S_IRUSR) == 0) return std::nullopt;
  if (directory && (mode & S_IXUSR) == 0) return std::nullopt;
  uint8_t attributes = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (mode & (S_IWUSR >> bit)) attributes |= static_cast<uint8_t>(1u << bit);
  }
  return attributes;
}

}  // namespace vq2::mount
