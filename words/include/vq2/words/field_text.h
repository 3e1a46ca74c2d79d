// The texts of single fields as both front ends show them: a member's
// attributes, the date and time of a stamp, a volume's serial. Texts are
// ASCII; a date shows only digits, or dashes when its stamp holds no date.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vq2/files.h"
#include "vq2/layout.h"

namespace vq2::words {

// "r", then one letter of "wxrwxrwx" for each of bits 0 to 7, "-" for a
// clear bit: 0x01 is "rw-------".
std::string AttributeText(uint8_t attributes);

// "dd/mm/yyyy" of the date a stamp holds (see ReadDateTimeStamp), or
// "--/--/----" when it holds none, so that no listing shows a non-digit
// inside a date.
std::string StampDateText(std::span<const uint8_t, kDateTimeStampSize> stamp);

// "hh:mm:ss" of the time a stamp holds, or "--:--:--" when the stamp holds
// no date: a stamp is judged whole, so its date and time show alike.
std::string StampTimeText(std::span<const uint8_t, kDateTimeStampSize> stamp);

// "yyyy-mm-ddThh:mm:ss" (ISO 8601, no zone: stamps are local time) of the
// date and time a stamp holds, or nullopt when it holds none.
std::optional<std::string> StampIsoText(
    std::span<const uint8_t, kDateTimeStampSize> stamp);

// "HHHH-HHHH": the serial's high half, "-", its low half, in upper-case
// hexadecimal. 0x04030201 (stored 01 02 03 04) is "0403-0201".
std::string SerialText(uint32_t serial);

// A member's type as a listing shows it: "File" for a file, "DIR" for a
// directory, "-" for anything else.
std::string_view MemberTypeText(MemberKind kind);

// The byte in upper-case hexadecimal, always two digits ("0A").
std::string HexByte(uint8_t value);

}  // namespace vq2::words
