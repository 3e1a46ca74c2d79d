// What the host tests share: bytes that differ from file to file or sector
// to sector, the names in a folder, and readers at the other end of a FIFO.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vq2::test {

inline std::vector<uint8_t> HostPattern(std::size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 13 + i / 256 + seed);
  }
  return bytes;
}

// Every byte differs from its neighbours and from the byte at the same
// place in other sectors, so a transfer that is off by any amount shows.
inline std::vector<uint8_t> SectorPattern(std::size_t size, uint32_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(
        ((static_cast<uint32_t>(i) + seed) * 2654435761u) >> 24);
  }
  return bytes;
}

// The names in a folder, sorted.
inline std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How long a reader waits for a writer that never comes (one that wrote
// somewhere else instead): the test then fails instead of hanging.
inline constexpr int kFifoPatienceMs = 10000;

// Reads a FIFO to its end on a thread of its own, as a program at the other
// end of a pipe would. The FIFO is open for reading once the object is made,
// so a writer does not wait for it.
class FifoReader {
 public:
  explicit FifoReader(const std::filesystem::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] {
          if (fd_ < 0) return;
          // Linux reports no readiness before a writer has come, and an end
          // of file only once it has gone.
          uint8_t buffer[4096];
          for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, kFifoPatienceMs) <= 0) return;
            ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EAGAIN) continue;
            if (got <= 0) return;
            bytes_.insert(bytes_.end(), buffer, buffer + got);
          }
        }) {}
  ~FifoReader() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Waits for the writer to close its end, then gives what came through.
  std::vector<uint8_t> Bytes() {
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  int fd_;
  std::vector<uint8_t> bytes_;
  std::thread thread_;
};

// Holds a FIFO open for reading until a writer has come, then closes it
// without reading: the writer is left with a pipe that nobody reads.
class FifoQuitter {
 public:
  explicit FifoQuitter(const std::filesystem::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] {
          if (fd_ < 0) return;
          // With no writer a read gives 0; once one has come, EAGAIN or
          // bytes.
          uint8_t byte;
          for (int waited = 0; waited < kFifoPatienceMs; ++waited) {
            if (::read(fd_, &byte, 1) != 0) break;
            ::usleep(1000);
          }
          ::close(fd_);
        }) {}
  ~FifoQuitter() { thread_.join(); }
  FifoQuitter(const FifoQuitter&) = delete;
  FifoQuitter& operator=(const FifoQuitter&) = delete;

 private:
  int fd_;
  std::thread thread_;
};

}  // namespace vq2::test
