#include "qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace vq2::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kTextMemory = 0xB8000;
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::size_t kTextMemoryBytes = kColumns * kRows * 2;
constexpr milliseconds kProcessPoll{20};
constexpr milliseconds kScreenPoll{100};
constexpr char kPrompt[] = "(qemu) ";

// QEMU option values separate their parts with ","; a comma inside a path is
// written twice.
std::string OptionValue(const std::filesystem::path& path) {
  std::string value;
  for (char c : path.string()) {
    value += c;
    if (c == ',') value += ',';
  }
  return value;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The human monitor over its unix socket: one command at a time, each
// answered once the prompt comes back.
class Monitor {
 public:
  ~Monitor() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Tries once to connect and read the greeting up to the first prompt.
  bool Connect(const std::filesystem::path& socket_path, Clock::time_point by) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    std::string greeting;
    if (!ReadUntilPrompt(greeting, by)) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  bool connected() const { return fd_ >= 0; }

  // Sends one command line and waits for the prompt that follows it.
  bool Command(const std::string& line, Clock::time_point by) {
    if (fd_ < 0) return false;
    std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n =
          ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    return ReadUntilPrompt(answer, by);
  }

 private:
  // Reads until a prompt arrives after the last line break (the monitor
  // echoes the command first, then answers, then prompts again).
  bool ReadUntilPrompt(std::string& received, Clock::time_point by) {
    while (true) {
      std::size_t line_end = received.rfind('\n');
      std::size_t prompt = received.rfind(kPrompt);
      if (prompt != std::string::npos &&
          (line_end == std::string::npos || prompt > line_end)) {
        return true;
      }
      auto left = std::chrono::duration_cast<milliseconds>(by - Clock::now());
      if (left.count() <= 0) return false;
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      char chunk[1024];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
};

// Reads the text screen through the monitor into a file of the folder.
bool ReadScreen(Monitor& monitor, const std::filesystem::path& dump,
                Clock::time_point by, std::string& screen) {
  std::error_code ignored;
  std::filesystem::remove(dump, ignored);
  // The file name is quoted: unquoted, "4000 /tmp" would be read as a
  // division.
  if (!monitor.Command("pmemsave " + std::to_string(kTextMemory) + " " +
                           std::to_string(kTextMemoryBytes) + " \"" +
                           dump.string() + "\"",
                       by)) {
    return false;
  }
  std::string bytes = ReadWholeFile(dump);
  if (bytes.size() != kTextMemoryBytes) return false;
  screen = ScreenText(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return true;
}

}  // namespace

std::vector<std::string> QemuCommandLine(
    const BootOptions& options, const std::filesystem::path& serial_log,
    const std::filesystem::path& monitor_socket) {
  return {
      options.qemu.string(),
      // Only what the test needs: no network card and its option ROM.
      "-nodefaults",
      "-machine",
      "pc",
      "-m",
      "16",
      "-vga",
      "std",
      "-display",
      "none",
      // A triple fault ends the run instead of starting the machine again.
      "-no-reboot",
      "-serial",
      "file:" + OptionValue(serial_log),
      "-monitor",
      "unix:" + OptionValue(monitor_socket) + ",server=on,wait=off",
      "-device",
      "isa-debug-exit,iobase=0xf4,iosize=0x04",
      "-drive",
      "file=" + OptionValue(options.image) + ",if=floppy,format=raw",
      "-boot",
      "a",
  };
}

BootRun BootFloppy(const BootOptions& options) {
  BootRun run;
  const std::filesystem::path serial_log = options.folder / "com1.txt";
  const std::filesystem::path monitor_socket = options.folder / "monitor.sock";
  const std::filesystem::path qemu_log = options.folder / "qemu.log";
  const std::filesystem::path dump = options.folder / "screen.bin";
  run.command_line = QemuCommandLine(options, serial_log, monitor_socket);

  std::vector<char*> argv;
  for (std::string& argument : run.command_line) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, qemu_log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + options.time_bound;
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, run.command_line[0].c_str(), &actions,
                              nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.start_error = run.command_line[0] + ": " + std::strerror(spawned);
    return run;
  }

  Monitor monitor;
  Clock::time_point next_screen = started;
  int status = 0;
  while (true) {
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      run.exited = true;
      break;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // The socket appears shortly after QEMU starts; keep trying until then.
    if (!monitor.connected()) monitor.Connect(monitor_socket, deadline);
    if (!options.stop_when_screen_shows.empty() && monitor.connected() &&
        now >= next_screen) {
      next_screen = now + kScreenPoll;
      if (ReadScreen(monitor, dump, deadline, run.screen) &&
          run.screen.find(options.stop_when_screen_shows) !=
              std::string::npos) {
        run.screen_matched = true;
        break;
      }
    }
    std::this_thread::sleep_for(kProcessPoll);
  }

  if (!run.exited) {
    if (monitor.connected()) {
      ReadScreen(monitor, dump, Clock::now() + milliseconds(2000), run.screen);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  }
  run.elapsed =
      std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  run.serial = ReadWholeFile(serial_log);
  run.log = ReadWholeFile(qemu_log);
  return run;
}

std::string ScreenText(std::span<const uint8_t> text_memory) {
  std::string screen;
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    for (int column = 0; column < kColumns; ++column) {
      std::size_t at = static_cast<std::size_t>(row * kColumns + column) * 2;
      if (at >= text_memory.size()) break;
      uint8_t c = text_memory[at];
      // A cell never written holds 0; show it as the blank it looks like.
      if (c == 0) c = ' ';
      line += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    line.erase(line.find_last_not_of(' ') + 1);
    if (row > 0) screen += '\n';
    screen += line;
  }
  screen.erase(screen.find_last_not_of('\n') + 1);
  return screen;
}

}  // namespace vq2::test
