// The texts of single fields as both front ends show them: a member's
// attributes, the date and time of a stamp, a volume's serial. Texts are
// ASCII; the bytes behind them are shown as they lie, never checked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vq2/files.h"
#include "vq2/layout.h"

namespace vq2::words {

// "r", then one letter of "wxrwxrwx" for each of bits 0 to 7, "-" for a
// clear bit: 0x01 is "rw-------".
std::string AttributeText(uint8_t attributes);

// "dd/mm/ccyy" from a stamp as it lies on disk: bytes 3, 2, then 0 and 1,
// each as two hexadecimal digits, which packed BCD reads as decimal.
std::string StampDateText(std::span<const uint8_t, kDateTimeStampSize> stamp);

// "hh:mm:ss" from bytes 4, 5 and 6 of a stamp.
std::string StampTimeText(std::span<const uint8_t, kDateTimeStampSize> stamp);

// "HHHH-HHHH": the serial's high half, "-", its low half, in upper-case
// hexadecimal. 0x04030201 (stored 01 02 03 04) is "0403-0201".
std::string SerialText(uint32_t serial);

// A member's type as a listing shows it: "File" for a file, "DIR" for a
// directory, "-" for anything else.
std::string_view MemberTypeText(MemberKind kind);

// The byte in upper-case hexadecimal, always two digits ("0A").
std::string HexByte(uint8_t value);

}  // namespace vq2::words
