// Boots a floppy image in qemu-system-i386 with no display, and reports what
// the machine did within a time bound: how QEMU ended, what went out on the
// first serial port, and what the text screen showed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vq2::test {

struct BootOptions {
  std::filesystem::path qemu;    // the qemu-system-i386 program
  std::filesystem::path image;   // booted as floppy A:
  std::filesystem::path folder;  // for the serial log, monitor and dumps
  std::chrono::milliseconds time_bound{15000};
  // When not empty, the machine is stopped as soon as its text screen shows
  // this text; otherwise it runs until QEMU ends or the time bound passes.
  std::string stop_when_screen_shows;
};

struct BootRun {
  std::string start_error;  // why QEMU could not be started; empty if it was
  bool exited = false;      // QEMU ended by itself within the time bound
  int exit_status = -1;     // its exit status, when it exited normally
  bool screen_matched = false;
  std::string serial;  // the bytes the machine sent to COM1
  std::string screen;  // the last text screen read, rows joined by '\n'
  std::string log;     // what QEMU itself printed
  std::vector<std::string> command_line;
  std::chrono::milliseconds elapsed{0};
};

// The QEMU arguments for booting options.image from floppy A: without a
// display: the debug-exit device at port 0F4h, COM1 written to serial_log,
// the human monitor on the unix socket monitor_socket.
std::vector<std::string> QemuCommandLine(
    const BootOptions& options, const std::filesystem::path& serial_log,
    const std::filesystem::path& monitor_socket);

// Starts QEMU with QemuCommandLine, then watches it: every 20 ms whether it
// has ended, and, when a screen text is awaited, every 100 ms the text screen
// (read through the monitor). A machine still running at the end, because
// the text appeared or the time bound passed, has its screen read once more
// and is killed. Files are written only inside options.folder.
BootRun BootFloppy(const BootOptions& options);

// The 80 x 25 text screen held in colour text memory (character and
// attribute byte pairs from B8000h): each row with blanks at its end
// removed, rows joined by '\n', empty rows at the end dropped; a zero byte is a
// blank and other bytes outside printable ASCII become '.'.
std::string ScreenText(std::span<const uint8_t> text_memory);

}  // namespace vq2::test
