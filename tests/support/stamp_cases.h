// Stamps as they may lie on a volume, each with what it holds and how every
// reader shows it: the core's reader, the field texts, ls, ls --json and
// get -p all take their expectations from this one table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "test_support.h"
#include "vq2/services.h"
#include "vq2/templates.h"

namespace vq2 {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// LocalTime. Fields are not zero-padded: 5 March 2026, 09:08:07 prints as 2026-3-5 9:8:7.
inline void PrintTo(const LocalTime& time, std::ostream* out) {
  *out << time.year << "-" << time.month << "-" << time.day << " " << time.hour
       << ":" << time.minute << ":" << time.second;
}

}  // namespace vq2

namespace vq2::test {

// In a row without a date, time is nullopt, date and clock are the dashed texts and iso is
// nullptr; a new row has to keep these in step.
struct StampCase {
  const char* what;
  const char* bytes;              // eight bytes in hexadecimal
  std::optional<LocalTime> time;  // nullopt: the stamp holds no date
  const char* date;               // StampDateText
  const char* clock;              // StampTimeText
  const char* iso;                // StampIsoText; nullptr when none
  // Rows without a date carry 0 here only to fill the field, so test time before comparing it.
  int64_t utc_seconds;            // the host time under TZ=UTC, when valid
};

// A stamp from eight bytes in hexadecimal.
inline DateTimeStamp StampOf(const char* hex) {
  // Starting from zeros and copying at most the stamp's size means that short text leaves the
  // remaining bytes zero and long text is cut off.
  DateTimeStamp stamp{};
  const std::vector<uint8_t> bytes = Hex(hex);
  std::copy_n(bytes.begin(), std::min(bytes.size(), stamp.size()),
              stamp.begin());
  return stamp;
}

// What the date and clock columns expect for each stamp that holds no date.
inline constexpr const char* kNoDate = "--/--/----";
inline constexpr const char* kNoTime = "--:--:--";

// Each byte holds two decimal digits: century, year, month, day, hour, minute, second, then the
// unread byte 7. So 20 26 12 21 03 14 27 is 21 December 2026, 03:14:27. The letter-nibble rows
// matter because adding up digits alone would let some through: day 0F would come out as 0 * 10 +
// 15 = 15 and minute 0C as 12, both in range. The remaining rejected rows sit on or just past a
// limit, such as hour 24 or 31 April, except the last, which is zero throughout.
inline const StampCase kStampCases[] = {
    {"a date", "20 26 12 21 03 14 27 00", LocalTime{2026, 12, 21, 3, 14, 27},
     "21/12/2026", "03:14:27", "2026-12-21T03:14:27", 1797822867},
    {"the first stamp", "20 00 01 01 00 00 00 00",
     LocalTime{2000, 1, 1, 0, 0, 0}, "01/01/2000", "00:00:00",
     "2000-01-01T00:00:00", 946684800},
    {"the last stamp", "20 99 12 31 23 59 59 00",
     LocalTime{2099, 12, 31, 23, 59, 59}, "31/12/2099", "23:59:59",
     "2099-12-31T23:59:59", 4102444799},
    {"29 February of a leap year", "20 24 02 29 12 00 00 00",
     LocalTime{2024, 2, 29, 12, 0, 0}, "29/02/2024", "12:00:00",
     "2024-02-29T12:00:00", 1709208000},
    {"29 February 2000, a leap year by the 400 rule", "20 00 02 29 06 30 00 00",
     LocalTime{2000, 2, 29, 6, 30, 0}, "29/02/2000", "06:30:00",
     "2000-02-29T06:30:00", 951805800},
    {"30 April", "20 26 04 30 08 00 00 00", LocalTime{2026, 4, 30, 8, 0, 0},
     "30/04/2026", "08:00:00", "2026-04-30T08:00:00", 1777536000},
    {"byte 7 is not read", "20 26 03 05 09 08 07 FF",
     LocalTime{2026, 3, 5, 9, 8, 7}, "05/03/2026", "09:08:07",
     "2026-03-05T09:08:07", 1772701687},
    {"month 0x1A", "20 26 1A 05 09 08 07 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"a nibble A-F in the year", "20 2B 03 05 09 08 07 00", std::nullopt,
     kNoDate, kNoTime, nullptr, 0},
    {"a nibble A-F in the day", "20 26 03 0F 09 08 07 00", std::nullopt,
     kNoDate, kNoTime, nullptr, 0},
    {"a nibble A-F in the hour", "20 26 03 05 A9 08 07 00", std::nullopt,
     kNoDate, kNoTime, nullptr, 0},
    {"a nibble A-F in the minute", "20 26 03 05 09 0C 07 00", std::nullopt,
     kNoDate, kNoTime, nullptr, 0},
    {"a nibble A-F in the second", "20 26 03 05 09 08 5E 00", std::nullopt,
     kNoDate, kNoTime, nullptr, 0},
    {"a nibble A-F in the century", "2A 26 03 05 09 08 07 00", std::nullopt,
     kNoDate, kNoTime, nullptr, 0},
    {"century 0x19", "19 99 12 31 23 59 59 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"century 0x21", "21 00 01 01 00 00 00 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"month 0", "20 26 00 05 09 08 07 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"month 13", "20 26 13 05 09 08 07 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"day 0", "20 26 03 00 09 08 07 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"31 April", "20 26 04 31 09 08 07 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"29 February of a year that is no leap year", "20 26 02 29 09 08 07 00",
     std::nullopt, kNoDate, kNoTime, nullptr, 0},
    {"29 February 2099", "20 99 02 29 00 00 00 00", std::nullopt, kNoDate,
     kNoTime, nullptr, 0},
    {"hour 24", "20 26 03 05 24 00 00 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"minute 60", "20 26 03 05 09 60 00 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"second 60", "20 26 03 05 09 08 60 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
    {"all zero", "00 00 00 00 00 00 00 00", std::nullopt, kNoDate, kNoTime,
     nullptr, 0},
};

}  // namespace vq2::test
