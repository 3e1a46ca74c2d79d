// vq2 write: puts a whole VQ2 image onto a floppy disk (or over another
// image file), track by track, reading each track back to verify it.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "command_table.h"
#include "terminal_names.h"
#include "vq2/host/host_file.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/medium_write.h"

namespace vq2::cli {
namespace {

// 1 for a write that failed or a medium that does not hold what was
// written, 8 when nothing was written: a refusal, a question answered no.
constexpr int kWriteFailed = kExitFailure;
constexpr int kWriteOperational = 8;

struct WriteCommandOptions {
  std::string source;
  std::string device;
  bool verify = true;
  bool yes = false;
  bool any_image = false;
  bool verbose = false;
};

// Why the target at device could not be opened: what it holds does not
// matter, so a wrong size makes it no disk rather than no VQ2 image.
std::string TargetOpenProblem(const std::string& device,
                              const host::OpenResult& opened) {
  if (opened.problem == host::OpenProblem::kNotAnImage &&
      !std::filesystem::is_directory(device)) {
    return "is neither a 1.44 MB floppy disk nor an image file: it has " +
           std::to_string(opened.size) + " bytes, a disk has " +
           std::to_string(kImageSize);
  }
  return DescribeOpenProblem(device, opened, host::ImageAccess::kWrite);
}

// The source's volume, unless --any-image: false, after saying why, when
// the image holds none.
bool SourceIsAVolume(const WriteCommandOptions& options, Context& context,
                     SectorDevice& source) {
  if (options.any_image) return true;
  Volume volume(source, kKivoProfile, context.services);
  std::optional<std::string> problem = MountProblem(volume);
  if (!problem) return true;
  Fail(context.streams, options.source,
       *problem + " (--any-image writes it all the same)");
  return false;
}

// Whether the volume the target holds, if any, may be overwritten: --yes,
// or yes answered on a terminal. Says why not when it may not.
bool MayOverwrite(const WriteCommandOptions& options, Context& context,
                  SectorDevice& target) {
  std::optional<std::string> label = HeldVolumeName(target);
  if (!label || options.yes) return true;
  const Streams& streams = context.streams;
  const std::string held = "the VQ2 volume " + Quoted(*label);
  if (!context.input_is_terminal) {
    Fail(streams, options.device,
         "holds " + held +
             "; standard input is not a terminal to ask on: give --yes to "
             "overwrite it");
    return false;
  }
  streams.err << options.device << " holds " << held << ": overwrite it? [y/N] "
              << std::flush;
  std::string answer;
  std::getline(streams.in, answer);
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") {
    return true;
  }
  Fail(streams, options.device, "nothing written");
  return false;
}

// "track 12 of 160 written and verified", on one line rewritten on a
// terminal, a line each with -v elsewhere.
class ProgressLine {
 public:
  ProgressLine(const Streams& streams, bool verbose)
      : err_(streams.err),
        terminal_(&streams.err == &std::cerr && ::isatty(STDERR_FILENO) == 1),
        shown_(verbose || terminal_) {}
  ~ProgressLine() {
    if (terminal_ && told_) err_ << "\n";
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Tell(const MediumWriteProgress& at) {
    if (!shown_) return;
    err_ << (terminal_ ? "\r" : "") << "track " << at.tracks_done << " of "
         << kTrackCount << (at.verified ? " written and verified" : " written")
         << (terminal_ ? "" : "\n") << std::flush;
    told_ = true;
  }

 private:
  std::ostream& err_;
  const bool terminal_;
  const bool shown_;
  bool told_ = false;
};

std::string CauseOf(int32_t code) {
  return DescribeCause(Outcome::TransferFailed(Step::kNone, code));
}

// Says why a write stopped; returns its status.
int ReportStop(const WriteCommandOptions& options, const Streams& streams,
               const MediumWriteResult& result) {
  const std::string sector = "sector " + std::to_string(result.sector);
  const std::string before =
      " (" + std::to_string(result.tracks_done) + " tracks written" +
      (result.verified ? " and verified" : "") + " before it)";
  switch (result.stop) {
    case MediumWriteStop::kNone:
    case MediumWriteStop::kCancelled:
      break;
    case MediumWriteStop::kSourceReadFailed:
      Fail(streams, options.source,
           "reading " + sector + " failed: " + CauseOf(result.code) + before);
      break;
    case MediumWriteStop::kWriteFailed:
      Fail(streams, options.device,
           "writing " + sector + " failed: " + CauseOf(result.code) + before);
      break;
    case MediumWriteStop::kVerifyReadFailed:
      Fail(streams, options.device,
           "reading back " + sector + " failed: " + CauseOf(result.code) +
               before);
      break;
    case MediumWriteStop::kMismatch:
      Fail(streams, options.device,
           "verify: " + sector + " differs from the image" + before);
      break;
  }
  return kWriteFailed;
}

int RunWrite(const WriteCommandOptions& options, Context& context) {
  const Streams& streams = context.streams;
  // Before either is opened: the target's lock would wait on the source's.
  if (host::SameHostFile(options.source, options.device)) {
    Fail(streams, options.device, "is the image to write");
    return kWriteOperational;
  }
  host::OpenImage source;
  if (!OpenOrSay(streams, source, options.source, host::ImageAccess::kRead) ||
      !SourceIsAVolume(options, context, source)) {
    return kWriteOperational;
  }
  host::OpenImage target;
  const host::OpenResult opened =
      target.Open(options.device, host::ImageAccess::kWrite);
  if (!opened.ok()) {
    Fail(streams, options.device, TargetOpenProblem(options.device, opened));
    return kWriteOperational;
  }
  NoteUnlocked(streams, options.device, opened);
  if (!MayOverwrite(options, context, target)) return kWriteOperational;

  std::unique_ptr<SectorDevice> hooked =
      context.image_device ? context.image_device(target) : nullptr;
  MediumWriteResult result;
  {
    ProgressLine line(streams, options.verbose);
    result = WriteMedium(source, hooked ? *hooked : target,
                         {.verify = options.verify},
                         {.progress = [&line](const MediumWriteProgress& at) {
                           line.Tell(at);
                         }});
  }
  // The medium holds what was written only once it is flushed, --sync or
  // not: a disk is taken out of its drive.
  const int synced = target.Sync();
  if (!result.ok()) return ReportStop(options, streams, result);
  if (synced != 0) {
    Fail(streams, options.device, "flushing failed: " + CauseOf(synced));
    return kWriteFailed;
  }
  streams.out << result.tracks_done << " tracks written"
              << (result.verified ? " and verified" : "") << "\n";
  return kExitOk;
}

}  // namespace

void AddWriteOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<WriteCommandOptions>();
  command
      .add_option("IMAGE", options->source,
                  "VQ2 image file to write, only ever read")
      ->required();
  command
      .add_option("DEVICE", options->device,
                  "1.44 MB floppy disk device, or image file, to overwrite")
      ->required();
  CLI::Option* verify = command.add_flag_callback(
      "--verify", [options] { options->verify = true; },
      "read each track back and compare it (the default)");
  command
      .add_flag_callback(
          "--no-verify", [options] { options->verify = false; },
          "only write, without reading back")
      ->excludes(verify);
  command.add_flag("-y,--yes", options->yes,
                   "overwrite a VQ2 volume DEVICE holds without asking");
  command.add_flag("--any-image", options->any_image,
                   "write an image of 1,474,560 bytes that holds no VQ2 "
                   "volume (another file system's disk)");
  command.add_flag("-v,--verbose", options->verbose,
                   "tell each track on standard error, on a terminal or not");
  Choose(command, chosen, options, RunWrite);
}

}  // namespace vq2::cli
