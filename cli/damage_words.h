// The words of what unread sectors cost a volume and its files, one
// wording for every sub-command that tells it (rescue, check --bad-map,
// get --salvage).
#pragma once

#include <string>
#include <vector>

#include "vq2/damage_report.h"
#include "vq2/files.h"

namespace vq2::cli {

// "bytes 512-1023, 2048-2100": ranges of a file, in order.
std::string BytesText(const std::vector<ByteRange>& ranges);

// What get says of a copy's unread bytes: "bytes 512-1023 unread, written
// as zeros" when the copy was written, else "bytes 512-1023 unread; not
// copied (--salvage copies it with zeros there)".
std::string UnreadBytesText(const std::vector<ByteRange>& ranges, bool written);

// One line for each damaged structure, then each damaged member, in the
// report's order, in the words the desktop shows too: "the DAT (sectors 2-7)
// unread: the allocation must be rebuilt ...", "/DOCS/LETTER.TXT: 2 of 14
// sectors unread (sectors 1201-1202)".
std::vector<std::string> DamageLines(const DamageReport& report);

}  // namespace vq2::cli
