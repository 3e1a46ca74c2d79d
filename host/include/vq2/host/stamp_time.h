// The one converter between the volume's stamps and host times. A stamp
// holds a local date and time (packed BCD, no time zone), so a host time is
// read and written as the host's local time. Every front end converts
// through here: copying out with its date, recording a host file's date, the
// mount's stat and utimens, and the desktop's host-file dates.
#pragma once

#include <ctime>
#include <optional>

#include "vq2/services.h"
#include "vq2/templates.h"

namespace vq2::host {

// The host time of a stamp read as local time, or nullopt when the stamp
// holds no date (see ReadDateTimeStamp): such a stamp is never turned into
// an invented time.
std::optional<std::time_t> StampHostTime(const DateTimeStamp& stamp);

// The local date and time of a host time, as a clock gives it; nullopt when
// the host cannot convert it.
std::optional<LocalTime> HostLocalTime(std::time_t time);

// The stamp of a host time read as local time, clamped to what a stamp
// holds as MakeDateTimeStamp clamps (a year before 2000 gives 2000-01-01
// 00:00:00); a time the host cannot convert gives the first stamp time.
DateTimeStamp HostTimeStamp(std::time_t time);

}  // namespace vq2::host
