// Builders of a new volume's fixed structures, and the small codecs they
// share: packed-BCD stamps, hexadecimal bytes, the serial text, MAT counters.
// Pure functions over byte spans; no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vq2/layout.h"
#include "vq2/services.h"

namespace vq2 {

using DateTimeStamp = std::array<uint8_t, kDateTimeStampSize>;

// value mod 10 + (value div 10) * 16, for values 0 to 99.
uint8_t ToBcd(int value);
// 0x20, year - 2000, month, day, hour, minute, second (each ToBcd), 0.
// A time the stamp cannot hold is clamped, the same for every writer: a
// year before 2000 gives 2000-01-01 00:00:00, a year after 2099 gives
// 2099-12-31 23:59:59, and a leap second is second 59.
DateTimeStamp MakeDateTimeStamp(const LocalTime& time);
// The local date and time a stamp holds, or nullopt when it holds none: a
// byte of bytes 0 to 6 that is not two decimal digits, a century other than
// 20, a month, hour, minute or second out of range, or a day past the end
// of its month. Byte 7 is not read.
std::optional<LocalTime> ReadDateTimeStamp(const DateTimeStamp& stamp);

// Fills the boot sector with the 512-byte template, operating-system name
// "QM-CORVANE v1.0b", no startup file.
void BuildBootSector(SectorBytes boot);
// Fills the MAT sector: signature, 2880 sectors, DAT at 2 for 6 sectors,
// 2870 free, first free 10, the rest zero.
void BuildMatSector(SectorBytes mat);
// Fills the 3072-byte DAT: sectors 0 to 9 with their system codes, 10 to
// 2879 free, bytes 2880 to 3071 zero.
void BuildDatTable(std::span<uint8_t, kDatBytes> dat_table);
// Fills the RDT sector of a new volume: the random source is reseeded and
// gives the four serial bytes; Created and Modified are the clock's time;
// the name is "NO NAME".
void BuildRdtSector(SectorBytes rdt, Services services);
// Sets all 512 bytes to 0.
void ClearSectorBuffer(SectorBytes sector);

// The operating-system name field of a boot sector, and the volume name of
// an RDT: text fields, read up to the first zero byte.
std::string OperationSystemName(ConstSectorBytes boot);
void SetOperationSystemName(SectorBytes boot, std::string_view name);
std::string DescriptorName(ConstSectorBytes descriptor);
void SetDescriptorName(SectorBytes descriptor, std::string_view name);

inline constexpr char kTemplateVolumeName[] = "NO NAME";

// The MAT counters.
uint32_t GetMatFreeSectorCount(ConstSectorBytes mat);
uint32_t GetMatFirstFreeSector(ConstSectorBytes mat);

}  // namespace vq2
