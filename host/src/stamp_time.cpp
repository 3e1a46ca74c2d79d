#include "vq2/host/stamp_time.h"

namespace vq2::host {

std::optional<std::time_t> StampHostTime(const DateTimeStamp& stamp) {
  std::optional<LocalTime> local = ReadDateTimeStamp(stamp);
  if (!local) return std::nullopt;
  std::tm parts{};
  parts.tm_year = local->year - 1900;
  parts.tm_mon = local->month - 1;
  parts.tm_mday = local->day;
  parts.tm_hour = local->hour;
  parts.tm_min = local->minute;
  parts.tm_sec = local->second;
  // timegm and localtime_r, not mktime: mktime looks at the zone file again
  // on every call (a stat each time), which a mount converting a stamp per
  // request pays for. The zone is read once, at the first conversion.
  const std::time_t as_utc = timegm(&parts);
  if (as_utc == static_cast<std::time_t>(-1)) return std::nullopt;
  // The zone's offset at the wall time read as UTC, then at the time that
  // gives: the second step settles a stamp near a change of offset.
  std::time_t time = as_utc;
  for (int step = 0; step < 2; ++step) {
    std::tm zoned{};
    if (localtime_r(&time, &zoned) == nullptr) return std::nullopt;
    time = as_utc - zoned.tm_gmtoff;
  }
  return time;
}

std::optional<LocalTime> HostLocalTime(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::nullopt;
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

DateTimeStamp HostTimeStamp(std::time_t time) {
  return MakeDateTimeStamp(HostLocalTime(time).value_or(LocalTime{}));
}

}  // namespace vq2::host
