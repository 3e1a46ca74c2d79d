// What SOURCE_DATE_EPOCH asks of vq2: every date it writes is that instant,
// and every random byte follows from it, so that the same commands give the
// same image byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vq2::cli {

// The seconds since 1970-01-01 00:00:00 UTC that text gives: decimal
// digits only, at most 18 of them; nullopt for anything else.
std::optional<int64_t> ParseSourceDateEpoch(std::string_view text);

}  // namespace vq2::cli
