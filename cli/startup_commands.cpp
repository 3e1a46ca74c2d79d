// vq2 startup IMAGE set HOSTFILE [NAME], vq2 startup IMAGE info and
// vq2 startup IMAGE rm: the file the volume's boot code loads.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "command_table.h"
#include "terminal_names.h"
#include "vq2/descriptors.h"
#include "vq2/files.h"
#include "vq2/host/host_file.h"
#include "vq2/startup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

struct StartupOptions {
  std::string image;
  std::string host_file;
  std::string name;  // empty: the host file's name
};

// The length of the host file to record; prints why and returns nullopt
// when it is missing, no regular file, empty, or longer than a volume's
// 32-bit sizes can say.
std::optional<uint32_t> HostFileLength(Streams streams,
                                       const std::string& image,
                                       const std::string& host_file) {
  struct stat info {};
  if (::stat(host_file.c_str(), &info) != 0) {
    Fail(streams,
         HostFileProblem(HostAccess::kRead, host_file, std::strerror(errno)));
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    Fail(streams, image, host_file + ": not a regular file");
    return std::nullopt;
  }
  if (info.st_size < 1) {
    Fail(streams, image, host_file + ": the file is empty");
    return std::nullopt;
  }
  if (static_cast<uint64_t>(info.st_size) >
      std::numeric_limits<uint32_t>::max()) {
    Fail(streams, image, host_file + ": the file is too large");
    return std::nullopt;
  }
  return static_cast<uint32_t>(info.st_size);
}

// The name to record, as volume bytes; prints why and returns nullopt when
// it is empty, longer than 64 bytes, holds a character Latin-1 lacks or one
// that no name may hold, or is "." or "..".
std::optional<std::string> StartupName(Streams streams,
                                       const StartupOptions& options) {
  std::string typed =
      options.name.empty()
          ? std::filesystem::path(options.host_file).filename().string()
          : options.name;
  std::optional<std::string> name = VolumeText(typed);
  if (!name) {
    Fail(streams, options.image,
         "the name '" + typed + "' " + std::string(kNotOnVolumeText));
    return std::nullopt;
  }
  switch (CheckMemberName(*name)) {
    case NameProblem::kNone:
      return name;
    case NameProblem::kEmpty:
      Fail(streams, options.image, "the name is empty");
      break;
    case NameProblem::kEdgeBlank:
      Fail(streams, options.image,
           Quoted(*name) + ": " + std::string(kEdgeBlankText));
      break;
    case NameProblem::kTooLong:
      Fail(streams, options.image,
           "the name must not be more than 64 bytes (it has " +
               std::to_string(name->size()) + ")");
      break;
    case NameProblem::kForbiddenCharacter:
      Fail(streams, options.image,
           "the name '" + typed +
               "' must not hold any of '/', '?', '*', ':' and '\\'");
      break;
    case NameProblem::kDotName:
      Fail(streams, options.image, "the name must not be '.' or '..'");
      break;
  }
  return std::nullopt;
}

int RunSet(const StartupOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();

  std::optional<uint32_t> length =
      HostFileLength(streams, options.image, options.host_file);
  if (!length) return kExitFailure;
  // Checked before the name, so that a configured startup file is what the
  // user hears about first.
  if (volume.state().startup_fdt_address != 0) {
    return Fail(streams, options.image,
                DescribeOutcome(Outcome::Refused(Failure::kStartupExists)));
  }
  std::optional<std::string> name = StartupName(streams, options);
  if (!name) return kExitFailure;

  Result<uint32_t> saved = SaveStartupFile(
      volume, host::HostFileSource(options.host_file, *length), *length, *name);
  if (std::optional<std::string> words =
          DescribeHostFileOutcome(saved.outcome, options.host_file)) {
    return Fail(streams, *words);
  }
  if (!saved.ok()) {
    return Fail(streams, options.image, DescribeOutcome(saved.outcome));
  }
  // Recorded all the same, as the desktop programs do: the volume is
  // consistent, the PC just will not start the program.
  if (!BootCodeCanLoad(*length)) {
    uint32_t data_sectors = SectorsForFile(*length) - 1;
    streams.err << "vq2: " << options.image << ": warning: the startup file '"
                << Shown(*name) << "' has " << data_sectors
                << " data sectors; the boot code loads at most "
                << kMaxStartupDataSectors << " ("
                << kMaxStartupDataSectors * kSectorSize
                << " bytes), so it will not start\n";
  }
  return kExitOk;
}

// The words for a failure at the startup file's FDT, naming its sector.
std::string AtStartupFile(uint32_t address, const Outcome& outcome) {
  return "the startup file's descriptor at sector " + std::to_string(address) +
         ": " + DescribeOutcome(outcome);
}

int RunInfo(const StartupOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const std::string& image = options.image;
  Volume& volume = context.volume();
  uint32_t address = volume.state().startup_fdt_address;
  if (address == 0) {
    return Fail(streams, image,
                DescribeOutcome(Outcome::Refused(Failure::kNoStartupFile)));
  }
  Result<FdtRecord> fdt = ReadFileDescriptor(volume, address, true);
  if (!fdt.ok())
    return Fail(streams, image, AtStartupFile(address, fdt.outcome));

  const FdtRecord& record = fdt.value;
  streams.out << "FS Startup File Name : " << Shown(TrimBlanks(record.name))
              << "\n"
              << "Attributes : " << words::AttributeText(record.attributes)
              << "\n"
              << "File Size : " << record.file_size << " bytes\n"
              << "Last Modification Date : "
              << words::StampDateText(record.modified) << "\n"
              << "Last Modification Time : "
              << words::StampTimeText(record.modified) << "\n";
  return kExitOk;
}

int RunRm(const StartupOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const std::string& image = options.image;
  Volume& volume = context.volume();
  uint32_t address = volume.state().startup_fdt_address;
  if (Outcome deleted = DeleteStartupFile(volume); !deleted.ok()) {
    if (deleted.failure == Failure::kNoStartupFile) {
      return Fail(streams, image, DescribeOutcome(deleted));
    }
    return Fail(streams, image, AtStartupFile(address, deleted));
  }
  return kExitOk;
}

}  // namespace

void AddStartupOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<StartupOptions>();
  command.add_option("IMAGE", options->image, "image file")->required();
  command.require_subcommand(1);

  CLI::App* set = command.add_subcommand(
      "set", "Record a host file as the startup file (none may be configured)");
  set->add_option("HOSTFILE", options->host_file, "host file to record")
      ->required();
  set->add_option("NAME", options->name,
                  "name on the volume, at most 64 bytes (default: the host "
                  "file's name)");
  Choose(*set, chosen, options, RunSet);

  Choose(*command.add_subcommand(
             "info", "Show the startup file's name, attributes, size and date"),
         chosen, options, RunInfo);
  Choose(
      *command.add_subcommand(
          "rm", "Delete the startup file and clear the boot sector's pointer"),
      chosen, options, RunRm);
}

}  // namespace vq2::cli
