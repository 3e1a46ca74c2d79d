// vq2 rescue stopped by SIGINT or SIGTERM: it ends at the next transfer
// with the map and the image holding what was read, says so, exits 128 +
// the signal, and a second run with the same map finishes the rescue.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tree_bench.h"
#include "vq2/layout.h"
#include "vq2/rescue.h"
#include "vq2/rescue_map.h"
#ifdef VQ2_FLAKY_MEDIUM_BINARY
#include "flaky_medium.h"
#endif

namespace vq2 {
namespace {

using test::Vq2OnDevice;

class RescueInterruptTest : public test::TreeBench {
 protected:
  void SetUp() override {
    TreeBench::SetUp();
    test::WriteFileBytes(Path("a"), test::Bytes(40 * 512, 3));
    Ok({"put", image_, Path("a"), "/A"});
    source_ = Image();
    out_ = Path("out.img");
    map_ = Path("out.map");
  }

  // The source as a device that sends itself signal on its read number
  // signal_at (from 1) and notes the first sector of every read.
  cli::DeviceHook SignallingSource(int signal, std::size_t signal_at) {
    return [this, signal, signal_at](SectorDevice& device) {
      return std::make_unique<test::FailingDevice>(
          device, [this, signal, signal_at](const test::Transfer& transfer) {
            if (transfer.kind != test::Transfer::kRead) return false;
            for (int32_t k = 0; k < transfer.count; ++k) {
              asked_.insert(transfer.first + static_cast<uint32_t>(k));
            }
            if (++reads_ == signal_at) std::raise(signal);
            return false;
          });
    };
  }

  SectorStatuses MapStatuses() const {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(map_);
    auto map = ParseRescueMap(std::string(bytes.begin(), bytes.end()));
    if (!std::holds_alternative<RescueMap>(map)) return {};
    auto statuses = ToSectorStatuses(std::get<RescueMap>(map));
    if (!std::holds_alternative<SectorStatuses>(statuses)) return {};
    return std::get<SectorStatuses>(statuses);
  }

  // Every sector the map records as read holds the source's bytes in out;
  // every other is zeros. Returns how many were read.
  uint32_t ExpectOutFollowsMap() const {
    const SectorStatuses statuses = MapStatuses();
    const std::vector<uint8_t> out = test::ReadFileBytes(out_);
    EXPECT_EQ(out.size(), kImageSize);
    if (out.size() != kImageSize) return 0;
    uint32_t read = 0;
    for (uint32_t s = 0; s < kVolumeSectors; ++s) {
      std::span<const uint8_t> got(out.data() + s * kSectorSize, kSectorSize);
      if (statuses[s] == ExtentStatus::kFinished) {
        ++read;
        EXPECT_TRUE(test::BytesEqual(
            got, std::span(source_.data() + s * kSectorSize, kSectorSize)))
            << "sector " << s;
      } else {
        EXPECT_EQ(statuses[s], ExtentStatus::kNonTried) << "sector " << s;
        EXPECT_TRUE(test::AllBytesAre(got, 0)) << "sector " << s;
      }
    }
    return read;
  }

  std::vector<uint8_t> source_;
  std::string out_;
  std::string map_;
  std::set<uint32_t> asked_;
  std::size_t reads_ = 0;
};

struct SignalCase {
  int signal;
  int status;
};

// The signal comes during the fifth track read: that read is kept, no
// other is made, and the resume reads only the 155 tracks left.
TEST_F(RescueInterruptTest, StopsAtTheNextTransferAndTheMapResumes) {
  for (const SignalCase& c : {SignalCase{SIGINT, 130}, {SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    std::filesystem::remove(out_);
    std::filesystem::remove(map_);
    asked_.clear();
    reads_ = 0;
    EXPECT_TRUE(
        test::Failed(Vq2OnDevice({"rescue", image_, out_, "--map", map_},
                                 SignallingSource(c.signal, 5)),
                     c.status, "vq2: interrupted: map saved to " + map_));
    EXPECT_EQ(reads_, 5u);
    EXPECT_EQ(ExpectOutFollowsMap(), 5 * kSectorsPerTrack);

    asked_.clear();
    EXPECT_TRUE(
        test::Succeeded(Vq2OnDevice({"rescue", image_, out_, "--map", map_},
                                    SignallingSource(c.signal, 0)),
                        "2880 sectors rescued, 0 bad\n"));
    EXPECT_EQ(asked_.size(), kVolumeSectors - 5 * kSectorsPerTrack);
    EXPECT_FALSE(asked_.contains(5 * kSectorsPerTrack - 1));
    EXPECT_TRUE(asked_.contains(5 * kSectorsPerTrack));
    EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(out_), source_));
  }
}

// With no map nothing can resume: the image keeps what was read, and the
// message says there is no map.
TEST_F(RescueInterruptTest, WithoutAMapSaysNothingCanResume) {
  EXPECT_TRUE(test::Failed(
      Vq2OnDevice({"rescue", image_, out_}, SignallingSource(SIGINT, 3)), 130,
      "vq2: interrupted: " + out_ +
          " holds the sectors read so far; no map was kept to resume from"));
  EXPECT_EQ(reads_, 3u);
  const std::vector<uint8_t> out = test::ReadFileBytes(out_);
  ASSERT_EQ(out.size(), kImageSize);
  const std::size_t read_bytes = 3 * kSectorsPerTrack * kSectorSize;
  EXPECT_TRUE(test::BytesEqual(std::span(out.data(), read_bytes),
                               std::span(source_.data(), read_bytes)));
  EXPECT_TRUE(test::AllBytesAre(
      std::span(out.data() + read_bytes, out.size() - read_bytes), 0));
}

// The handlers last only as long as the rescue: a signal after it is the
// process's own again (here, ignored as the test sets it).
TEST_F(RescueInterruptTest, LeavesTheSignalHandlersAsItFoundThem) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before), 0);
  EXPECT_EQ(
      Vq2OnDevice({"rescue", image_, out_, "--map", map_}, nullptr).status, 0);
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

#ifdef VQ2_FLAKY_MEDIUM_BINARY

// Runs the vq2 program with args, its output to files in dir; returns its
// process id.
pid_t StartProgram(const std::vector<std::string>& args,
                   const test::TempDir& dir) {
  std::vector<std::string> words{VQ2_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  const std::string out = (dir / "stdout").string();
  const std::string err = (dir / "stderr").string();
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (!std::freopen(out.c_str(), "w", stdout) ||
        !std::freopen(err.c_str(), "w", stderr)) {
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

std::string FileText(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

// The program itself on a real, slow medium (the served file, each read
// answered by the server after a delay), stopped by a signal from outside
// while it waits on reads.
TEST_F(RescueInterruptTest, TheProgramOnASlowMediumStopsOnASignal) {
  test::MediumFaults faults;
  faults.delay = std::chrono::milliseconds(20);
  test::LoopMedium medium(VQ2_FLAKY_MEDIUM_BINARY, source_, faults);
  if (!medium.skip_reason().empty()) {
    GTEST_SKIP() << "no loop medium: " << medium.skip_reason();
  }
  ASSERT_TRUE(medium.ready()) << medium.error();
  const std::string medium_file = medium.file().string();

  const uint64_t before = medium.ServedReads();
  const pid_t child =
      StartProgram({"rescue", medium_file, out_, "--map", map_}, dir_);
  ASSERT_GT(child, 0);
  // A few track reads in (160 take over three seconds), well before its
  // end.
  for (int waited = 0; waited < 500 && medium.ServedReads() < before + 10;
       ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::kill(child, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(FileText(dir_ / "stdout"), "");
  EXPECT_EQ(FileText(dir_ / "stderr"),
            "vq2: interrupted: map saved to " + map_ + "\n");
  const uint32_t read = ExpectOutFollowsMap();
  EXPECT_GT(read, 0u);
  EXPECT_LT(read, kVolumeSectors);

  EXPECT_TRUE(
      test::Succeeded(test::Vq2({"rescue", medium_file, out_, "--map", map_}),
                      "2880 sectors rescued, 0 bad\n"));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(out_), source_));
}

#endif

}  // namespace
}  // namespace vq2
