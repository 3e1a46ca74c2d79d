// vq2 scan PATH... : finds the images in folders and reports each, in path
// order, with as many images scanned at once as there are cores.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "command_table.h"
#include "image_scan.h"
#include "json_text.h"
#include "messages.h"
#include "vq2/layout.h"

namespace vq2::cli {
namespace {

namespace fs = std::filesystem;

// Exit status bits, as check's: an image with errors, and an image or
// folder that could not be read.
constexpr int kScanDamaged = 4;
constexpr int kScanOperational = 8;

struct ScanOptions {
  std::vector<std::string> paths;
  unsigned jobs = 0;  // 0: one a core
  bool json = false;
  std::string hash;   // "sha256", or empty for none
  std::string shard;  // "K/N", or empty for all
};

// Which of the sorted images a run takes: every count-th from the index-th
// (both from 1).
struct Shard {
  uint64_t index = 1;
  uint64_t count = 1;
};

std::optional<Shard> ParseShard(const std::string& text) {
  Shard shard;
  std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto number = [](const std::string& digits) -> std::optional<uint64_t> {
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoull(digits);
  };
  std::optional<uint64_t> index = number(text.substr(0, slash));
  std::optional<uint64_t> count = number(text.substr(slash + 1));
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  shard.index = *index;
  shard.count = *count;
  return shard;
}

// What the walk found: the images (regular files of an image's size), how
// many other files it passed over, and the paths it could not read.
struct Found {
  std::vector<std::string> images;
  uint64_t skipped = 0;
  std::vector<std::string> problems;
};

void Consider(const fs::path& path, const fs::file_status& status,
              Found& found) {
  std::error_code error;
  if (fs::is_regular_file(status) && fs::file_size(path, error) == kImageSize &&
      !error) {
    found.images.push_back(path.string());
  } else {
    ++found.skipped;
  }
}

// Walks path: a folder with every folder below it, or a file. Links to
// files are followed, links to folders are not, so that no walk goes round
// a loop of links; a FIFO or device is counted as skipped, never opened.
void Walk(const fs::path& path, Found& found) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error) {
    found.problems.push_back(
        HostFileProblem(HostAccess::kRead, path, error.message()));
    return;
  }
  if (!fs::is_directory(status)) {
    Consider(path, status, found);
    return;
  }
  fs::directory_iterator entries(path, error);
  if (error) {
    found.problems.push_back(
        HostFileProblem(HostAccess::kRead, path, error.message()));
    return;
  }
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::error_code entry_error;
    fs::file_status own = entry.symlink_status(entry_error);
    if (!entry_error && fs::is_directory(own)) {
      Walk(entry.path(), found);
      continue;
    }
    fs::file_status target = entry.status(entry_error);
    if (!entry_error && fs::is_directory(target)) continue;
    Consider(entry.path(), target, found);
  }
  if (error) {
    found.problems.push_back(
        HostFileProblem(HostAccess::kRead, path, error.message()));
  }
}

// What the summary counts: images in each state.
struct Tally {
  uint64_t by_state[4] = {};
  uint64_t Of(ImageState state) const {
    return by_state[static_cast<int>(state)];
  }
  uint64_t images() const {
    return by_state[0] + by_state[1] + by_state[2] + by_state[3];
  }
};

std::string JsonSummary(const Tally& tally, uint64_t skipped) {
  return "{" + std::string(kJsonSchemaMember) +
         ", \"summary\": {\"images\": " + std::to_string(tally.images()) +
         ", \"vq2\": " +
         std::to_string(tally.Of(ImageState::kClean) +
                        tally.Of(ImageState::kDamaged)) +
         ", \"damaged\": " + std::to_string(tally.Of(ImageState::kDamaged)) +
         ", \"not_vq2\": " + std::to_string(tally.Of(ImageState::kNotVq2)) +
         ", \"unreadable\": " +
         std::to_string(tally.Of(ImageState::kUnreadable)) +
         ", \"skipped\": " + std::to_string(skipped) + "}}\n";
}

std::string TextSummary(const Tally& tally, uint64_t skipped) {
  return "vq2 scan: " + std::to_string(tally.images()) + " images: " +
         std::to_string(tally.Of(ImageState::kClean) +
                        tally.Of(ImageState::kDamaged)) +
         " VQ2 volumes (" + std::to_string(tally.Of(ImageState::kDamaged)) +
         " damaged), " + std::to_string(tally.Of(ImageState::kNotVq2)) +
         " not VQ2, " + std::to_string(tally.Of(ImageState::kUnreadable)) +
         " unreadable; " + std::to_string(skipped) + " other files skipped\n";
}

// Scans images with jobs workers and hands each report to print in the
// order of images, as soon as it and every one before it are done.
template <typename Print>
void ScanInOrder(const std::vector<std::string>& images, unsigned jobs,
                 const Services& services, bool hash, Print print) {
  std::vector<std::optional<ImageReport>> done(images.size());
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < images.size();) {
      ImageReport report = ScanImage(images[i], services, hash);
      std::lock_guard lock(mutex);
      done[i] = std::move(report);
      finished.notify_one();
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::optional<ImageReport> report;
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return done[i].has_value(); });
      report = std::move(done[i]);
      done[i].reset();
    }
    print(*report);
  }
}

int RunScan(const ScanOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Found found;
  for (const std::string& path : options.paths) Walk(path, found);
  std::sort(found.images.begin(), found.images.end());
  found.images.erase(std::unique(found.images.begin(), found.images.end()),
                     found.images.end());
  if (!options.shard.empty()) {
    Shard shard = *ParseShard(options.shard);
    std::vector<std::string> taken;
    for (uint64_t i = shard.index - 1; i < found.images.size();
         i += shard.count) {
      taken.push_back(std::move(found.images[i]));
    }
    found.images = std::move(taken);
  }
  for (const std::string& problem : found.problems) Fail(streams, problem);

  unsigned jobs = options.jobs;
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(
      jobs, std::max<std::size_t>(1, found.images.size())));
  Tally tally;
  ScanInOrder(found.images, jobs, context.services, options.hash == "sha256",
              [&](const ImageReport& report) {
                ++tally.by_state[static_cast<int>(report.state)];
                streams.out << (options.json ? ImageJsonLine(report)
                                             : ImageTextLines(report))
                            << std::flush;
              });
  if (options.json) {
    streams.out << JsonSummary(tally, found.skipped) << std::flush;
  } else {
    streams.err << TextSummary(tally, found.skipped);
  }
  int status = 0;
  if (tally.Of(ImageState::kDamaged) > 0) status |= kScanDamaged;
  if (tally.Of(ImageState::kUnreadable) > 0 || !found.problems.empty()) {
    status |= kScanOperational;
  }
  return status;
}

}  // namespace

void AddScanOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<ScanOptions>();
  command.footer(
      "An image is a regular file of 1474560 bytes; other files are counted "
      "as skipped. Images are reported in the order of their paths, one a "
      "line, whatever --jobs; the summary goes to standard error, or with "
      "--json is the last line.\n"
      "Exit status: 0 no volume with errors, 4 a volume with errors, 8 an "
      "image or folder that could not be read (4 and 8 add up to 12), 2 "
      "usage error.");
  command
      .add_option("HOSTPATH", options->paths, "folders to search, or images")
      ->required();
  command
      .add_option("--jobs", options->jobs,
                  "images scanned at once (default: one a core)")
      ->option_text("N")
      ->check(CLI::Range(1u, 1024u));
  command.add_flag("--json", options->json,
                   "print one JSON object per image, and the summary last");
  command
      .add_option("--hash", options->hash,
                  "digest every file of each volume with ALGORITHM")
      ->option_text("ALGORITHM")
      ->check(CLI::IsMember({"sha256"}));
  command
      .add_option("--shard", options->shard,
                  "take every N-th image of the sorted list from the K-th")
      ->option_text("K/N")
      ->check(
          [](const std::string& text) -> std::string {
            return ParseShard(text)
                       ? ""
                       : "'" + text + "' is not K/N with 1 <= K <= N";
          },
          "K/N");
  Choose(command, chosen, options, RunScan);
}

}  // namespace vq2::cli
