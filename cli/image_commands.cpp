// vq2 mkfs and vq2 info.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "command_table.h"
#include "json_text.h"
#include "messages.h"
#include "terminal_names.h"
#include "vq2/format.h"
#include "vq2/host/image_device.h"
#include "vq2/host/new_image_file.h"
#include "vq2/layout.h"
#include "vq2/services.h"
#include "vq2/text.h"
#include "vq2/volume.h"
#include "vq2/words/field_text.h"
#include "vq2/words/volume_text.h"

namespace vq2::cli {
namespace {

struct MkfsOptions {
  std::string image;
  std::string operation_system;
  std::string label;
  std::string serial;  // "XXXX-XXXX"; empty: drawn from the random source
  bool force = false;
};

// The serial "HHHH-HHHH" as info shows it, high half first; nullopt when
// the text is not four hexadecimal digits, a dash and four more.
std::optional<uint32_t> ParseSerial(std::string_view text) {
  // The fixed length and the dash leave exactly eight digits of 4 bits, which fill the 32 bits
  // without overflow. Text such as "12AB-00F" is refused here by its length.
  if (text.size() != 9 || text[4] != '-') return std::nullopt;
  uint32_t serial = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4) continue;
    char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Each digit shifts the earlier ones up by 4 bits. "12AB-00FF" has reached 0x12AB at the dash,
    // which the loop skips, and ends as 0x12AB00FF.
    serial = serial << 4 | digit;
  }
  return serial;
}

// The name given for a field, checked against its width; prints why and
// returns nullopt when it does not fit.
std::optional<std::string> CheckedName(Streams streams,
                                       const std::string& image,
                                       const std::string& given,
                                       const char* what, std::size_t limit) {
  // A field is no member's name: blanks at its ends go, as they always have.
  std::optional<std::string> name = VolumeText(TrimBlanks(given));
  if (!name) {
    Fail(streams, image,
         std::string(what) + " " + std::string(kNotOnVolumeText));
    return std::nullopt;
  }
  if (name->size() > limit) {
    Fail(streams, image,
         std::string(what) + " must not be more than " + std::to_string(limit) +
             " characters (it has " + std::to_string(name->size()) + ")");
    return std::nullopt;
  }
  return name;
}

// mkfs on a medium: opened as every writer opens it (its size checked,
// O_EXCL, the exclusive lock, its write protection told) and formatted in
// place, since a device is never replaced by a file.
// Refuses: what OpenImage::Open refuses for writing; without --force, a
// medium that holds a VQ2 volume; a failed write or flush.
// Writes, in order: FormatVolume's sectors 0 to 2879, then (with --sync)
// the flush.
int FormatMedium(const MkfsOptions& options, Context& context,
                 const VolumeNames& names, const Services& services) {
  const Streams& streams = context.streams;
  host::OpenImage medium;
  host::OpenResult opened =
      medium.Open(options.image, host::ImageAccess::kWrite);
  if (!opened.ok()) {
    return Fail(
        streams, options.image,
        DescribeOpenProblem(options.image, opened, host::ImageAccess::kWrite));
  }
  NoteUnlocked(streams, options.image, opened);
  if (!options.force) {
    Volume there(medium, kKivoProfile, services);
    if (!MountProblem(there)) {
      return Fail(streams, options.image, std::string(kHoldsVolumeText));
    }
  }
  if (Outcome formatted = FormatVolume(medium, names, services);
      !formatted.ok()) {
    return Fail(streams, options.image, DescribeOutcome(formatted));
  }
  if (context.host_sync() == host::Sync::kFsync) {
    if (int failed = medium.Sync(); failed != 0) {
      return Fail(streams, options.image, FlushFailedWords(failed));
    }
  }
  return kExitOk;
}

int RunMkfs(const MkfsOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const Services& services = context.services;
  std::optional<std::string> os_name =
      CheckedName(streams, options.image, options.operation_system,
                  "the operation system name", boot::kOperationSystemNameWidth);
  if (!os_name) return kExitFailure;
  std::optional<std::string> label =
      CheckedName(streams, options.image, options.label, "the volume name",
                  desc::kNameWidth);
  if (!label) return kExitFailure;

  std::optional<uint32_t> serial;
  if (!options.serial.empty() && !(serial = ParseSerial(options.serial))) {
    return Fail(streams, options.image,
                "the serial '" + options.serial +
                    "' is not four hexadecimal digits, a dash and four more");
  }

  std::optional<SerialRandom> fixed_serial;
  if (serial) fixed_serial.emplace(*serial, services.random);
  const Services made_with =
      fixed_serial ? Services{services.clock, *fixed_serial} : services;
  if (host::IsMedium(options.image)) {
    return FormatMedium(options, context, {*os_name, *label}, made_with);
  }
  std::error_code error;
  if (std::filesystem::exists(options.image, error) && !options.force) {
    return Fail(streams, options.image,
                "already exists (use --force to replace it)");
  }
  Outcome built = host::BuildNewImage(options.image, {*os_name, *label},
                                      made_with, nullptr, context.host_sync());
  // The image it would replace is held by another program (a mount).
  if (built.failure == Failure::kTransfer && built.step == Step::kCreateImage &&
      built.code == EWOULDBLOCK) {
    return Fail(streams, options.image, "is in use by another program");
  }
  if (!built.ok()) return Fail(streams, options.image, DescribeOutcome(built));
  return kExitOk;
}

struct InfoOptions {
  std::string image;
  bool json = false;
};

// The volume information as one JSON object: the names (blanks at their
// ends trimmed, as they are padded fields), the serial, the sizes and where
// the volume's own structures lie.
std::string InfoJson(const Volume& volume) {
  const VolumeState& state = volume.state();
  auto number = [](std::string_view key, uint64_t value) {
    return ",\n  \"" + std::string(key) + "\": " + std::to_string(value);
  };
  return "{\n  " + std::string(kJsonSchemaMember) + ",\n  " +
         JsonNameMember("operation_system",
                        TrimBlanks(volume.OperationSystemName())) +
         ",\n  " + JsonNameMember("label", TrimBlanks(state.volume_name)) +
         ",\n  \"serial\": \"" + words::SerialText(state.volume_serial) + "\"" +
         number("sector_size", kSectorSize) +
         number("volume_sectors", state.volume_size) +
         number("volume_bytes", uint64_t{state.volume_size} * kSectorSize) +
         number("free_sectors", state.free_sector_count) +
         number("free_bytes", uint64_t{state.free_sector_count} * kSectorSize) +
         number("mat_address", state.mat_address) +
         number("dat_address", state.dat_address) +
         number("dat_sectors", state.dat_sector_count) +
         number("rdt_address", state.rdt_address) +
         ",\n  \"startup_address\": " +
         (state.startup_fdt_address == 0
              ? std::string("null")
              : std::to_string(state.startup_fdt_address)) +
         "\n}\n";
}

int RunInfo(const InfoOptions& options, Context& context) {
  const Volume& volume = context.volume();
  if (options.json) {
    context.streams.out << InfoJson(volume);
    return kExitOk;
  }
  for (const std::string& line :
       words::VolumeInformation(volume.OperationSystemName(), volume.state())) {
    context.streams.out << line << "\n";
  }
  return kExitOk;
}

}  // namespace

void AddMkfsOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<MkfsOptions>();
  command
      .add_option("IMAGE", options->image,
                  "image file to write, or medium to format")
      ->required();
  command.add_option("--os", options->operation_system,
                     "operation system name, at most 16 characters "
                     "(default \"QM-CORVANE v1.0b\")");
  command.add_option(
      "--label", options->label,
      "volume name, at most 64 characters (default \"NO NAME\")");
  command.add_option("--serial", options->serial,
                     "volume serial number, as info shows it (XXXX-XXXX); "
                     "default: random, or fixed by SOURCE_DATE_EPOCH");
  command.add_flag("--force", options->force,
                   "replace IMAGE if it exists, or format a medium that holds "
                   "a VQ2 volume");
  Choose(command, chosen, options, RunMkfs);
}

void AddInfoOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<InfoOptions>();
  command.add_option("IMAGE", options->image, "image file to read")->required();
  command.add_flag("--json", options->json,
                   "print the information as one JSON object instead");
  Choose(command, chosen, options, RunInfo);
}

}  // namespace vq2::cli
