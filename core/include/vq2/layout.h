// On-disk layout of a VQ2 volume: every offset, size, signature and code as a
// named constant, and the little-endian helpers that read and write them.
// Nothing outside this header spells an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vq2 {

// Geometry of a 1.44 MB medium.
inline constexpr std::size_t kSectorSize = 512;
inline constexpr uint32_t kVolumeSectors = 2880;
inline constexpr uint32_t kLastSector = kVolumeSectors - 1;
inline constexpr std::size_t kImageSize = kVolumeSectors * kSectorSize;
inline constexpr uint32_t kDatSectors = 6;
inline constexpr std::size_t kDatBytes = kDatSectors * kSectorSize;  // 3072

// Where a new volume puts its fixed structures.
inline constexpr uint32_t kBootSectorAddress = 0;
inline constexpr uint32_t kNewMatAddress = 1;
inline constexpr uint32_t kNewDatAddress = 2;
inline constexpr uint32_t kNewRdtAddress = 8;
inline constexpr uint32_t kNewRootDataAddress = 9;
inline constexpr uint32_t kFirstDataSector = 10;
inline constexpr uint32_t kNewFreeSectors = kVolumeSectors - kFirstDataSector;
// The largest run an allocation may ask for: everything behind sector 9.
inline constexpr uint32_t kMaxRunLength = kNewFreeSectors;
// Sectors 10 to 2879 of a new image file hold this byte.
inline constexpr uint8_t kNewDataFill = 0xF6;

using SectorBytes = std::span<uint8_t, kSectorSize>;
using ConstSectorBytes = std::span<const uint8_t, kSectorSize>;

// Boot sector (sector 0).
namespace boot {
inline constexpr std::size_t kSectorSizeField = 6;       // 16-bit
inline constexpr std::size_t kVolumeSize = 16;           // 32-bit
inline constexpr std::size_t kStartupFdtAddress = 20;    // 32-bit, 0 = none
inline constexpr std::size_t kMatAddress = 24;           // 32-bit
inline constexpr std::size_t kRdtAddress = 28;           // 32-bit
inline constexpr std::size_t kOperationSystemName = 48;  // text field
inline constexpr std::size_t kOperationSystemNameWidth = 16;
inline constexpr std::size_t kBootCode = 65;
inline constexpr std::size_t kSignature = 510;  // 55 AA
inline constexpr char kTemplateOperationSystemName[] = "QM-CORVANE v1.0b";
// Value the boot code hands to a startup program in AX.
inline constexpr uint16_t kStartupMagic = 713;
// The boot code loads at most this many data sectors in all.
inline constexpr uint32_t kMaxLoadableSectors = 1151;
}  // namespace boot

// MAT sector.
namespace mat {
inline constexpr char kSignature[] = "MAT";
inline constexpr std::size_t kVolumeSize = 4;
inline constexpr std::size_t kDatAddress = 12;
inline constexpr std::size_t kDatSectorCount = 16;
inline constexpr std::size_t kFreeSectorCount = 20;
inline constexpr std::size_t kFirstFreeSector = 24;
}  // namespace mat

// DAT codes. Only kFree is ever interpreted; the others record what a sector
// holds and differ between the two programs (see Profile).
namespace dat {
inline constexpr uint8_t kNoSector = 0x00;
inline constexpr uint8_t kBootSector = 0x01;
inline constexpr uint8_t kMatSector = 0x02;
inline constexpr uint8_t kDatSector = 0x03;
inline constexpr uint8_t kRdtSector = 0x04;
inline constexpr uint8_t kRootData = 0x05;
inline constexpr uint8_t kFree = 0x90;
}  // namespace dat

// Descriptor sectors: RDT, DDT and FDT share the first 64 bytes' layout.
namespace desc {
inline constexpr std::size_t kSignature = 0;  // 3 ASCII letters
inline constexpr std::size_t kSignatureWidth = 3;
inline constexpr std::size_t kFormatByte = 3;
inline constexpr std::size_t kSectorSize = 4;  // 16-bit
inline constexpr std::size_t kReserved6 = 6;   // 16-bit
inline constexpr std::size_t kSelfAddress = 8;
inline constexpr std::size_t kNextDescriptor = 12;
inline constexpr std::size_t kDataSectorCount = 16;
inline constexpr std::size_t kParentAddress = 20;
inline constexpr std::size_t kParentSerialLow = 24;   // 16-bit
inline constexpr std::size_t kParentSerialHigh = 26;  // 16-bit
inline constexpr std::size_t kSerial = 28;            // directories: 4 bytes
inline constexpr std::size_t kSerialLow = 28;         // 16-bit
inline constexpr std::size_t kSerialHigh = 30;        // 16-bit
inline constexpr std::size_t kFileSize = 28;          // files: 32-bit
inline constexpr std::size_t kFormatWord = 32;        // 16-bit
inline constexpr std::size_t kReserved34 = 34;        // 16-bit
inline constexpr std::size_t kReserved36 = 36;
inline constexpr std::size_t kAttributes = 37;
inline constexpr std::size_t kReserved38 = 38;  // two 32-bit values
inline constexpr std::size_t kMarkWord = 46;    // two bytes
inline constexpr std::size_t kCreated = 48;     // DateTimeStamp
inline constexpr std::size_t kModified = 56;    // DateTimeStamp
inline constexpr std::size_t kName = 64;
inline constexpr std::size_t kNameWidth = 64;
inline constexpr std::size_t kExtraText = 128;
inline constexpr std::size_t kExtraTextWidth = 128;
inline constexpr std::size_t kEncodedBytes = 256;  // codecs touch 0..255

inline constexpr char kRdt[] = "RDT";
inline constexpr char kDdt[] = "DDT";
inline constexpr char kFdt[] = "FDT";
// Third signature letter of a removed directory or deleted file.
inline constexpr uint8_t kDeletedMark = 'E';

inline constexpr uint16_t kDirectoryFormatWord = 4;
inline constexpr uint8_t kMark = 90;  // 0x5A, first MarkWord byte
inline constexpr uint8_t kNewAttributes = 1;
inline constexpr char kNewExtraText[] = "0";
}  // namespace desc

// Directory data sectors: 128 four-byte slots.
namespace dir {
inline constexpr std::size_t kSlotSize = 4;
inline constexpr std::size_t kSlotsPerSector = kSectorSize / kSlotSize;
inline constexpr uint32_t kEndOfList = 0;
inline constexpr uint32_t kDeletedEntry = 0xFFFFFFFF;
}  // namespace dir

// Eight packed-BCD bytes: century, year, month, day, hour, minute, second, 0.
inline constexpr std::size_t kDateTimeStampSize = 8;

// Little-endian helpers; every codec goes through these.
inline uint16_t ReadU16(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline uint32_t ReadU32(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) |
         static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}
inline void WriteU16(std::span<uint8_t> bytes, std::size_t offset,
                     uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void WriteU32(std::span<uint8_t> bytes, std::size_t offset,
                     uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Text fields hold one byte per character, zero-filled to their width; a text
// as wide as the field has no terminator. Texts here are byte strings in the
// volume's single-byte code page (Latin-1).
std::string ReadTextField(std::span<const uint8_t> bytes, std::size_t offset,
                          std::size_t width);
// Writes text (cut to width) and zero-fills the rest of the field.
void WriteTextField(std::span<uint8_t> bytes, std::size_t offset,
                    std::size_t width, std::string_view text);

// True when the three bytes at offset spell signature.
bool HasSignature(std::span<const uint8_t> bytes, std::string_view signature);

}  // namespace vq2
