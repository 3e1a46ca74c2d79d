// What SOURCE_DATE_EPOCH asks of vq2: every date it writes is that instant,
// and every random byte follows from it and the command line, so that the
// same commands give the same image byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vq2::cli {

// The seconds since 1970-01-01 00:00:00 UTC that text gives: decimal
// digits only, at most 18 of them; nullopt for anything else.
std::optional<int64_t> ParseSourceDateEpoch(std::string_view text);

// The seed of the random source for one run: the instant and every
// argument, so that two runs with other arguments (two mkdir of different
// names) draw different serials, and two alike draw the same.
uint64_t ReproducibleSeed(int64_t epoch, int argc, const char* const* argv);

}  // namespace vq2::cli
