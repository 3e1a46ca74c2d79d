/*
 * Translates directory and file descriptor sectors to and from records, tests what kind of
 * descriptor a sector holds, and reads, writes and searches the slots of a directory's data
 * sector. Fields shared by both kinds go through one encoder and one decoder, to which the public
 * functions add those of their own kind. It all works on a sector in memory, which the caller has
 * read and must write back.
 */
#include "vq2/descriptors.h"

#include <algorithm>

#include "vq2/text.h"

namespace vq2 {
namespace {

// Bytes that belong to no field written here or by the caller keep their old value, so a new
// descriptor should start from a zeroed sector.
void EncodeShared(const DescriptorFields& record, SectorBytes sector) {
  WriteTextField(sector, desc::kSignature, desc::kSignatureWidth,
                 record.signature);
  sector[desc::kFormatByte] = record.format_byte;
  WriteU16(sector, desc::kSectorSize, record.sector_size);
  WriteU16(sector, desc::kReserved6, record.reserved6);
  WriteU32(sector, desc::kSelfAddress, record.self_address);
  WriteU32(sector, desc::kNextDescriptor, record.next_descriptor);
  WriteU32(sector, desc::kDataSectorCount, record.data_sector_count);
  WriteU32(sector, desc::kParentAddress, record.parent_address);
  WriteU32(sector, desc::kParentSerialLow, record.parent_serial);
  WriteU16(sector, desc::kReserved34, record.reserved34);
  sector[desc::kReserved36] = record.reserved36;
  sector[desc::kAttributes] = record.attributes;
  // These eight bytes are zeroed whatever the record says, as DecodeShared zeroes reserved38
  // whatever the sector says, so decoding and encoding again does not preserve them.
  std::fill_n(sector.begin() + desc::kReserved38, 8, uint8_t{0});
  sector[desc::kMarkWord] = record.mark_word[0];
  sector[desc::kMarkWord + 1] = record.mark_word[1];
  std::copy(record.created.begin(), record.created.end(),
            sector.begin() + desc::kCreated);
  std::copy(record.modified.begin(), record.modified.end(),
            sector.begin() + desc::kModified);
  WriteTextField(sector, desc::kName, desc::kNameWidth,
                 TrimBlanks(record.name));
  WriteTextField(sector, desc::kExtraText, desc::kExtraTextWidth,
                 TrimBlanks(record.extra_text));
}

void DecodeShared(ConstSectorBytes sector, DescriptorFields& record) {
  // Read from the start of the sector, which relies on the signature being its first field. The
  // bytes are kept as they stand, including a deleted mark in the third.
  record.signature.assign(sector.begin(),
                          sector.begin() + desc::kSignatureWidth);
  record.format_byte = sector[desc::kFormatByte];
  record.sector_size = ReadU16(sector, desc::kSectorSize);
  record.reserved6 = ReadU16(sector, desc::kReserved6);
  record.self_address = ReadU32(sector, desc::kSelfAddress);
  record.next_descriptor = ReadU32(sector, desc::kNextDescriptor);
  record.data_sector_count = ReadU32(sector, desc::kDataSectorCount);
  record.parent_address = ReadU32(sector, desc::kParentAddress);
  record.parent_serial = ReadU32(sector, desc::kParentSerialLow);
  record.reserved34 = ReadU16(sector, desc::kReserved34);
  record.reserved36 = sector[desc::kReserved36];
  record.attributes = sector[desc::kAttributes];
  record.reserved38 = {0, 0};
  record.mark_word = {sector[desc::kMarkWord], sector[desc::kMarkWord + 1]};
  std::copy_n(sector.begin() + desc::kCreated, kDateTimeStampSize,
              record.created.begin());
  std::copy_n(sector.begin() + desc::kModified, kDateTimeStampSize,
              record.modified.begin());
  record.name = ReadTextField(sector, desc::kName, desc::kNameWidth);
  record.extra_text =
      ReadTextField(sector, desc::kExtraText, desc::kExtraTextWidth);
}

}  // namespace

void EncodeDirectoryDescriptor(const DdtRecord& record, SectorBytes sector) {
  EncodeShared(record, sector);
  WriteU32(sector, desc::kSerial, record.serial);
  // The format word is fixed for directories: one decoded into record.format_word is not written
  // back, whereas a file's is.
  WriteU16(sector, desc::kFormatWord, desc::kDirectoryFormatWord);
}

DdtRecord DecodeDirectoryDescriptor(ConstSectorBytes sector) {
  DdtRecord record;
  DecodeShared(sector, record);
  record.serial = ReadU32(sector, desc::kSerial);
  record.format_word = ReadU16(sector, desc::kFormatWord);
  return record;
}

void EncodeFileDescriptor(const FdtRecord& record, SectorBytes sector) {
  EncodeShared(record, sector);
  WriteU32(sector, desc::kFileSize, record.file_size);
  WriteU16(sector, desc::kFormatWord, record.format_word);
}

FdtRecord DecodeFileDescriptor(ConstSectorBytes sector) {
  FdtRecord record;
  DecodeShared(sector, record);
  record.file_size = ReadU32(sector, desc::kFileSize);
  record.format_word = ReadU16(sector, desc::kFormatWord);
  return record;
}

bool IsDirectoryDescriptor(ConstSectorBytes sector) {
  return HasSignature(sector, desc::kRdt) || HasSignature(sector, desc::kDdt);
}

// Stricter than the signature test: at least one data sector must be recorded, so that there is a
// slot to read.
bool IsWalkableDirectory(ConstSectorBytes sector) {
  return IsDirectoryDescriptor(sector) && sector[desc::kFormatByte] == 0 &&
         ReadU16(sector, desc::kSectorSize) == kSectorSize &&
         ReadU32(sector, desc::kDataSectorCount) >= 1;
}

// The root does not pass, which is why RemoveDirectory refuses it.
bool IsSubDirectoryDescriptor(ConstSectorBytes sector) {
  return HasSignature(sector, desc::kDdt);
}

bool IsFileDescriptor(ConstSectorBytes sector) {
  return HasSignature(sector, desc::kFdt);
}

// The short test above still accepts a file whose format byte or sector size is damaged, so such a
// file can be renamed or deleted but not copied out.
bool IsValidFileDescriptor(ConstSectorBytes sector) {
  return IsFileDescriptor(sector) && sector[desc::kFormatByte] == 0 &&
         ReadU16(sector, desc::kSectorSize) == kSectorSize;
}

// Any value but the two markers counts as a member, even an address past the volume's end; range
// checks are left to the caller.
EntryKind ClassifyEntry(uint32_t entry) {
  if (entry == dir::kEndOfList) return EntryKind::kEndOfList;
  if (entry == dir::kDeletedEntry) return EntryKind::kDeleted;
  return EntryKind::kMember;
}

uint32_t ReadSlot(ConstSectorBytes data, std::size_t slot) {
  return ReadU32(data, slot * dir::kSlotSize);
}

void WriteSlot(SectorBytes data, std::size_t slot, uint32_t entry) {
  WriteU32(data, slot * dir::kSlotSize, entry);
}

// Takes the first deleted slot or end of list: for member, deleted, member, end it returns 1. When
// the slot found is the end of list, the caller must write a new end after it, as AddEntry does.
std::optional<std::size_t> FindFreeSlot(ConstSectorBytes data) {
  for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
    if (ClassifyEntry(ReadSlot(data, slot)) != EntryKind::kMember) return slot;
  }
  return std::nullopt;
}

// Looks at the whole sector, past any end of list, and returns the first match if the entry is
// there twice.
std::optional<std::size_t> FindSlotOf(ConstSectorBytes data, uint32_t entry) {
  for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
    if (ReadSlot(data, slot) == entry) return slot;
  }
  return std::nullopt;
}

}  // namespace vq2
