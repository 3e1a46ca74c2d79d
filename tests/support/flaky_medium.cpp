/*
 * Keeps one set of read faults in a form that can be met in memory or through the kernel. In
 * memory, a device logs the transfer, asks the shared fault table whether the read fails, and
 * otherwise passes it on to a memory image. For the kernel route, the faults are turned into
 * command-line arguments for a forked FUSE server, whose file is then put behind a loop device.
 * Set-up stops at the first obstacle and leaves either a skip reason or an error, and teardown
 * goes in reverse: loop device, mount, server.
 */
#include "flaky_medium.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <thread>

#include "vq2/layout.h"

namespace vq2::test {

std::vector<std::string> FlakyArguments(const MediumFaults& faults) {
  std::vector<std::string> arguments;
  for (uint32_t sector : faults.bad) {
    arguments.insert(arguments.end(), {"--bad", std::to_string(sector)});
  }
  for (auto [sector, failures] : faults.weak) {
    arguments.insert(arguments.end(), {"--weak", std::to_string(sector) + ":" +
                                                     std::to_string(failures)});
  }
  // A zero delay is left out; parsing starts from zero, so the round trip still gives equal
  // faults.
  if (faults.delay.count() > 0) {
    arguments.insert(arguments.end(),
                     {"--delay-us", std::to_string(faults.delay.count())});
  }
  return arguments;
}

// Takes flag and value in pairs. A value with no leading number makes std::stoul or std::stol
// throw std::invalid_argument, and one too large for their type throws std::out_of_range.
MediumFaults ParseFlakyArguments(const std::vector<std::string>& arguments) {
  MediumFaults faults;
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    const std::string& value = arguments[i + 1];
    if (arguments[i] == "--bad") {
      faults.bad.insert(static_cast<uint32_t>(std::stoul(value)));
    } else if (arguments[i] == "--weak") {
      std::size_t colon = value.find(':');
      if (colon == std::string::npos) throw std::invalid_argument(value);
      faults.weak[static_cast<uint32_t>(std::stoul(value.substr(0, colon)))] =
          static_cast<uint32_t>(std::stoul(value.substr(colon + 1)));
    } else if (arguments[i] == "--delay-us") {
      faults.delay = std::chrono::microseconds(std::stol(value));
    } else {
      throw std::invalid_argument(arguments[i]);
    }
  }
  // The loop stops before an unpaired last argument: with "--bad 5 --weak" it reads the first
  // pair, and "--weak" is reported here.
  if (arguments.size() % 2 != 0) throw std::invalid_argument(arguments.back());
  return faults;
}

bool FlakySectors::ReadFails(uint64_t first, uint64_t count) {
  std::chrono::microseconds delay;
  bool fails = false;
  {
    // The lock covers the counters and the weak map, which reads change. It is released before the
    // sleep, so one delayed read does not hold up other threads.
    std::lock_guard lock(mutex_);
    ++reads_;
    delay = faults_.delay;
    const uint64_t end = first + count;
    // The first bad sector at or after the start decides. With bad sectors 5 and 40, a read of 3
    // to 6 finds 5 below the end 7 and fails; a read of 6 to 13 finds 40, past the end 14, and
    // passes.
    fails = faults_.bad.lower_bound(static_cast<uint32_t>(first)) !=
                faults_.bad.end() &&
            *faults_.bad.lower_bound(static_cast<uint32_t>(first)) < end;
    // No early exit: each weak sector in the range uses up one failure, even when the read fails
    // anyway. With 7:2 and 8:1, reads of 7 to 8 fail twice and then succeed.
    for (auto weak = faults_.weak.lower_bound(static_cast<uint32_t>(first));
         weak != faults_.weak.end() && weak->first < end; ++weak) {
      if (weak->second > 0) {
        --weak->second;
        fails = true;
      }
    }
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  return fails;
}

uint64_t FlakySectors::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int32_t FlakyDevice::Read(uint32_t first, int32_t count,
                          std::span<uint8_t> buffer) {
  reads.push_back({Transfer::kRead, first, count});
  // The log above also keeps failed reads. A count of zero or less skips the fault table, so it is
  // neither delayed nor counted, and a negative count is never cast to a huge unsigned one.
  if (count > 0 && faults_.ReadFails(first, static_cast<uint64_t>(count))) {
    return EIO;
  }
  return memory_.Read(first, count, buffer);
}

int32_t FlakyDevice::Write(uint32_t first, int32_t count,
                           std::span<const uint8_t>) {
  writes.push_back({Transfer::kWrite, first, count});
  return kTransferRefused;
}

namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // The system folders are added because an ordinary user's PATH often lacks them, and losetup
  // commonly lives there.
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  // The last folder has no colon after it, so its end is the string's size; the next start is then
  // one past that, which ends the loop.
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(at, end - at)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Runs a shell command; its standard output and exit status.
std::pair<std::string, int> Run(const std::string& command) {
  std::string output;
  // Standard error is merged in, so a failed command's own message reaches the caller's error
  // text.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"popen failed", -1};
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, which callers treat as failure
  // like any nonzero status.
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Why a test cannot set up what needs the device files and programs given:
// the first missing one; empty when all are there.
std::string MissingTool(std::initializer_list<const char*> devices,
                        std::initializer_list<const char*> programs) {
  for (const char* needed : devices) {
    if (!std::filesystem::exists(needed)) {
      return std::string(needed) + " is missing";
    }
  }
  for (const char* program : programs) {
    if (!OnPath(program)) return std::string(program) + " is not installed";
  }
  return {};
}

}  // namespace

LoopDevice::LoopDevice(const std::filesystem::path& file, bool read_only,
                       bool direct_io) {
  skip_reason_ = MissingTool({"/dev/loop-control"}, {"losetup"});
  if (!skip_reason_.empty()) return;
  std::string command = "losetup --find --show";
  if (read_only) command += " --read-only";
  if (direct_io) command += " --direct-io=on";
  auto [output, status] = Run(command + " " + Quoted(file));
  while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
    output.pop_back();
  // The output must begin with a device path, since it becomes device_, which the destructor
  // detaches. On failure device_ stays empty and nothing is detached.
  if (status != 0 || output.rfind("/dev/loop", 0) != 0) {
    error_ = "losetup failed: " + output;
    return;
  }
  device_ = output;
}

LoopDevice::~LoopDevice() {
  if (!device_.empty()) Run("losetup -d " + Quoted(device_));
}

LoopMedium::LoopMedium(const std::filesystem::path& server_program,
                       const std::vector<uint8_t>& image,
                       const MediumFaults& faults) {
  skip_reason_ = MissingTool({"/dev/fuse", "/dev/loop-control"},
                             {"losetup", "fusermount3"});
  if (!skip_reason_.empty()) return;
  WriteFileBytes(image_path(), image);
  mount_point_ = dir_ / "mnt";
  std::filesystem::create_directory(mount_point_);

  std::vector<std::string> arguments = {
      server_program.string(), image_path().string(), mount_point_.string()};
  for (std::string& argument : FlakyArguments(faults)) {
    arguments.push_back(std::move(argument));
  }
  // The arguments are built before the fork, and argv merely points into them. If execv fails, the
  // child leaves through _exit, which skips the exit handlers and stream buffers inherited from
  // the test process.
  server_pid_ = ::fork();
  if (server_pid_ == 0) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (server_pid_ < 0) {
    error_ = "fork failed";
    return;
  }

  // The server mounts in the foreground process: wait for the file.
  const std::filesystem::path medium = mount_point_ / "medium";
  // The mount point starts out empty, so the file appearing at full size shows that the server is
  // answering. 500 tries of 10 ms give the 5 s limit.
  for (int tries = 0; tries < 500 && !mounted_; ++tries) {
    struct stat facts {};
    if (::stat(medium.c_str(), &facts) == 0 && facts.st_size == kImageSize) {
      mounted_ = true;
      break;
    }
    int status = 0;
    if (::waitpid(server_pid_, &status, WNOHANG) == server_pid_) {
      // waitpid has reaped the child, so its number is dropped; teardown must not wait for or kill
      // a process that may have reused it.
      server_pid_ = -1;
      error_ = "the FUSE server ended before it mounted";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!mounted_) {
    error_ = "the FUSE server did not mount in 5 s";
    return;
  }
  loop_ = std::make_unique<LoopDevice>(medium, true, true);
  // At most one of the two texts is set. A skip reason at this stage counts as an error, as the
  // tools were found earlier.
  if (!loop_->ready()) error_ = loop_->error() + loop_->skip_reason();
}

LoopMedium::~LoopMedium() { TearDown(); }

void LoopMedium::TearDown() {
  // The loop device holds the served file open, so it must go before the unmount can succeed.
  loop_.reset();
  if (mounted_) {
    // The loop device lets go of the file a moment after it is detached.
    for (int tries = 0; tries < 100; ++tries) {
      if (Run("fusermount3 -u " + Quoted(mount_point_)).second == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mounted_ = false;
  }
  if (server_pid_ > 0) {
    int status = 0;
    // Unmounting normally ends the server; it gets about 2 s to do so before it is killed and
    // reaped. A server that never mounted also ends up here.
    for (int tries = 0; tries < 100; ++tries) {
      if (::waitpid(server_pid_, &status, WNOHANG) == server_pid_) {
        server_pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(server_pid_, SIGKILL);
    ::waitpid(server_pid_, &status, 0);
    server_pid_ = -1;
  }
}

uint64_t LoopMedium::ServedReads() const {
  std::ifstream in(mount_point_ / "reads");
  // Stays 0 when the counter file cannot be opened, for instance when nothing is mounted.
  uint64_t reads = 0;
  in >> reads;
  return reads;
}

}  // namespace vq2::test
