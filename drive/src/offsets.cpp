/*
 * Turns a sector number into a byte offset: the 64-bit product is split into halves, planned as
 * one or two device moves, and those moves are added up again. SectorOffset runs that whole path,
 * while LockLength separately joins the two 16-bit parts of a span. Nothing here keeps state.
 */
#include "vq2/drive/offsets.h"

#include <cstddef>
#include <limits>

namespace vq2::drive {
namespace {

// The largest distance one move takes as a signed 32-bit low part.
constexpr int64_t kLargestSingleMove = std::numeric_limits<int32_t>::max();

}  // namespace

Halves MultiplyToHalves(int32_t a, int32_t b) {
  // Both factors are at most 2^31 in size, so the product is exact in 64 bits
  // and its size stays below 2^62.
  int64_t product = static_cast<int64_t>(a) * static_cast<int64_t>(b);
  // Without this, a negative product would become a huge unsigned offset.
  if (product < 1) return {};
  auto value = static_cast<uint64_t>(product);
  return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

int32_t LowWord(int32_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(x & 0xFFFF));
}

int32_t HighWord(int32_t x) { return x >> 16; }

uint64_t LockLength(int32_t span) {
  // Narrowing to 32 bits first keeps a negative word's sign bits out of the upper half.
  uint64_t low = static_cast<uint32_t>(LowWord(span));
  uint64_t high = static_cast<uint32_t>(HighWord(span));
  return high << 32 | low;
}

uint64_t Positioning::Offset() const {
  uint64_t offset = 0;
  for (int i = 0; i < move_count; ++i) {
    const PositionMove& move = moves[static_cast<std::size_t>(i)];
    auto distance = static_cast<uint64_t>(move.distance);
    offset =
        move.from == PositionMove::From::kStart ? distance : offset + distance;
  }
  return offset;
}

Positioning PositionAt(Halves at) {
  auto high = static_cast<int64_t>(at.high) << 32;
  auto low = static_cast<int64_t>(at.low);
  Positioning positioning;
  if (low <= kLargestSingleMove) {
    positioning.moves[0] = {PositionMove::From::kStart, high | low};
    positioning.move_count = 1;
  } else {
    // Sector 5,000,000 of 512 bytes starts at 2,560,000,000, so the moves are 2,147,483,647 and
    // then 412,516,353.
    positioning.moves[0] = {PositionMove::From::kStart,
                            high | kLargestSingleMove};
    positioning.moves[1] = {PositionMove::From::kCurrent,
                            low - kLargestSingleMove};
    positioning.move_count = 2;
  }
  return positioning;
}

uint64_t SectorOffset(int32_t first_sector, int32_t sector_size) {
  return PositionAt(MultiplyToHalves(first_sector, sector_size)).Offset();
}

}  // namespace vq2::drive
