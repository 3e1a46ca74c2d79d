// What the fuzz harnesses share: a reader over the fuzzer's bytes, the
// tests' fixed services, a sector device over an image in memory that can fail
// a chosen transfer, the patch lists by which an input describes an image, the
// invariant check over an image's bytes, and the failure report.
//
// An image input is a byte picking one of the seed volumes (seed_volumes.h)
// and a list of patches applied to it, so that an input for a 1.44 MB volume
// is a few bytes and a mutation lands in a structure instead of in 1.4 MB
// of fill. See README.md here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fixed_services.h"
#include "vq2/check.h"
#include "vq2/layout.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/volume.h"

namespace vq2::fuzz {

// Reports a broken property and aborts, so that libFuzzer keeps the input
// as a crash and a replay run fails. Names the input being replayed.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);

#define VQ2_FUZZ_EXPECT(condition, what)                          \
  do {                                                            \
    if (!(condition)) {                                           \
      ::vq2::fuzz::Fail(__FILE__, __LINE__,                       \
                        std::string(#condition) + ": " + (what)); \
    }                                                             \
  } while (false)

// The name of the input the replay program is running, for Fail.
void SetCurrentInput(std::string name);

// Properties the core does not hold yet are checked only with
// VQ2_FUZZ_STRICT=1 in the environment, so that the fuzzers look for new
// faults meanwhile; tests/fuzz/known/ holds an input breaking each, and a
// test that passes as long as it still breaks:
//   - one operation reads at most kReadBudget sectors.
bool Strict();

// Every member of a directory of 2879 full data sectors, four times over:
// more than any walk of this volume needs that does not go round in circles.
inline constexpr uint64_t kReadBudget =
    4 * uint64_t{kVolumeSectors} * (1 + kSectorSize / 4);
// Without Strict(), an operation's reads past this many fail as a medium
// error would: the walks that go round then end in a fraction of a second
// instead of holding the fuzzer up for many.
inline constexpr uint64_t kQuickReadBudget = 20000;

// Takes values from the front of the fuzzer's bytes; past the end every
// value is 0 and every text empty, so any input is a valid one.
class InputReader {
 public:
  explicit InputReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t U8();
  uint16_t U16();  // little-endian
  uint32_t U32();  // little-endian
  // A length byte (taken modulo max + 1), then that many bytes.
  std::string Text(std::size_t max);
  std::span<const uint8_t> Rest();
  bool empty() const { return at_ >= bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The tests' fixed services: 21 December 2026, 03:14:27, and the serial
// bytes 11 22 33 44. A harness makes them afresh for each input, so that a
// crash replays.
using test::FixedServices;

// The sectors of an image changed since it was fresh: what a run patched
// or wrote, so that the next run restores only those instead of copying
// 1.4 MB.
class DirtySectors {
 public:
  // Marks the sectors the bytes first .. first+length-1 lie in.
  void Mark(std::size_t first, std::size_t length);
  // Copies base over every marked sector of image and clears the marks.
  void Restore(std::vector<uint8_t>& image, const std::vector<uint8_t>& base);

 private:
  std::vector<bool> marked_ = std::vector<bool>(kVolumeSectors, false);
  std::vector<uint32_t> sectors_;
};

// Which transfers a FaultyDevice counts towards its failure.
enum class Counted : uint8_t { kAll, kReads, kWrites };

// 2880 sectors in memory with the image store's tests (-1 for a count below
// 1 or a first sector past 2879; a run past the end moves what fits and
// fails with 75), failing the fail_at-th counted transfer (1-based; 0 never)
// with EIO, and with from_then_on every counted transfer after it too, and
// the reads of an operation past its budget (see kQuickReadBudget). A failed
// transfer moves nothing. Asking for more bytes than the buffer
// holds is a fault of the caller and fails the run: a device that trusts
// the count would write past the buffer, and so is a transfer of more
// sectors than MaxSectorsPerTransfer says.
class FaultyDevice final : public SectorDevice {
 public:
  // Writes are marked in dirty, when given.
  explicit FaultyDevice(std::vector<uint8_t>& image,
                        DirtySectors* dirty = nullptr)
      : image_(image), dirty_(dirty) {}
  void FailAt(uint32_t fail_at, bool from_then_on, Counted counted);
  // Starts the count of an operation's reads that Strict() holds to
  // kReadBudget; a device on which no operation was started has no budget.
  void StartOperation() {
    budgeted_ = true;
    operation_reads_ = 0;
  }

  // The most sectors a call may move; a whole volume unless set.
  void set_max_sectors(int32_t max_sectors) { max_sectors_ = max_sectors; }
  int32_t MaxSectorsPerTransfer() const override { return max_sectors_; }

  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;

  std::vector<uint8_t>& image() { return image_; }
  uint32_t reads() const { return reads_; }
  uint32_t writes() const { return writes_; }
  bool faulted() const { return faults_ > 0; }
  // Failures injected so far.
  uint32_t faults() const { return faults_; }

 private:
  bool Inject(bool is_write);
  int32_t Move(uint32_t first, int32_t count, std::size_t buffer_size,
               std::size_t& offset, std::size_t& moved) const;

  std::vector<uint8_t>& image_;
  DirtySectors* dirty_;
  uint32_t fail_at_ = 0;
  bool from_then_on_ = false;
  Counted counted_ = Counted::kAll;
  uint32_t seen_ = 0;
  uint32_t reads_ = 0;
  uint32_t writes_ = 0;
  uint32_t faults_ = 0;
  uint64_t operation_reads_ = 0;
  bool budgeted_ = false;
  int32_t max_sectors_ = kDefaultMaxSectorsPerTransfer;
};

// The transfer sizes a harness's device may take, chosen by two bits of its
// flags: a whole volume, the image store's 63, and two sizes that split a
// file's run or the formatter's data sectors in odd places (never below the
// DAT's six sectors, which move in one call).
inline constexpr int32_t kTransferSizes[4] = {
    kDefaultMaxSectorsPerTransfer, kDesktopMaxSectorsPerTransfer, 17, 6};

// Whether every byte is value: a memcmp a sector at a time, which the
// sanitizers check once per call instead of once per byte.
bool AllBytesAre(std::span<const uint8_t> bytes, uint8_t value);

// A volume as the core's formatter writes it with the fixed services and the
// template's names. Built once.
const std::vector<uint8_t>& FreshImage();

// Patch operations, chosen by an operation byte modulo 4. Sector numbers are
// taken modulo 2880 and offsets modulo 512; a patch is cut at the image's
// end and at the input's end.
enum class PatchOp : uint8_t {
  kBytes = 0,  // sector u16, offset u16, n u8, n bytes
  kFill = 1,   // sector u16, offset u16, length u16, value u8
  kWords = 2,  // sector u16, offset u16, n u8, start u32, step u32:
               // n 32-bit values start, start + step, ... (slots, addresses)
  kClone = 3,  // from u16, to u16, n u8: sector from copied to to .. to+n-1,
               // each copy with its own address as SelfAddress (bytes 8..11)
};

// Applies the patches in bytes to image, in order, marking what they change
// in dirty when given.
void ApplyPatches(std::span<const uint8_t> patches, std::vector<uint8_t>& image,
                  DirtySectors* dirty = nullptr);

// FreshImage with the patches applied.
std::vector<uint8_t> PatchedImage(std::span<const uint8_t> patches);

// One image a harness keeps from run to run: each Load starts from the seed
// volume the input picks (SeedImage) and applies the input's patches. The
// same volume as last time is restored sector by sector, only where the
// last run patched or wrote (through devices given dirty()); another is
// copied whole. In the replay build it checks that a restored image is the
// seed volume, so that a write that went unmarked fails there.
class ReusedImage {
 public:
  ReusedImage() : image_(FreshImage()) {}
  std::vector<uint8_t>& Load(uint8_t volume, std::span<const uint8_t> patches);
  std::vector<uint8_t>& bytes() { return image_; }
  DirtySectors* dirty() { return &dirty_; }

 private:
  std::vector<uint8_t> image_;
  const std::vector<uint8_t>* base_ = &FreshImage();
  DirtySectors dirty_;
};

// Patches that turn from into to (same size), made of kBytes and kFill
// records: the inverse of ApplyPatches, for the seed generator.
std::vector<uint8_t> DiffPatches(std::span<const uint8_t> from,
                                 std::span<const uint8_t> to);

// A directory slot or the startup pointer naming a sector the DAT calls
// free: a member's descriptor or one of its data sectors.
struct FreeSectorLink {
  uint32_t holder = 0;  // the directory data sector, or 0 for the startup
  uint32_t slot = 0;    // the slot in holder
  uint32_t member = 0;  // the descriptor the slot names
  uint32_t free_sector = 0;
};

// Every slot that points at free sectors, found over the raw bytes: the
// tree from the RDT the boot sector names, each directory's data sectors up
// to its end of list and then its continuations, each member's run cut to
// the volume, each file's continuation chain, the startup file. Bounded:
// every sector is walked at most once. Empty when the boot sector, MAT or
// DAT do not describe a volume.
std::vector<FreeSectorLink> SlotsAtFreeSectors(std::span<const uint8_t> image);

std::string Describe(const FreeSectorLink& link);

// The trimmed names of the members of the directory whose descriptor is at
// address, over the raw bytes: every slot before the end of list, the
// continuations' too, as the checker compares them.
std::set<std::string> MemberNames(std::span<const uint8_t> image,
                                  uint32_t directory);

// Whether a directory of the tree hides something behind its end of list:
// a slot after it in the first data sector that is not 0, or, behind that
// sector, a second data sector not starting with 0 or (with one data
// sector) a continuation. The check does not look there, since no walk
// does; but a new member goes into the end-of-list slot, and then the walks
// go on past it.
bool HasEntriesAfterEndOfList(std::span<const uint8_t> image);

// Whether the image shows, in a few cheap tests, damage the checker calls
// an error: the boot signature, the MAT's volume size, DAT count and free
// count, a slot at free sectors. A harness asks this before it asks the
// checker, which on a badly damaged image takes its time.
bool ShowsDamage(std::span<const uint8_t> image);

// The checker's verdict on the image, without repairs (it checks that
// nothing was written).
CheckReport CheckImage(std::vector<uint8_t>& image, const Profile& profile);
// Ran to its end with no error (notes allowed).
bool IsClean(const CheckReport& report);
// The findings as "kind@sector" words, for failure messages.
std::string DescribeFindings(const std::vector<Finding>& findings);

// A folder of its own under the system's temporary folder, removed with the
// object: host files to record, and copies made out of the volume.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Removes everything in the folder.
  void Empty() const;

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadHostFile(const std::filesystem::path& path);
void WriteHostFile(const std::filesystem::path& path,
                   std::span<const uint8_t> bytes);

}  // namespace vq2::fuzz
