// Descriptor records (RDT, DDT, FDT), their codecs, the tests by which a
// descriptor is accepted, and the slots of directory data sectors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "vq2/layout.h"
#include "vq2/templates.h"

namespace vq2 {

// Fields that directory and file descriptors share, in on-disk order.
struct DescriptorFields {
  std::string signature;  // three letters
  uint8_t format_byte = 0;
  uint16_t sector_size = kSectorSize;
  uint16_t reserved6 = 0;
  uint32_t self_address = 0;
  uint32_t next_descriptor = 0;
  uint32_t data_sector_count = 0;
  uint32_t parent_address = 0;
  uint32_t parent_serial = 0;  // low half at 24, high half at 26
  uint16_t reserved34 = 0;
  uint8_t reserved36 = 0;
  uint8_t attributes = 0;
  std::array<uint32_t, 2> reserved38{};  // never read from a sector
  std::array<uint8_t, 2> mark_word{};
  DateTimeStamp created{};
  DateTimeStamp modified{};
  std::string name;        // Latin-1 bytes; blanks at both ends are not stored
  std::string extra_text;  // likewise
};

// A directory descriptor (RDT or DDT).
struct DdtRecord : DescriptorFields {
  uint32_t serial = 0;  // low half at 28, high half at 30
  uint16_t format_word = desc::kDirectoryFormatWord;
};

// A file descriptor (FDT).
struct FdtRecord : DescriptorFields {
  uint32_t file_size = 0;
  uint16_t format_word = 0;
};

// Writes bytes 0..255 of the sector from the record; bytes 256..511 keep what
// they held. Bytes 32..33 are always 4, 0 and bytes 38..45 always zero.
void EncodeDirectoryDescriptor(const DdtRecord& record, SectorBytes sector);
// Reads every field from bytes 0..255; reserved38 is left zero.
DdtRecord DecodeDirectoryDescriptor(ConstSectorBytes sector);

// As above for a file descriptor; bytes 32..33 carry format_word.
void EncodeFileDescriptor(const FdtRecord& record, SectorBytes sector);
FdtRecord DecodeFileDescriptor(ConstSectorBytes sector);

// Descriptor tests.
// A directory that path lookup walks into: "RDT" or "DDT", format byte 0,
// sector size 512, at least one data sector.
bool IsWalkableDirectory(ConstSectorBytes sector);
// Signature "RDT" or "DDT".
bool IsDirectoryDescriptor(ConstSectorBytes sector);
// Signature "DDT": a sub-directory member.
bool IsSubDirectoryDescriptor(ConstSectorBytes sector);
// The short FDT test: signature "FDT".
bool IsFileDescriptor(ConstSectorBytes sector);
// The full FDT test: signature "FDT", byte 3 = 0, bytes 4, 5 = 0, 2.
bool IsValidFileDescriptor(ConstSectorBytes sector);

// Directory data sectors: 128 slots holding descriptor addresses.
enum class EntryKind { kEndOfList, kDeleted, kMember };
EntryKind ClassifyEntry(uint32_t entry);
uint32_t ReadSlot(ConstSectorBytes data, std::size_t slot);
void WriteSlot(SectorBytes data, std::size_t slot, uint32_t entry);
// The first slot whose four bytes are all 0x00 or all 0xFF; nullopt when all
// 128 slots hold members.
std::optional<std::size_t> FindFreeSlot(ConstSectorBytes data);
// The first slot holding entry, looking at all 128 slots.
std::optional<std::size_t> FindSlotOf(ConstSectorBytes data, uint32_t entry);

}  // namespace vq2
