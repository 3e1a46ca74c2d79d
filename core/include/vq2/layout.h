// On-disk layout of a VQ2 volume: every offset, size, signature and code as a
// named constant, and the little-endian helpers that read and write them.
// Nothing outside this header spells an offset.
#pragma once

#include <array>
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
// A track is one side of one cylinder: 80 cylinders of two sides.
inline constexpr uint32_t kSectorsPerTrack = 18;
inline constexpr uint32_t kTrackCount =
    kVolumeSectors / kSectorsPerTrack;  // 160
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

// Checks of the layout above, made wherever this header is compiled.
namespace layout_check {

// A field of a sector (offset and width in bytes), or a run of a volume
// (first sector and sector count).
struct Span {
  std::size_t start;
  std::size_t size;
};

// True when the spans, in the order listed, each start at or after the end
// of the one before (none overlaps the next) and the last ends within limit.
template <std::size_t N>
constexpr bool InOrderWithin(const std::array<Span, N>& spans,
                             std::size_t limit) {
  std::size_t end = 0;
  for (const Span& span : spans) {
    if (span.size == 0 || span.start < end) return false;
    end = span.start + span.size;
  }
  return end <= limit;
}

// True when the spans follow one another from 0 with no gap and the last
// ends exactly at end.
template <std::size_t N>
constexpr bool Contiguous(const std::array<Span, N>& spans, std::size_t end) {
  std::size_t next = 0;
  for (const Span& span : spans) {
    if (span.size == 0 || span.start != next) return false;
    next = span.start + span.size;
  }
  return next == end;
}

// True when text is as many capital letters as a signature field holds.
template <std::size_t N>
constexpr bool IsSignature(const char (&text)[N]) {
  if (N != desc::kSignatureWidth + 1) return false;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (text[i] < 'A' || text[i] > 'Z') return false;
  }
  return true;
}

// True when no value of the table equals value.
template <std::size_t N>
constexpr bool NoneIs(const std::array<uint8_t, N>& values, uint8_t value) {
  for (uint8_t each : values) {
    if (each == value) return false;
  }
  return true;
}

// The runs of a new volume, in sectors.
inline constexpr std::array<Span, 6> kNewVolumeRuns = {{
    {kBootSectorAddress, 1},
    {kNewMatAddress, 1},
    {kNewDatAddress, kDatSectors},
    {kNewRdtAddress, 1},
    {kNewRootDataAddress, 1},
    {kFirstDataSector, kNewFreeSectors},
}};

// The boot sector's fields; the boot code, its variables and messages take
// everything from kBootCode to the signature.
inline constexpr std::array<Span, 8> kBootSectorFields = {{
    {boot::kSectorSizeField, 2},
    {boot::kVolumeSize, 4},
    {boot::kStartupFdtAddress, 4},
    {boot::kMatAddress, 4},
    {boot::kRdtAddress, 4},
    {boot::kOperationSystemName, boot::kOperationSystemNameWidth},
    {boot::kBootCode, boot::kSignature - boot::kBootCode},
    {boot::kSignature, 2},
}};

inline constexpr std::array<Span, 6> kMatFields = {{
    {0, sizeof(mat::kSignature) - 1},
    {mat::kVolumeSize, 4},
    {mat::kDatAddress, 4},
    {mat::kDatSectorCount, 4},
    {mat::kFreeSectorCount, 4},
    {mat::kFirstFreeSector, 4},
}};

// The descriptor fields of RDT, DDT and FDT alike (a file keeps its size
// where a directory keeps its serial).
inline constexpr std::array<Span, 21> kDescriptorFields = {{
    {desc::kSignature, desc::kSignatureWidth},
    {desc::kFormatByte, 1},
    {desc::kSectorSize, 2},
    {desc::kReserved6, 2},
    {desc::kSelfAddress, 4},
    {desc::kNextDescriptor, 4},
    {desc::kDataSectorCount, 4},
    {desc::kParentAddress, 4},
    {desc::kParentSerialLow, 2},
    {desc::kParentSerialHigh, 2},
    {desc::kSerial, 4},
    {desc::kFormatWord, 2},
    {desc::kReserved34, 2},
    {desc::kReserved36, 1},
    {desc::kAttributes, 1},
    {desc::kReserved38, 8},
    {desc::kMarkWord, 2},
    {desc::kCreated, kDateTimeStampSize},
    {desc::kModified, kDateTimeStampSize},
    {desc::kName, desc::kNameWidth},
    {desc::kExtraText, desc::kExtraTextWidth},
}};

// The DAT codes of the sectors a new volume uses for its structures, and of
// the bytes behind the last sector.
inline constexpr std::array<uint8_t, 6> kNewVolumeCodes = {
    dat::kNoSector,  dat::kBootSector, dat::kMatSector,
    dat::kDatSector, dat::kRdtSector,  dat::kRootData};

static_assert(kImageSize == 1'474'560, "a 1.44 MB medium");
static_assert(kTrackCount * kSectorsPerTrack == kVolumeSectors,
              "the medium is whole tracks");
static_assert(kDatBytes == 3072 && kDatBytes >= kVolumeSectors,
              "one DAT byte for each sector, in six sectors");
static_assert(Contiguous(kNewVolumeRuns, kVolumeSectors),
              "a new volume's structures follow one another from sector 0, "
              "and its free sectors fill the rest");
static_assert(InOrderWithin(kBootSectorFields, kSectorSize),
              "boot sector fields in order, apart, within the sector");
static_assert(boot::kSignature + 2 == kSectorSize,
              "55 AA ends the boot sector");
static_assert(InOrderWithin(kMatFields, kSectorSize),
              "MAT fields in order, apart, within the sector");
static_assert(Contiguous(kDescriptorFields, 256),
              "descriptor fields follow one another over bytes 0 to 255");
static_assert(desc::kFileSize == desc::kSerial,
              "a file's size shares bytes 28 to 31 with a directory's serial");
static_assert(IsSignature(desc::kRdt) && IsSignature(desc::kDdt) &&
                  IsSignature(desc::kFdt) && IsSignature(mat::kSignature),
              "every signature is three capital letters");
static_assert(desc::kRdt[2] == 'T' && desc::kDdt[2] == 'T' &&
                  desc::kFdt[2] == 'T' && desc::kDeletedMark != 'T',
              "the deleted mark replaces the third letter of every signature");
static_assert(dir::kSlotsPerSector == 128 &&
                  dir::kSlotsPerSector * dir::kSlotSize == kSectorSize,
              "a directory data sector is 128 slots with nothing left over");
static_assert(NoneIs(kNewVolumeCodes, dat::kFree),
              "no sector of a new volume's structures reads as free");

}  // namespace layout_check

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
