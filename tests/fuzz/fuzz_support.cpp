/*
 * Backs the harnesses with a sector device in memory, a small patch language for disk images, and
 * a judge that reads a volume's structures from raw bytes. An input's bytes go through InputReader
 * into ApplyPatches, which edits a seed image; the code under test then works on it through
 * FaultyDevice, which may fail a chosen transfer. DirtySectors ties these together: patches and
 * device writes both mark the sectors they change, and ReusedImage restores just those before the
 * next run. The judging functions walk the image with LinkWalk, which must be opened successfully
 * before its tree or allocation table is used. A broken property ends the process through Fail.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "seed_volumes.h"
#include "vq2/format.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2::fuzz {
namespace {

// The string is built on the first call, so it exists whatever the order in which other globals
// are initialised.
std::string& CurrentInput() {
  static std::string name;
  return name;
}

constexpr int32_t kIoError = EIO;
constexpr int32_t kShortTransfer = 75;  // what the image store gives

}  // namespace

void Fail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line,
               what.c_str());
  if (!CurrentInput().empty()) {
    std::fprintf(stderr, "  input: %s\n", CurrentInput().c_str());
  }
  // Flushed by hand because abort is not required to flush open streams.
  std::fflush(stderr);
#ifdef VQ2_FUZZ_REPLAY
  std::exit(1);
#else
  std::abort();  // libFuzzer keeps the input
#endif
}

// The environment is read once, on the first call; a later change has no effect. Only the exact
// value "1" turns it on.
bool Strict() {
  static const bool strict = [] {
    const char* value = std::getenv("VQ2_FUZZ_STRICT");
    return value != nullptr && std::string(value) == "1";
  }();
  return strict;
}

void SetCurrentInput(std::string name) { CurrentInput() = std::move(name); }

// --- InputReader ------------------------------------------------------------

uint8_t InputReader::U8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }

uint16_t InputReader::U16() {
  // The low byte is taken in a statement of its own, because the two operands of | may be
  // evaluated in either order. The bytes 34 12 give 0x1234.
  uint16_t low = U8();
  return static_cast<uint16_t>(low | U8() << 8);
}

uint32_t InputReader::U32() {
  uint32_t low = U16();
  // The cast comes before the shift: a uint16_t would be promoted to a signed int, and a high half
  // of 0x8000 or more would not fit it after shifting.
  return low | static_cast<uint32_t>(U16()) << 16;
}

std::string InputReader::Text(std::size_t max) {
  // The modulo makes any length byte valid: with max 32, a byte of 40 gives 40 % 33 = 7. With max
  // 255 the byte is taken as it is, which DiffPatches relies on.
  std::size_t length = U8() % (max + 1);
  // Cuts the length to what is left, so a text at the end of the input comes out short or empty
  // and at_ never passes the end.
  length = std::min(length, bytes_.size() - std::min(at_, bytes_.size()));
  std::string text(reinterpret_cast<const char*>(bytes_.data()) + at_, length);
  at_ += length;
  return text;
}

std::span<const uint8_t> InputReader::Rest() {
  std::span<const uint8_t> rest =
      at_ < bytes_.size() ? bytes_.subspan(at_) : std::span<const uint8_t>();
  // Nothing is left for later calls: they give zeros and empty texts.
  at_ = bytes_.size();
  return rest;
}

// --- DirtySectors and FaultyDevice
// --------------------------------------------

void DirtySectors::Mark(std::size_t first, std::size_t length) {
  // Without this, first + length - 1 would name the byte before the range, or wrap around when
  // first is 0.
  if (length == 0) return;
  // The last byte decides the last sector: 4 bytes from offset 510 end at byte 513, so sectors 0
  // and 1 are both marked. The clamp keeps the index inside marked_.
  std::size_t last =
      std::min<std::size_t>((first + length - 1) / kSectorSize, kLastSector);
  for (std::size_t s = first / kSectorSize; s <= last; ++s) {
    // Keeps sectors_ free of duplicates, so Restore copies a sector once however often it was
    // written.
    if (marked_[s]) continue;
    marked_[s] = true;
    sectors_.push_back(static_cast<uint32_t>(s));
  }
}

void DirtySectors::Restore(std::vector<uint8_t>& image,
                           const std::vector<uint8_t>& base) {
  for (uint32_t s : sectors_) {
    auto at = static_cast<std::ptrdiff_t>(std::size_t{s} * kSectorSize);
    std::copy_n(base.begin() + at, kSectorSize, image.begin() + at);
    // Flags are cleared one by one along the list, so the cost follows the number of changed
    // sectors and not the size of the volume.
    marked_[s] = false;
  }
  sectors_.clear();
}

void FaultyDevice::FailAt(uint32_t fail_at, bool from_then_on,
                          Counted counted) {
  fail_at_ = fail_at;
  from_then_on_ = from_then_on;
  counted_ = counted;
  // Counting starts afresh with the next transfer. faults_ is kept, so faulted() still tells of
  // failures injected before this call.
  seen_ = 0;
}

bool FaultyDevice::Inject(bool is_write) {
  // For kReads the inner comparison is false, which equals is_write exactly for a read; for
  // kWrites it is true and matches a write.
  bool counts =
      counted_ == Counted::kAll || (counted_ == Counted::kWrites) == is_write;
  if (!counts || fail_at_ == 0) return false;
  ++seen_;
  // With fail_at_ 3, a single failure hits the third counted transfer and the fourth goes through;
  // with from_then_on_ the third and all counted ones after it fail.
  bool fails = from_then_on_ ? seen_ >= fail_at_ : seen_ == fail_at_;
  if (fails) ++faults_;
  return fails;
}

// Checks a transfer and works out its place without copying anything; Read and Write do the
// copying. On a refusal offset and moved are left as they were, so the caller must return before
// using them.
int32_t FaultyDevice::Move(uint32_t first, int32_t count,
                           std::size_t buffer_size, std::size_t& offset,
                           std::size_t& moved) const {
  if (count < 1 || first > kLastSector) return kTransferRefused;
  VQ2_FUZZ_EXPECT(count <= max_sectors_,
                  "a transfer of " + std::to_string(count) +
                      " sectors to a device that takes " +
                      std::to_string(max_sectors_) + " a call");
  std::size_t wanted = static_cast<std::size_t>(count) * kSectorSize;
  VQ2_FUZZ_EXPECT(wanted <= buffer_size,
                  "a transfer of " + std::to_string(count) +
                      " sectors into a buffer of " +
                      std::to_string(buffer_size) + " bytes");
  offset = static_cast<std::size_t>(first) * kSectorSize;
  // A run past the end is cut: two sectors from 2879 want 1024 bytes but move 512, and the result
  // is then kShortTransfer. The subtraction needs an image of full volume size, so that offset
  // lies inside it.
  moved = std::min(wanted, image_.size() - offset);
  return moved == wanted ? kTransferOk : kShortTransfer;
}

int32_t FaultyDevice::Read(uint32_t first, int32_t count,
                           std::span<uint8_t> buffer) {
  // Counted before any test, so refused and failed reads are included.
  ++reads_;
  ++operation_reads_;
  if (!budgeted_) {
    // No operation started: an observer's reads, not held to a budget.
  } else if (Strict() && operation_reads_ > kReadBudget) {
    Fail(__FILE__, __LINE__,
         "one operation read more than " + std::to_string(kReadBudget) +
             " sectors of a 2880-sector volume");
  }
  // Recorded as a fault, so that a harness asking faulted() knows the error came from the device.
  // This read returns before Inject and does not advance the count towards fail_at_.
  if (budgeted_ && !Strict() && operation_reads_ > kQuickReadBudget) {
    ++faults_;
    return kIoError;
  }
  if (Inject(false)) return kIoError;
  std::size_t offset = 0;
  std::size_t moved = 0;
  int32_t result = Move(first, count, buffer.size(), offset, moved);
  // Only a refusal skips the copy; a short transfer still delivers the part that fits, together
  // with its error code.
  if (result == kTransferRefused) return result;
  std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), moved,
              buffer.begin());
  return result;
}

int32_t FaultyDevice::Write(uint32_t first, int32_t count,
                            std::span<const uint8_t> buffer) {
  ++writes_;
  // An injected failure returns before the copy and the marking, so the image and the dirty list
  // stay as they were.
  if (Inject(true)) return kIoError;
  std::size_t offset = 0;
  std::size_t moved = 0;
  int32_t result = Move(first, count, buffer.size(), offset, moved);
  if (result == kTransferRefused) return result;
  std::copy_n(buffer.begin(), moved,
              image_.begin() + static_cast<std::ptrdiff_t>(offset));
  // Marks the bytes really moved, not those asked for. Without the mark, ReusedImage would carry
  // this write over into the next run.
  if (dirty_) dirty_->Mark(offset, moved);
  return result;
}

// --- Images and patches -----------------------------------------------------

bool AllBytesAre(std::span<const uint8_t> bytes, uint8_t value) {
  std::array<uint8_t, kSectorSize> block;
  block.fill(value);
  while (!bytes.empty()) {
    // The last piece may be shorter than a sector. An empty span never enters the loop and counts
    // as a match.
    std::size_t n = std::min(bytes.size(), block.size());
    if (std::memcmp(bytes.data(), block.data(), n) != 0) return false;
    bytes = bytes.subspan(n);
  }
  return true;
}

// The image is built on the first call and handed out by reference. Its address stays the same for
// the whole run, so it can serve to recognise the image.
const std::vector<uint8_t>& FreshImage() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> bytes(kImageSize, 0);
    FaultyDevice device(bytes);
    FixedServices fixed;
    if (!FormatVolume(device, {}, fixed.services()).ok()) {
      Fail(__FILE__, __LINE__, "formatting the fresh image failed");
    }
    return bytes;
  }();
  return image;
}

// Each round takes at least the operation byte, so the loop ends for any input. Fields missing at
// the end of the input read as 0. The image must have full volume size, since places are reduced
// to that range and not to image.size().
void ApplyPatches(std::span<const uint8_t> patches, std::vector<uint8_t>& image,
                  DirtySectors* dirty) {
  auto mark = [dirty](std::size_t first, std::size_t length) {
    if (dirty) dirty->Mark(first, length);
  };
  InputReader in(patches);
  // The sector, then the offset in it; two statements, since the order in
  // which a call's arguments are taken is not fixed.
  auto at = [&in] {
    // Both values are reduced, so every pair names a byte on the volume: sector 2881 with offset
    // 513 becomes sector 1, offset 1.
    uint16_t sector = in.U16();
    uint16_t offset = in.U16();
    return std::size_t{sector % kVolumeSectors} * kSectorSize +
           offset % kSectorSize;
  };
  while (!in.empty()) {
    // The modulo leaves just the four values handled below, so no operation byte is invalid.
    switch (static_cast<PatchOp>(in.U8() % 4)) {
      case PatchOp::kBytes: {
        std::size_t start = at();
        std::string bytes = in.Text(255);
        // Only the end of the image cuts the run; it may cross from one sector into the next.
        std::size_t n = std::min(bytes.size(), image.size() - start);
        std::copy_n(bytes.begin(), n,
                    image.begin() + static_cast<std::ptrdiff_t>(start));
        mark(start, n);
        break;
      }
      case PatchOp::kFill: {
        std::size_t start = at();
        std::size_t length =
            std::min<std::size_t>(in.U16(), image.size() - start);
        uint8_t value = in.U8();
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(start), length,
                    value);
        mark(start, length);
        break;
      }
      case PatchOp::kWords: {
        std::size_t start = at();
        uint8_t n = in.U8();
        uint32_t value = in.U32();
        uint32_t step = in.U32();
        // Stops before a word that would not fit whole. The start need not be aligned, so a word
        // can straddle two sectors, and marking 4 bytes covers both.
        for (uint8_t i = 0; i < n && start + 4 <= image.size(); ++i) {
          WriteU32(image, start, value);
          mark(start, 4);
          start += 4;
          // Unsigned arithmetic wraps, so a step of 0xFFFFFFFF counts down by one.
          value += step;
        }
        break;
      }
      case PatchOp::kClone: {
        uint32_t from = in.U16() % kVolumeSectors;
        uint32_t to = in.U16() % kVolumeSectors;
        uint8_t n = in.U8();
        // The source is copied out first, because the target range may include the source sector
        // itself.
        std::vector<uint8_t> sector(
            image.begin() + static_cast<std::ptrdiff_t>(from * kSectorSize),
            image.begin() +
                static_cast<std::ptrdiff_t>((from + 1) * kSectorSize));
        // Targets past the volume are dropped, not wrapped: 4 copies from 2878 on write sectors
        // 2878 and 2879 only.
        for (uint32_t target = to; target < to + n && target < kVolumeSectors;
             ++target) {
          WriteU32(sector, desc::kSelfAddress, target);
          std::copy(sector.begin(), sector.end(),
                    image.begin() +
                        static_cast<std::ptrdiff_t>(target * kSectorSize));
          mark(std::size_t{target} * kSectorSize, kSectorSize);
        }
        break;
      }
    }
  }
}

std::vector<uint8_t> PatchedImage(std::span<const uint8_t> patches) {
  // Works on a copy, so the shared fresh image stays unchanged.
  std::vector<uint8_t> image = FreshImage();
  ApplyPatches(patches, image);
  return image;
}

// Returns the same vector each time, so a reference from an earlier call sees the new contents.
// Writes made to it other than through a device given dirty() must be marked by hand, or the next
// run starts from a changed image.
std::vector<uint8_t>& ReusedImage::Load(uint8_t volume,
                                        std::span<const uint8_t> patches) {
  const std::vector<uint8_t>& base = SeedImage(volume);
  // Seed volumes are told apart by address and not by content, which needs SeedImage to return the
  // same object for the same volume.
  if (&base == base_) {
    dirty_.Restore(image_, base);
#ifdef VQ2_FUZZ_REPLAY
    VQ2_FUZZ_EXPECT(image_ == base,
                    "the last run changed a sector it did not mark");
#endif
  } else {
    dirty_.Restore(image_, base);  // only clears the marks
    std::copy(base.begin(), base.end(), image_.begin());
    base_ = &base;
  }
  // Patches come after the restore and are marked like device writes, so the next Load undoes them
  // as well.
  ApplyPatches(patches, image_, &dirty_);
  return image_;
}

namespace {

// Low byte first, as InputReader::U16 reads it. Higher bits are dropped, so callers keep values to
// 16 bits.
void PutU16(std::vector<uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Writes the five bytes a kBytes or kFill record begins with, in the order ApplyPatches takes
// them: position 1030 becomes sector 2, offset 6.
void PutPlace(std::vector<uint8_t>& out, PatchOp op, std::size_t at) {
  out.push_back(static_cast<uint8_t>(op));
  PutU16(out, at / kSectorSize);
  PutU16(out, at % kSectorSize);
}

// A run of equal bytes this long is cheaper as a fill than as bytes.
constexpr std::size_t kFillWorthIt = 8;

// Length of the run of equal bytes starting at at, never reaching past end.
std::size_t SameRun(std::span<const uint8_t> to, std::size_t at,
                    std::size_t end) {
  std::size_t k = at;
  while (k < end && to[k] == to[at]) ++k;
  return k - at;
}

}  // namespace

std::vector<uint8_t> DiffPatches(std::span<const uint8_t> from,
                                 std::span<const uint8_t> to) {
  if (from.size() != to.size()) {
    // Records overwrite bytes in place and cannot make an image longer or shorter.
    throw std::invalid_argument("images of different sizes");
  }
  std::vector<uint8_t> out;
  std::size_t i = 0;
  while (i < to.size()) {
    if (from[i] == to[i]) {
      ++i;
      continue;
    }
    // A stretch that differs, with gaps of fewer than 6 equal bytes bridged
    // (a new record costs 6 bytes).
    std::size_t end = i;
    std::size_t equal = 0;
    for (std::size_t k = i; k < to.size() && equal < 6; ++k) {
      if (from[k] == to[k]) {
        ++equal;
      } else {
        equal = 0;
        // end moves only past a byte that differs, so equal bytes trailing the stretch are left
        // out. With 3 differing, 4 equal and 2 differing bytes, the stretch is 9 long; with 6
        // equal bytes between them it ends after the first 3.
        end = k + 1;
      }
    }
    while (i < end) {
      std::size_t same = SameRun(to, i, end);
      if (same >= kFillWorthIt) {
        // The length field has 16 bits. A run of 70000 is written as a fill of 65535, and the
        // remaining 4465 bytes are taken up by the next round.
        std::size_t length = std::min<std::size_t>(same, 0xFFFF);
        PutPlace(out, PatchOp::kFill, i);
        PutU16(out, length);
        out.push_back(to[i]);
        i += length;
        continue;
      }
      // Bytes up to the next long run of equal bytes, at most 255.
      std::size_t stop = i;
      // The run at i is too short for a fill here, so stop advances at least once and the outer
      // loop always makes progress. The limit of 255 is what the length byte can hold.
      while (stop < end && stop - i < 255 &&
             SameRun(to, stop, end) < kFillWorthIt) {
        ++stop;
      }
      PutPlace(out, PatchOp::kBytes, i);
      out.push_back(static_cast<uint8_t>(stop - i));
      out.insert(out.end(), to.begin() + static_cast<std::ptrdiff_t>(i),
                 to.begin() + static_cast<std::ptrdiff_t>(stop));
      i = stop;
    }
  }
  return out;
}

// --- The invariant over the image's bytes ------------------------------------

namespace {

// Reads the structures the way a volume describes them, from raw bytes;
// nothing here goes through the core's walks, so that it can judge them.
class LinkWalk {
 public:
  // Keeps a view and does not own the bytes. Sector computes places without a check, so the image
  // must be kImageSize long; the functions below test that before they build a walk.
  explicit LinkWalk(std::span<const uint8_t> image) : image_(image) {}

  // Follows the boot sector to the MAT and from there to the DAT, checking each address before it
  // is used. Until this has returned true, rdt() and IsFree work from zeros and mean nothing.
  bool Open() {
    auto boot = Sector(kBootSectorAddress);
    uint32_t mat = ReadU32(boot, boot::kMatAddress);
    rdt_ = ReadU32(boot, boot::kRdtAddress);
    if (mat > kLastSector || rdt_ > kLastSector) return false;
    dat_address_ = ReadU32(Sector(mat), mat::kDatAddress);
    // The whole table must fit on the volume: with its six sectors, 2874 is the highest start
    // allowed.
    if (dat_address_ > kVolumeSectors - kDatSectors) return false;
    return true;
  }

  // The caller must make sure that n is at most kLastSector.
  std::span<const uint8_t, kSectorSize> Sector(uint32_t n) const {
    return std::span<const uint8_t, kSectorSize>(
        image_.data() + std::size_t{n} * kSectorSize, kSectorSize);
  }
  bool IsFree(uint32_t sector) const {
    // The table holds one byte per sector, so the sector number is the byte offset from its start.
    return image_[std::size_t{dat_address_} * kSectorSize + sector] ==
           dat::kFree;
  }
  // The data sectors behind a descriptor that lie on the volume.
  static uint32_t CountOnVolume(uint32_t address, uint32_t count) {
    if (address >= kLastSector) return 0;
    // The data follows directly behind the descriptor: a count of 10 at address 2877 is cut to 2,
    // sectors 2878 and 2879.
    return std::min(count, kLastSector - address);
  }

  uint32_t rdt() const { return rdt_; }

  // Visits each directory data sector of the tree once: fn(sector, slot,
  // entry) for every slot before the end of list. Directories are entered
  // once each.
  template <typename SlotFn>
  void WalkTree(SlotFn&& fn) {
    std::vector<bool> entered(kVolumeSectors, false);
    // Shared by all directories of the tree, so data sectors claimed by two of them are walked
    // once.
    std::vector<bool> scanned(kVolumeSectors, false);
    std::vector<uint32_t> queue{rdt_};
    entered[rdt_] = true;
    while (!queue.empty()) {
      uint32_t directory = queue.back();
      queue.pop_back();
      WalkDirectory(directory, scanned,
                    [&](uint32_t holder, uint32_t slot, uint32_t entry) {
                      // The entry is passed on before its range is tested, so fn must check it
                      // against kLastSector before reading that sector.
                      fn(holder, slot, entry);
                      if (entry <= kLastSector && !entered[entry] &&
                          HasSignature(Sector(entry), desc::kDdt)) {
                        // Marked when queued, not when taken out, so a directory named by several
                        // slots, or by one of its own descendants, is queued once.
                        entered[entry] = true;
                        queue.push_back(entry);
                      }
                    });
    }
  }

  // fn(holder, slot, entry) for every slot of one directory before its end
  // of list, its continuations included.
  template <typename SlotFn>
  void WalkDirectory(uint32_t descriptor, SlotFn&& fn) {
    std::vector<bool> scanned(kVolumeSectors, false);
    WalkDirectory(descriptor, scanned, fn);
  }

  // The same, passing over the data sectors marked in scanned (and all
  // behind them), and marking those it walks.
  template <typename SlotFn>
  void WalkDirectory(uint32_t descriptor, std::vector<bool>& scanned,
                     SlotFn&& fn) {
    // Bounds the chain of continuations. Descriptors without data sectors mark nothing in scanned,
    // so a loop made of them would otherwise never end.
    for (uint32_t steps = 0; steps < kVolumeSectors; ++steps) {
      auto sector = Sector(descriptor);
      uint32_t count =
          CountOnVolume(descriptor, ReadU32(sector, desc::kDataSectorCount));
      for (uint32_t k = 1; k <= count; ++k) {
        uint32_t data = descriptor + k;
        if (scanned[data]) return;  // walked already, and all behind it
        scanned[data] = true;
        for (uint32_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
          uint32_t entry = ReadU32(Sector(data), slot * dir::kSlotSize);
          // Ends the whole directory, not just this sector: later data sectors and continuations
          // are not visited.
          if (entry == dir::kEndOfList) return;
          if (entry == dir::kDeletedEntry) continue;
          fn(data, slot, entry);
        }
      }
      uint32_t next = ReadU32(sector, desc::kNextDescriptor);
      if (next == 0 || next > kLastSector) return;
      // A continuation must itself look like a directory descriptor; otherwise the chain counts as
      // ended.
      if (!HasSignature(Sector(next), desc::kRdt) &&
          !HasSignature(Sector(next), desc::kDdt)) {
        return;
      }
      descriptor = next;
    }
  }

 private:
  std::span<const uint8_t> image_;
  uint32_t rdt_ = 0;
  uint32_t dat_address_ = 0;
};

}  // namespace

std::vector<FreeSectorLink> SlotsAtFreeSectors(std::span<const uint8_t> image) {
  std::vector<FreeSectorLink> links;
  if (image.size() != kImageSize) return links;
  LinkWalk walk(image);
  if (!walk.Open()) return links;
  // The first free sector of the run of each descriptor and of its file
  // continuations, kept so that every slot naming a descriptor is reported,
  // and each run is looked at once.
  constexpr int64_t kNotLooked = -1;
  // Both markers are negative, so every real sector number, 0 included, can be told from them.
  constexpr int64_t kNoneFree = -2;
  std::vector<int64_t> first_free(kVolumeSectors, kNotLooked);
  auto first_free_from = [&](uint32_t entry) {
    std::vector<uint32_t> chain;
    int64_t found = kNoneFree;
    for (uint32_t address = entry;;) {
      if (first_free[address] != kNotLooked) {
        found = first_free[address];  // a loop back meets kNoneFree
        break;
      }
      // Set before the run is looked at, so that a chain leading back here finds an answer and
      // stops.
      first_free[address] = kNoneFree;
      chain.push_back(address);
      auto descriptor = walk.Sector(address);
      bool file = HasSignature(descriptor, desc::kFdt);
      if (!file && !HasSignature(descriptor, desc::kDdt)) break;
      uint32_t count = LinkWalk::CountOnVolume(
          address, ReadU32(descriptor, desc::kDataSectorCount));
      // Starts at the descriptor itself, with its data sectors behind it.
      for (uint32_t s = address; s <= address + count && found < 0; ++s) {
        if (walk.IsFree(s)) found = s;
      }
      if (found >= 0) break;
      // A directory's continuations are walked as its data; a file's
      // continuation must be held as well.
      uint32_t next = ReadU32(descriptor, desc::kNextDescriptor);
      if (!file || next == 0 || next > kLastSector ||
          !HasSignature(walk.Sector(next), desc::kFdt)) {
        break;
      }
      address = next;
    }
    // Every descriptor passed on the way gets the chain's result, so a slot naming any of them
    // later is answered without another walk.
    for (uint32_t address : chain) first_free[address] = found;
    return found;
  };

  // The member's descriptor, its run and, for a file, its continuations.
  auto check_member = [&](uint32_t holder, uint32_t slot, uint32_t entry) {
    if (entry > kLastSector) return;
    FreeSectorLink link{holder, slot, entry, 0};
    // A descriptor that is itself free is reported as such; its contents are then not followed.
    int64_t found = walk.IsFree(entry) ? entry : first_free_from(entry);
    if (found < 0) return;
    link.free_sector = static_cast<uint32_t>(found);
    links.push_back(link);
  };

  walk.WalkTree(check_member);
  uint32_t startup =
      ReadU32(walk.Sector(kBootSectorAddress), boot::kStartupFdtAddress);
  // A startup address of 0 means there is none. It goes through the same test as a slot, with
  // holder 0 standing for the boot sector.
  if (startup != 0) check_member(0, 0, startup);
  return links;
}

std::set<std::string> MemberNames(std::span<const uint8_t> image,
                                  uint32_t directory) {
  std::set<std::string> names;
  if (image.size() != kImageSize || directory > kLastSector) return names;
  LinkWalk walk(image);
  if (!walk.Open()) return names;
  walk.WalkDirectory(directory, [&](uint32_t, uint32_t, uint32_t entry) {
    // Entries that point off the volume have no descriptor to read a name from and are skipped.
    // Equal names collapse into one, since the result is a set.
    if (entry > kLastSector) return;
    names.insert(std::string(TrimBlanks(
        ReadTextField(walk.Sector(entry), desc::kName, desc::kNameWidth))));
  });
  return names;
}

// Gives, for example, "slot 3 of sector 40 names 52, whose sector 53 is free".
std::string Describe(const FreeSectorLink& link) {
  return "slot " + std::to_string(link.slot) + " of sector " +
         std::to_string(link.holder) + " names " + std::to_string(link.member) +
         ", whose sector " + std::to_string(link.free_sector) + " is free";
}

bool HasEntriesAfterEndOfList(std::span<const uint8_t> image) {
  if (image.size() != kImageSize) return false;
  LinkWalk walk(image);
  if (!walk.Open()) return false;
  // The root is put in by hand, because the walk reports what slots name and starts from the root
  // without reporting it.
  std::vector<uint32_t> directories{walk.rdt()};
  walk.WalkTree([&](uint32_t, uint32_t, uint32_t entry) {
    if (entry <= kLastSector && HasSignature(walk.Sector(entry), desc::kDdt)) {
      directories.push_back(entry);
    }
  });
  // A new member goes into the first slot of the first data sector that is
  // all 0x00 or all 0xFF; once the deleted ones are taken, that is the end
  // of list, and what lies behind it becomes part of the directory: the rest
  // of the sector, and after its last slot the later data sectors and the
  // continuation.
  for (uint32_t directory : directories) {
    auto descriptor = walk.Sector(directory);
    uint32_t count = LinkWalk::CountOnVolume(
        directory, ReadU32(descriptor, desc::kDataSectorCount));
    // Also guarantees that sector directory + 1 lies on the volume.
    if (count == 0) continue;
    auto first = walk.Sector(directory + 1);
    uint32_t slot = 0;
    while (slot < dir::kSlotsPerSector &&
           ReadU32(first, slot * dir::kSlotSize) != dir::kEndOfList) {
      ++slot;
    }
    if (slot == dir::kSlotsPerSector) continue;  // no end of list to fill
    for (uint32_t later = slot + 1; later < dir::kSlotsPerSector; ++later) {
      if (ReadU32(first, later * dir::kSlotSize) != dir::kEndOfList) {
        return true;
      }
    }
    if (count >= 2) {
      // The first slot is enough: if it is the end of list, a walk going on into this sector stops
      // at once and never gets to the continuation, which is why that is not looked at here.
      if (ReadU32(walk.Sector(directory + 2), 0) != dir::kEndOfList) {
        return true;
      }
      continue;
    }
    if (ReadU32(descriptor, desc::kNextDescriptor) != 0) return true;
  }
  return false;
}

// --- The checker -------------------------------------------------------------

bool ShowsDamage(std::span<const uint8_t> image) {
  if (image.size() != kImageSize) return true;
  LinkWalk walk(image);
  if (!walk.Open()) return true;
  auto boot = walk.Sector(kBootSectorAddress);
  if (boot[boot::kSignature] != 0x55 || boot[boot::kSignature + 1] != 0xAA) {
    return true;
  }
  // Open has already checked that this address lies on the volume.
  auto mat = walk.Sector(ReadU32(boot, boot::kMatAddress));
  if (!HasSignature(mat, mat::kSignature) ||
      ReadU32(mat, mat::kVolumeSize) != kVolumeSectors ||
      ReadU32(mat, mat::kDatSectorCount) != kDatSectors) {
    return true;
  }
  uint32_t free_count = 0;
  for (uint32_t s = 0; s < kVolumeSectors; ++s) free_count += walk.IsFree(s);
  // The DAT's free entries are counted one by one and must agree with the number the MAT records.
  if (free_count != GetMatFreeSectorCount(mat)) return true;
  // The walk over the tree comes last, after the tests that read only a few fields or one table.
  return !SlotsAtFreeSectors(image).empty();
}

CheckReport CheckImage(std::vector<uint8_t>& image, const Profile& profile) {
  // The device needs a writable image even for a check; the count of writes below shows that none
  // was attempted. No failure is set and no operation started, so neither injected errors nor a
  // read budget can affect the verdict.
  FaultyDevice device(image);
  CheckOptions options;
  options.profile = profile;
  CheckReport report = CheckVolume(device, options, nullptr);
  VQ2_FUZZ_EXPECT(device.writes() == 0, "a check without repairs wrote");
  return report;
}

bool IsClean(const CheckReport& report) {
  // The status is tested as well, so a check that did not run to its end is not taken as clean for
  // having found no errors.
  return report.status == CheckStatus::kChecked && report.errors() == 0;
}

// Two findings read like "3@17 5@40(repaired)", the kind being the enum's number; an empty list
// gives "none".
std::string DescribeFindings(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) {
    if (!text.empty()) text += ' ';
    text += std::to_string(static_cast<int>(finding.kind)) + "@" +
            std::to_string(finding.sector);
    if (finding.repaired) text += "(repaired)";
  }
  return text.empty() ? "none" : text;
}

// --- Host files
// ----------------------------------------------------------------

ScratchFolder::ScratchFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vq2-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs a writable string, and the name is kept only
  // after it has succeeded.
  if (::mkdtemp(pattern.data()) == nullptr) {
    Fail(__FILE__, __LINE__, "mkdtemp failed");
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

// The folder itself stays, so path() remains valid for the next run. Unlike the destructor, this
// reports a failed removal by throwing.
void ScratchFolder::Empty() const {
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    std::filesystem::remove_all(entry.path());
  }
}

std::vector<uint8_t> ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteHostFile(const std::filesystem::path& path,
                   std::span<const uint8_t> bytes) {
  // Replaces whatever the file held; binary mode keeps the bytes untranslated. The stream closes
  // on return, so the file can be read back straight away.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vq2::fuzz
