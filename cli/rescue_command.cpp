// vq2 rescue: copies what can be read of a worn disk's image to a new
// image, keeping a rescue map to resume from, and tells what the unread
// sectors cost the volume.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "command_table.h"
#include "damage_words.h"
#include "json_text.h"
#include "rescue_map_file.h"
#include "terminal_names.h"
#include "vq2/damage_report.h"
#include "vq2/host/file_replacement.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/rescue.h"
#include "vq2/rescue_map.h"
#include "vq2/words/rescue_text.h"

namespace vq2::cli {
namespace {

// As check: 1 for a rescue that left sectors unread, 8 when it could not
// be done.
constexpr int kRescueIncomplete = 1;
constexpr int kRescueOperational = 8;
constexpr uint32_t kDefaultRetries = 2;
// A rescue stopped by a signal exits as a shell tells a command the signal
// ended: 128 + its number (130 for SIGINT, 143 for SIGTERM).
constexpr int kExitBySignal = 128;

// The signal that asked the rescue to stop, or 0.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void NoteStopSignal(int signal) { stop_signal = signal; }

// While it lives, SIGINT and SIGTERM ask the rescue to stop at its next
// transfer instead of ending the process, so that the map and the image
// keep what was read. A second signal ends the process as it would have
// (SA_RESETHAND); a read the signal meets is restarted, not failed
// (SA_RESTART), so that no sector is taken for bad because of it.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (std::size_t k = 0; k < std::size(kSignals); ++k) {
      ::sigaction(kSignals[k], &action, &before_[k]);
    }
  }
  ~StopSignals() {
    for (std::size_t k = 0; k < std::size(kSignals); ++k) {
      ::sigaction(kSignals[k], &before_[k], nullptr);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static int Caught() { return stop_signal; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM};
  struct sigaction before_[std::size(kSignals)]{};
};

struct RescueCommandOptions {
  std::string source;
  std::string out;
  std::string map;
  uint32_t retries = kDefaultRetries;
  bool sector_pass = false;
  bool verbose = false;
  bool json = false;
};

constexpr const char* kPassNames[] = {"", "tracks", "sectors", "retries"};

// What the sectors a rescue left unread cost the copy it made on target.
DamageReport DamageOf(const RescueResult& result, SectorDevice& target) {
  const SectorStatuses statuses =
      std::get<SectorStatuses>(ToSectorStatuses(result.map));
  return ReportDamage(target, UnreadSectors(statuses));
}

// Prints the summary of a finished rescue, whose copy is target, as one
// JSON object: the sectors rescued and bad, and when some are bad what they
// cost the volume (JsonDamage); returns the exit status.
int PrintJsonSummary(std::ostream& out, const RescueResult& result,
                     SectorDevice& target) {
  out << "{\n  " << kJsonSchemaMember << ",\n  \"rescued\": " << result.rescued
      << ",\n  \"bad\": " << result.bad << ",\n  \"damage\": ";
  if (result.bad == 0) {
    out << "null\n}\n";
    return kExitOk;
  }
  out << JsonDamage(DamageOf(result, target)) << "\n}\n";
  return kRescueIncomplete;
}

// The map's text as a later rescue or ddrescuelog reads it.
std::string CommandLineOf(const RescueCommandOptions& options) {
  std::string line = "vq2 rescue " + options.source + " " + options.out +
                     " --map " + options.map + " --retries " +
                     std::to_string(options.retries);
  if (options.sector_pass) line += " --sector-pass";
  return line;
}

// Writes the map through the safe replacer; prints why and returns false
// when it cannot.
bool SaveMap(const RescueCommandOptions& options, Context& context,
             const RescueMap& map) {
  const std::string text = WriteRescueMap(map, CommandLineOf(options));
  const int error = host::ReplaceHostFile(
      options.map,
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
      context.host_sync());
  if (error == 0) return true;
  Fail(context.streams,
       HostFileProblem(HostAccess::kWrite, options.map, std::strerror(error)));
  return false;
}

// Why out cannot take the rescue of source, or nullopt: it is source
// itself, or something other than a regular file.
std::optional<std::string> OutProblem(const std::string& source,
                                      const std::string& out) {
  struct stat out_stat {};
  if (::stat(out.c_str(), &out_stat) != 0) return std::nullopt;
  struct stat source_stat {};
  if (::stat(source.c_str(), &source_stat) == 0 &&
      source_stat.st_dev == out_stat.st_dev &&
      source_stat.st_ino == out_stat.st_ino) {
    return "is the rescue's source";
  }
  if (!S_ISREG(out_stat.st_mode)) return "is not a regular file";
  return std::nullopt;
}

int RunRescue(const RescueCommandOptions& options, Context& context) {
  const Streams& streams = context.streams;
  if (std::optional<std::string> problem =
          OutProblem(options.source, options.out)) {
    Fail(streams, options.out, *problem);
    return kRescueOperational;
  }
  host::OpenImage source;
  if (!OpenOrSay(streams, source, options.source, host::ImageAccess::kRead)) {
    return kRescueOperational;
  }

  // A map that exists is a rescue to resume: its image holds what it
  // records as read.
  RescueMap start = NewRescueMap();
  std::error_code error;
  const bool resume =
      !options.map.empty() && std::filesystem::exists(options.map, error);
  if (resume) {
    std::optional<RescueMap> read = ReadRescueMapFile(streams, options.map);
    if (!read) return kRescueOperational;
    start = *read;
    if (!std::filesystem::exists(options.out, error)) {
      Fail(streams, options.out,
           "does not exist, so the rescue its map records cannot be resumed");
      return kRescueOperational;
    }
  } else {
    // Nothing is replaced unasked: a new rescue writes a new image only.
    if (std::filesystem::exists(
            std::filesystem::symlink_status(options.out, error))) {
      Fail(streams, options.out,
           "already exists (remove it, or give --map MAP to resume the "
           "rescue it holds)");
      return kRescueOperational;
    }
    const std::vector<uint8_t> zeros(kImageSize, 0);
    if (int made =
            host::ReplaceHostFile(options.out, zeros, context.host_sync());
        made != 0) {
      Fail(streams, HostFileProblem(HostAccess::kWrite, options.out,
                                    std::strerror(made)));
      return kRescueOperational;
    }
  }
  host::OpenImage target;
  if (!OpenOrSay(streams, target, options.out, host::ImageAccess::kWrite)) {
    return kRescueOperational;
  }
  std::unique_ptr<SectorDevice> hooked =
      context.image_device ? context.image_device(source) : nullptr;

  const bool show = options.verbose || ::isatty(STDERR_FILENO);
  std::optional<RescueProgress> last;
  bool map_failed = false;
  auto pass_ended = [&](const RescueProgress& at) {
    if (show) {
      streams.err << "pass " << static_cast<int>(at.pass) << " ("
                  << kPassNames[static_cast<int>(at.pass)]
                  << "): " << at.rescued << " rescued, " << at.bad + at.untried
                  << " to retry\n";
    }
  };
  RescueCallbacks callbacks{
      .progress =
          [&](const RescueProgress& at) {
            if (last && last->pass != at.pass) {
              pass_ended(*last);
              if (!options.map.empty() && !map_failed) {
                map_failed = !SaveMap(options, context, *at.map);
              }
            }
            last = at;
            last->map = nullptr;
          },
      .cancel = [&] { return map_failed || StopSignals::Caught() != 0; }};
  StopSignals stop_signals;
  RescueResult result =
      Rescue(hooked ? *hooked : source, target, start,
             {.retries = options.retries, .sectors_only = options.sector_pass},
             callbacks);
  if (last) pass_ended(*last);
  if (result.write_error == -1) {
    Fail(streams, options.map, "not a rescue map of a whole disk");
    return kRescueOperational;
  }
  if (map_failed) return kRescueOperational;
  if (!options.map.empty() && !SaveMap(options, context, result.map)) {
    return kRescueOperational;
  }
  if (result.write_error != 0) {
    Fail(streams, options.out,
         "writing sector " + std::to_string(result.write_failed_at) +
             " failed: " + std::strerror(result.write_error));
    return kRescueOperational;
  }
  if (int synced = target.Sync();
      context.host_sync() == host::Sync::kFsync && synced != 0) {
    Fail(streams, HostFileProblem(HostAccess::kWrite, options.out,
                                  std::strerror(synced)));
    return kRescueOperational;
  }
  if (const int signal = StopSignals::Caught(); result.cancelled && signal) {
    Fail(streams, options.map.empty()
                      ? "interrupted: " + options.out +
                            " holds the sectors read so far; no map was kept "
                            "to resume from"
                      : "interrupted: map saved to " + options.map);
    return kExitBySignal + signal;
  }

  if (options.json) return PrintJsonSummary(streams.out, result, target);
  streams.out << words::RescueCountsText(result.rescued, result.bad) << "\n";
  if (result.bad == 0) return kExitOk;
  const DamageReport report = DamageOf(result, target);
  for (const std::string& line : DamageLines(report)) {
    streams.out << line << "\n";
  }
  return kRescueIncomplete;
}

}  // namespace

void AddRescueOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<RescueCommandOptions>();
  command.footer(
      "SIGINT or SIGTERM stops the rescue at its next transfer, with OUT and "
      "the map as they stand; the same command resumes it. Exit status: 0 "
      "all read, 1 sectors left bad, 8 not done, 128 + the signal when "
      "stopped.");
  command
      .add_option("SOURCE", options->source,
                  "image of the disk to rescue, only ever read")
      ->required();
  command
      .add_option("OUT", options->out,
                  "image file to write; unread sectors stay zeros")
      ->required();
  command.add_option("--map", options->map,
                     "rescue map (a GNU ddrescue mapfile) to keep; an "
                     "existing one resumes its rescue into OUT");
  command.add_option("--retries", options->retries,
                     "rounds of re-reading each unread sector (default 2)");
  command.add_flag("--sector-pass", options->sector_pass,
                   "read sector by sector from the start, with no track pass");
  command.add_flag("-v,--verbose", options->verbose,
                   "tell each pass's end on standard error, on a terminal or "
                   "not");
  command.add_flag("--json", options->json,
                   "print the summary as one JSON object instead");
  Choose(command, chosen, options, RunRescue);
}

}  // namespace vq2::cli
