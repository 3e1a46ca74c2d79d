/*
 * Implements the test doubles and helpers that let tests drive the core without real hardware. A
 * transfer given to a wrapping device is recorded, refused, failed or altered there before it goes
 * on to the inner device, so wrappers can be stacked over an image in memory. The scoped objects
 * change state outside themselves, such as a process limit, a signal handler, the flock hook or a
 * folder on disk, in their constructors and undo it in their destructors. The remaining functions
 * build known bytes, compare ranges with a readable message, and run a check without root's
 * rights.
 */
#include "test_support.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "vq2/host/image_device.h"
#include "vq2/host/new_image_file.h"
#include "vq2/volume.h"

namespace vq2 {
// Stands in the namespace of Outcome because GoogleTest finds it by argument-dependent lookup.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "{failure " << static_cast<int>(outcome.failure) << ", step "
       << static_cast<int>(outcome.step) << ", code " << outcome.code << "}";
}
}  // namespace vq2

namespace vq2::test {

int32_t MemoryDevice::Read(uint32_t first, int32_t count,
                           std::span<uint8_t> buffer) {
  // Must come before the casts: a negative count would turn into a huge size, and a start past the
  // medium would make the subtraction below wrap.
  if (count < 1 || first > kLastSector) return kTransferRefused;
  std::size_t wanted = static_cast<std::size_t>(count) * kSectorSize;
  std::size_t offset = static_cast<std::size_t>(first) * kSectorSize;
  // A transfer that starts on the medium but runs past its end, or past the buffer, moves what
  // fits and returns 75. Three sectors from sector 2879 of a 2880-sector image move 512 of 1536
  // bytes.
  std::size_t moved = std::min({wanted, buffer.size(), bytes.size() - offset});
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), moved,
              buffer.begin());
  return moved == wanted ? kTransferOk : 75;
}

int32_t MemoryDevice::Write(uint32_t first, int32_t count,
                            std::span<const uint8_t> buffer) {
  if (count < 1 || first > kLastSector) return kTransferRefused;
  std::size_t wanted = static_cast<std::size_t>(count) * kSectorSize;
  std::size_t offset = static_cast<std::size_t>(first) * kSectorSize;
  // Cut short as in Read; the part that fits is stored even though the result is 75.
  std::size_t moved = std::min({wanted, buffer.size(), bytes.size() - offset});
  std::copy_n(buffer.begin(), moved,
              bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return moved == wanted ? kTransferOk : 75;
}

std::ostream& operator<<(std::ostream& out, const Transfer& transfer) {
  return out << (transfer.kind == Transfer::kRead ? "read(" : "write(")
             << transfer.first << ", " << transfer.count << ")";
}

int32_t RecordingDevice::Read(uint32_t first, int32_t count,
                              std::span<uint8_t> buffer) {
  // Recorded before the limit is checked, so a refused transfer shows up in the list too.
  transfers.push_back({Transfer::kRead, first, count});
  if (count > MaxSectorsPerTransfer()) return kTransferRefused;
  return inner_.Read(first, count, buffer);
}

int32_t RecordingDevice::Write(uint32_t first, int32_t count,
                               std::span<const uint8_t> buffer) {
  transfers.push_back({Transfer::kWrite, first, count});
  if (count > MaxSectorsPerTransfer()) return kTransferRefused;
  return inner_.Write(first, count, buffer);
}

int32_t MiswritingDevice::Write(uint32_t first, int32_t count,
                                std::span<const uint8_t> buffer) {
  // Works on a copy, since the caller's buffer is const and must keep the bytes it meant to write.
  std::vector<uint8_t> kept(buffer.begin(), buffer.end());
  for (uint32_t sector : miswritten_) {
    // When sector lies before first, the unsigned difference wraps; the comparison on the next
    // line discards that value. A write of three sectors at 10 with sector 11 miswritten gives
    // 512, the first byte of the second sector.
    const std::size_t at = std::size_t{sector - first} * kSectorSize;
    if (sector >= first && at < kept.size()) kept[at] ^= 0xFF;
  }
  return inner_.Write(first, count, kept);
}

std::ostream& operator<<(std::ostream& out, const Fault& fault) {
  // Both tables are indexed by the enumerators of Fault, so their order has to follow Counts and
  // Mode. A fault prints as, for example, "once at write 3".
  static constexpr const char* kCounts[] = {"read", "write", "transfer"};
  static constexpr const char* kModes[] = {"once", "from then on", "power cut"};
  return out << kModes[fault.mode] << " at " << kCounts[fault.counts] << " "
             << fault.nth;
}

FailingDevice::FailingDevice(SectorDevice& inner, const Fault& fault,
                             int32_t code)
    : inner_(inner), code_(code), junk_on_failed_read_(true) {
  // The state lives in the predicate, so that a copy of it goes on counting.
  fails_on_ = [fault, seen = std::size_t{0},
               cut = false](const Transfer& transfer) mutable {
    // Tested before the kind of transfer, so that after a cut even transfers the fault does not
    // count fail.
    if (cut) return true;
    // For kReads the comparison holds on reads; for kWrites both sides are false on a write, so it
    // holds there.
    const bool counted =
        fault.counts == Fault::kBoth ||
        (fault.counts == Fault::kReads) == (transfer.kind == Transfer::kRead);
    if (!counted) return false;
    // Only counted transfers advance seen. With kWrites, kOnce and nth 3, the first two writes
    // pass, the third fails and the fourth passes, however many reads come between.
    ++seen;
    switch (fault.mode) {
      case Fault::kOnce:
        return seen == fault.nth;
      case Fault::kFromThenOn:
        return seen >= fault.nth;
      case Fault::kPowerCut:
        cut = seen >= fault.nth;
        return cut;
    }
    return false;
  };
}

int32_t FailingDevice::Read(uint32_t first, int32_t count,
                            std::span<uint8_t> buffer) {
  Transfer transfer{Transfer::kRead, first, count};
  // The predicate may count, so it must be called exactly once per transfer.
  if (fails_on_(transfer)) {
    failed.push_back(transfer);
    if (junk_on_failed_read_) {
      // A negative count is raised to 0 before the cast, and the fill below stops at the end of
      // the buffer.
      std::size_t wanted =
          static_cast<std::size_t>(std::max(count, 0)) * kSectorSize;
      std::fill_n(buffer.begin(), std::min(wanted, buffer.size()), 0xE5);
    }
    return code_;
  }
  passed.push_back(transfer);
  return inner_.Read(first, count, buffer);
}

int32_t FailingDevice::Write(uint32_t first, int32_t count,
                             std::span<const uint8_t> buffer) {
  Transfer transfer{Transfer::kWrite, first, count};
  // Returning before the inner device is called is what leaves the medium unchanged by a failed
  // write.
  if (fails_on_(transfer)) {
    failed.push_back(transfer);
    return code_;
  }
  passed.push_back(transfer);
  return inner_.Write(first, count, buffer);
}

namespace {
// The replacement is a plain function and cannot carry state, so the error and the count live
// here, shared by all FlockFails objects.
int flock_error = 0;
int flock_calls = 0;
int FailingFlock(int, int) {
  ++flock_calls;
  // Fails the way flock does: -1, with the reason in errno.
  errno = flock_error;
  return -1;
}
}  // namespace

FlockFails::FlockFails(int error) {
  // The error and the counter are set before the hook goes in, so the first call already sees
  // them. The counter is not cleared on destruction and can be read afterwards.
  flock_error = error;
  flock_calls = 0;
  host::ReplaceFlockForTesting(FailingFlock);
}
FlockFails::~FlockFails() { host::ReplaceFlockForTesting(nullptr); }
int FlockFails::calls() { return flock_calls; }

void WithImageVolume(const std::filesystem::path& image,
                     const std::function<void(Volume&)>& change) {
  // The store and the services are declared before the volume that uses them, so they outlive it.
  host::ImageSectorStore store(image);
  FixedServices fixed;
  Volume volume(store, kKivoProfile, fixed.services());
  // On failure this returns from the function at once: change is not run, and the caller carries
  // on with a recorded test failure.
  ASSERT_TRUE(volume.Mount().ok()) << image;
  change(volume);
}

std::vector<uint8_t> NewVolumeBytes(std::string_view operation_system,
                                    std::string_view volume_name) {
  TempDir dir;
  FixedServices fixed;
  std::filesystem::path image = dir / "new.img";
  Outcome built = host::BuildNewImage(image, {operation_system, volume_name},
                                      fixed.services());
  // A fatal GoogleTest assertion needs a function returning void, so failure is thrown here.
  if (!built.ok()) throw std::runtime_error("building a test image failed");
  // The result is read into memory before dir's destructor removes the folder.
  return ReadFileBytes(image);
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vq2-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern must be a writable string and holds
  // the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload taking an error code reports failure through it, so a failed removal does not
  // throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  // Ignored before the limit drops; otherwise a write past it would end the process instead of
  // failing with EFBIG.
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved_;
  // Only the soft limit changes. Lowering the hard one could not be undone without privileges.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  // The handler returns last, once the old limit is in force again.
  std::signal(SIGXFSZ, previous_handler_);
}

// Blanks are skipped only between pairs: "4D 41" is two bytes, while "4 D" throws because the
// blank is taken as a digit. Empty text gives no bytes.
std::vector<uint8_t> Hex(std::string_view text) {
  auto digit = [text](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("not hexadecimal: " + std::string(text));
  };
  std::vector<uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Guards the look-ahead to the second digit; "4D 4" ends here.
    if (i + 1 >= text.size()) {
      throw std::invalid_argument("odd hexadecimal digit: " +
                                  std::string(text));
    }
    // For "4D" this is 4 * 16 + 13 = 77, or 0x4D.
    bytes.push_back(
        static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    i += 2;
  }
  return bytes;
}

std::array<uint8_t, kSectorSize> NewBootSectorTable() {
  static constexpr const char* kRows[] = {
      "EB 3F 90 46 53 00 00 02 03 C9 02 00 00 00 00 00",  // 000
      "40 0B 00 00 00 00 00 00 01 00 00 00 08 00 00 00",  // 010
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 C9 02",  // 020
      "51 4D 2D 43 4F 52 56 41 4E 45 20 76 31 2E 30 62",  // 030
      "00 0E 1F FA 1E 17 BC FE FF FB 88 16 2C 7C C6 06",  // 040
      "2E 7C 12 C6 06 2F 7C 0C A1 14 7C 8B 16 16 7C 83",  // 050
      "FA 00 77 05 83 F8 00 77 11 BE 90 7D E8 A5 00 32",  // 060
      "E4 CD 16 CD 19 BE 6C 7D EB F2 BD 00 7E A3 62 7D",  // 070
      "1E 07 8B DD B9 01 00 E8 99 00 72 E9 81 7E 00 46",  // 080
      "44 75 E2 80 7E 02 54 75 DC 81 7E 04 00 02 75 D5",  // 090
      "A1 64 7D 8B 4E 10 8B 56 12 8B D8 83 FA 00 77 B9",  // 0A0
      "83 F9 01 72 B4 03 D9 72 B0 81 FB 7F 04 77 AA BB",  // 0B0
      "20 00 F7 E3 83 FA 00 77 AC 05 10 10 72 A7 3D 00",  // 0C0
      "A0 73 A2 8E C0 33 DB A1 62 7D 83 C0 01 E8 43 00",  // 0D0
      "72 93 01 0E 64 7D 8B 46 0C 8B 56 0E 83 FA 00 77",  // 0E0
      "84 83 F8 00 77 87 BE 69 7D E8 18 00 B8 00 10 50",  // 0F0
      "1F 50 07 FA 50 17 BC FE FF FB B8 C9 02 EA 00 01",  // 100
      "00 10 EB FE BB 07 00 AC 22 C0 74 06 B4 0E CD 10",  // 110
      "EB F5 C3 C6 06 66 7D 04 51 50 B1 12 F6 F1 8A CC",  // 120
      "FE C1 32 E4 B2 02 F6 F2 8A F4 8A 16 2C 7C B2 00",  // 130
      "8A E8 B8 01 02 CD 13 58 59 72 0F 40 49 74 12 81",  // 140
      "C3 00 02 C6 06 66 7D 04 EB CE FE 0E 66 7D 75 C8",  // 150
      "F9 C3 00 00 00 00 04 01 07 0D 0A 00 0D 0A 44 72",  // 160
      "69 76 65 20 6E 6F 74 20 72 65 61 64 79 20 6F 72",  // 170
      "20 72 65 61 64 20 65 72 72 6F 72 20 21 0D 0A 00",  // 180
      "0D 0A 52 65 6D 6F 76 65 20 74 68 65 20 64 69 73",  // 190
      "6B 20 61 6E 64 20 70 72 65 73 73 20 61 6E 79 20",  // 1A0
      "6B 65 79 20 74 6F 20 72 65 62 6F 6F 74 2E 2E 2E",  // 1B0
      "0D 0A 0D 0A 00 00 00 00 00 00 00 00 00 00 00 00",  // 1C0
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",  // 1D0
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",  // 1E0
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 AA",  // 1F0
  };
  static_assert(std::size(kRows) * 16 == kSectorSize);
  std::array<uint8_t, kSectorSize> sector{};
  std::size_t at = 0;
  for (const char* row : kRows) {
    std::vector<uint8_t> bytes = Hex(row);
    // The static_assert counts rows only; this catches a row with a missing or extra byte, which
    // would shift all rows after it.
    if (bytes.size() != 16) throw std::logic_error("a row is not 16 bytes");
    std::copy(bytes.begin(), bytes.end(), sector.begin() + at);
    at += bytes.size();
  }
  return sector;
}

std::vector<uint8_t> PatternImage() {
  std::vector<uint8_t> image(kImageSize);
  for (std::size_t i = 0; i < image.size(); ++i) {
    // The sector number adds 7 per sector, and 251 does not divide the sector size, so the pattern
    // shifts from sector to sector. Byte 0 is 0, while byte 512 is 1 * 7 + 512 % 251 = 17. The
    // cast keeps the low eight bits.
    image[i] = static_cast<uint8_t>(i / kSectorSize * 7 + i % 251);
  }
  return image;
}

std::span<uint8_t, kSectorSize> SectorOf(std::vector<uint8_t>& image,
                                         uint32_t n) {
  // A view into image, not a copy: writes through it change the image, and it is void once the
  // vector reallocates. n must lie inside the image.
  return std::span<uint8_t, kSectorSize>(image.data() + n * kSectorSize,
                                         kSectorSize);
}

::testing::AssertionResult BytesEqual(std::span<const uint8_t> actual,
                                      std::span<const uint8_t> expected) {
  // Sizes come first because mismatch walks expected for as long as actual lasts.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " bytes where "
                                         << expected.size() << " were expected";
  }
  auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (a == actual.end()) return ::testing::AssertionSuccess();
  std::size_t offset = static_cast<std::size_t>(a - actual.begin());
  std::size_t differing = 0;
  // Everything before offset is equal, so counting can start there.
  for (std::size_t i = offset; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) ++differing;
  }
  char text[96];
  std::snprintf(text, sizeof text,
                "byte %zu is 0x%02X, expected 0x%02X (%zu bytes differ)",
                offset, *a, *e, differing);
  return ::testing::AssertionFailure() << text;
}

::testing::AssertionResult AllBytesAre(std::span<const uint8_t> bytes,
                                       uint8_t value) {
  auto it = std::find_if(bytes.begin(), bytes.end(),
                         [value](uint8_t b) { return b != value; });
  // An empty range succeeds.
  if (it == bytes.end()) return ::testing::AssertionSuccess();
  char text[80];
  std::snprintf(text, sizeof text, "byte %zu of %zu is 0x%02X, not 0x%02X",
                static_cast<std::size_t>(it - bytes.begin()), bytes.size(), *it,
                value);
  return ::testing::AssertionFailure() << text;
}

int AsOrdinaryUser(const std::function<int()>& check) {
  // Without root, check runs in this process, and what it changes in memory stays visible to the
  // test.
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child < 0) return kCannotDropRoot;
  // In the child, whatever check changes in memory, GoogleTest failures included, is lost to the
  // parent, so it must report through its return value. An exit status keeps eight bits, so use 0
  // to 255, and leave out 99, which has its own meaning. Leaving by _exit skips the exit handlers
  // and buffered output inherited from the parent.
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The order matters: setuid gives up the right to change groups, so it comes last.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
        ::setuid(kNobody) != 0) {
      ::_exit(kCannotDropRoot);
    }
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

HostBytesSource BytesSource(std::vector<uint8_t> bytes) {
  // The closure owns the bytes and, not being mutable, cannot move them out, so the source can be
  // called more than once.
  return [bytes = std::move(bytes)] { return HostFileBytes{bytes, 0, false}; };
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take every byte, blanks included. A file that cannot be opened gives
  // an empty vector, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path,
                    std::span<const uint8_t> bytes) {
  // Truncating means that shorter contents leave no tail of the old file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vq2::test
