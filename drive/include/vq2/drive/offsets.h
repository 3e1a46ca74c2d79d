// The arithmetic of a raw drive transfer: where sector n starts on the
// device, carried as two 32-bit halves; how the device position is reached
// from those halves; and the 16-bit split of a length for the lock.
#pragma once

#include <array>
#include <cstdint>

namespace vq2::drive {

// An unsigned 64-bit value as its low (bits 0 to 31) and high (bits 32 to 63)
// halves.
struct Halves {
  uint32_t low = 0;
  uint32_t high = 0;
  friend bool operator==(const Halves&, const Halves&) = default;
};

// The exact product a * b as two halves. A product below 1 (either factor 0,
// or exactly one of them negative) gives (0, 0); otherwise the halves are
// those of the exact product, which always fits in 63 bits.
Halves MultiplyToHalves(int32_t a, int32_t b);

// The low 16 bits of x, sign-extended: LowWord(0x7E00) is 32256,
// LowWord(0x8000) is -32768.
int32_t LowWord(int32_t x);

// x shifted right by 16 bits, keeping its sign: HighWord(0x10000) is 1,
// HighWord(-1) is -1.
int32_t HighWord(int32_t x);

// The length a lock of span bytes covers when its two 32-bit length halves are
// LowWord(span) and HighWord(span), each taken as an unsigned 32-bit value.
// It equals span for every span from 0 to 32767, which holds every transfer
// of at most 63 sectors; past that the sign of LowWord makes it wrong.
uint64_t LockLength(int32_t span);

// One move of the device position.
struct PositionMove {
  enum class From : uint8_t { kStart, kCurrent };
  From from = From::kStart;
  int64_t distance = 0;
  friend bool operator==(const PositionMove&, const PositionMove&) = default;
};

// The moves that reach a position given as halves. A low half up to
// 2,147,483,647 fits a signed 32-bit distance and takes one move from the
// start (with the high half); a larger one takes a move of 2,147,483,647 from
// the start and a second move of the rest from there.
struct Positioning {
  std::array<PositionMove, 2> moves{};
  int move_count = 0;

  // The byte offset the moves reach, from position 0.
  uint64_t Offset() const;
};

// The moves that reach the position at.
Positioning PositionAt(Halves at);

// The byte offset where sector first_sector of a device of sector_size-byte
// sectors starts: the product as halves, reached through PositionAt.
uint64_t SectorOffset(int32_t first_sector, int32_t sector_size);

}  // namespace vq2::drive
