// Writers at once: several vq2 processes change one image at the same time,
// each recording and deleting files of its own in the root, so that every
// command reads and writes the same MAT, DAT and root directory sector. vq2
// holds a lock on the image for the whole of each command; without it two
// commands would allocate the same run or take the same slot. Afterwards
// every file a writer believes recorded is there byte for byte and none
// other is, the checker finds nothing, and the free count is what the files
// leave. A repairing check run over and over beside the writers takes the
// same lock, so it never meets a command half done: it finds nothing to
// repair, and frees no run a writer is about to list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/volume.h"

extern char** environ;

namespace vq2 {
namespace {

using test::TempDir;

constexpr int kWriters = 8;
constexpr int kRounds = 20;

struct Ran {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string err;
};

// Runs the built vq2 with args and waits for it: its standard input an
// empty file in folder, its standard output and error files named by tag
// there.
Ran RunVq2(const std::filesystem::path& folder, const std::string& tag,
           const std::vector<std::string>& args) {
  std::vector<std::string> words{VQ2_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string in = (folder / "empty.in").string();
  const std::string out = (folder / (tag + ".out")).string();
  const std::string err = (folder / (tag + ".err")).string();
  test::WriteFileBytes(in, {});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ran ran;
  if (spawned != 0) return ran;
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    ran.status = WEXITSTATUS(status);
  }
  std::vector<uint8_t> said = test::ReadFileBytes(err);
  ran.err.assign(said.begin(), said.end());
  return ran;
}

// What one writer did and believes.
struct Writer {
  std::map<std::string, std::vector<uint8_t>> recorded;  // by name
  std::set<std::string> deleted;
  int commands = 0;
  int waited_out = 0;  // refused because another held the image too long
  std::vector<std::string> problems;
};

// Bytes of a length and content of their own for each writer and round.
std::vector<uint8_t> Content(int writer, int round) {
  const std::size_t size =
      1 + static_cast<std::size_t>((writer * 977 + round * 331) % 2600);
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + writer * 31 + round);
  }
  return bytes;
}

// Each round records one file; every other round also deletes the file of
// the round before.
void Write(int w, const std::filesystem::path& image,
           const std::filesystem::path& folder, Writer& writer) {
  const std::string refused =
      "vq2: " + image.string() + ": is in use by another program\n";
  auto run = [&](const std::string& tag, const std::vector<std::string>& args) {
    ++writer.commands;
    Ran ran = RunVq2(folder, tag, args);
    if (ran.status == 0 && ran.err.empty()) return true;
    if (ran.status == 1 && ran.err == refused) {
      ++writer.waited_out;
    } else {
      writer.problems.push_back(tag + ": status " + std::to_string(ran.status) +
                                ", " + ran.err);
    }
    return false;
  };
  for (int r = 0; r < kRounds; ++r) {
    const std::string name = "W" + std::to_string(w) + "R" + std::to_string(r);
    const std::vector<uint8_t> bytes = Content(w, r);
    const std::filesystem::path host = folder / (name + ".host");
    test::WriteFileBytes(host, bytes);
    if (run(name + ".put",
            {"put", image.string(), host.string(), "/" + name})) {
      writer.recorded[name] = bytes;
    }
    if (r % 2 == 1) {
      const std::string previous =
          "W" + std::to_string(w) + "R" + std::to_string(r - 1);
      if (writer.recorded.count(previous) &&
          run(previous + ".rm", {"rm", image.string(), "/" + previous})) {
        writer.recorded.erase(previous);
        writer.deleted.insert(previous);
      }
    }
  }
}

// Runs kWriters writers at once on image, with beside them, when given,
// another task until they are done; returns what each writer believes.
std::map<std::string, std::vector<uint8_t>> RunWriters(
    const TempDir& dir, const std::filesystem::path& image,
    const std::function<void(const std::atomic<bool>& done)>& beside) {
  std::vector<Writer> writers(kWriters);
  std::atomic<bool> done = false;
  {
    std::thread other;
    if (beside) other = std::thread(beside, std::cref(done));
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      const std::filesystem::path folder = dir / ("writer" + std::to_string(w));
      std::filesystem::create_directory(folder);
      threads.emplace_back(Write, w, image, folder, std::ref(writers[w]));
    }
    for (std::thread& thread : threads) thread.join();
    done = true;
    if (other.joinable()) other.join();
  }

  int commands = 0;
  int waited_out = 0;
  std::map<std::string, std::vector<uint8_t>> expected;
  for (const Writer& writer : writers) {
    for (const std::string& problem : writer.problems) ADD_FAILURE() << problem;
    commands += writer.commands;
    waited_out += writer.waited_out;
    expected.insert(writer.recorded.begin(), writer.recorded.end());
  }
  std::cout << "[ writers  ] " << kWriters << " writers, " << commands
            << " commands, " << waited_out
            << " refused after waiting for the lock; " << expected.size()
            << " files recorded at the end\n";
  EXPECT_FALSE(expected.empty());
  return expected;
}

// The checker, reading only, finds nothing at all; the root lists exactly
// the files the writers believe recorded, each with its bytes, and the free
// count is what they leave.
void ExpectExactlyTheRecordedFiles(
    const TempDir& dir, const std::filesystem::path& image,
    const std::map<std::string, std::vector<uint8_t>>& expected) {
  Ran checked = RunVq2(dir.path(), "check", {"check", "-n", image.string()});
  EXPECT_EQ(checked.status, 0) << checked.err;

  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  test::MemoryDevice medium(bytes);
  test::FixedServices fixed;
  Volume volume(medium, kKivoProfile, fixed.services());
  ASSERT_TRUE(volume.Mount().ok());
  Result<std::vector<ListRow>> rows =
      ListDirectory(volume, volume.state().rdt_address);
  ASSERT_TRUE(rows.ok());
  std::set<std::string> listed;
  uint32_t used = 0;
  for (const ListRow& row : rows.value) {
    EXPECT_TRUE(listed.insert(row.name).second) << row.name << " twice";
    auto it = expected.find(row.name);
    if (it == expected.end()) {
      ADD_FAILURE() << row.name << " is listed, but no writer recorded it";
      continue;
    }
    Result<FileCopy> copy = ReadFileForCopy(volume, row.address, "copy");
    ASSERT_TRUE(copy.ok()) << row.name;
    EXPECT_TRUE(test::BytesEqual(copy.value.bytes, it->second)) << row.name;
    used += SectorsForFile(it->second.size());
  }
  for (const auto& [name, content] : expected) {
    EXPECT_TRUE(listed.count(name)) << name << " was recorded but is gone";
  }
  const uint32_t free_count = kNewFreeSectors - used;
  EXPECT_EQ(volume.state().free_sector_count, free_count);
  EXPECT_EQ(std::count(volume.dat_table().begin(),
                       volume.dat_table().begin() + kVolumeSectors, dat::kFree),
            free_count);
}

TEST(ConcurrentWritersTest,
     EveryFileAWriterRecordedIsThereAndTheVolumeIsClean) {
  TempDir dir;
  const std::filesystem::path image = dir / "shared.img";
  ASSERT_EQ(RunVq2(dir.path(), "mkfs", {"mkfs", image.string()}).status, 0);
  ExpectExactlyTheRecordedFiles(dir, image, RunWriters(dir, image, nullptr));
}

TEST(ConcurrentWritersTest, ARepairingCheckBesideThemFindsNothingToRepair) {
  TempDir dir;
  const std::filesystem::path image = dir / "shared.img";
  ASSERT_EQ(RunVq2(dir.path(), "mkfs", {"mkfs", image.string()}).status, 0);
  const std::filesystem::path folder = dir / "checker";
  std::filesystem::create_directory(folder);
  const std::string refused =
      "vq2: " + image.string() + ": is in use by another program\n";
  int checks = 0;
  int clean = 0;
  std::vector<std::string> problems;
  auto check = [&](const std::atomic<bool>& done) {
    while (!done) {
      ++checks;
      Ran ran = RunVq2(folder, "check", {"check", "-y", image.string()});
      if (ran.status == 0) {
        ++clean;
      } else if (ran.status != 8 || ran.err != refused) {
        std::vector<uint8_t> out = test::ReadFileBytes(folder / "check.out");
        problems.push_back("check -y: status " + std::to_string(ran.status) +
                           ", " + ran.err +
                           std::string(out.begin(), out.end()));
      }
    }
  };
  const auto expected = RunWriters(dir, image, check);
  std::cout << "[ checker  ] " << checks << " repairing checks, " << clean
            << " clean\n";
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  EXPECT_GT(clean, 0);
  ExpectExactlyTheRecordedFiles(dir, image, expected);
}

}  // namespace
}  // namespace vq2
