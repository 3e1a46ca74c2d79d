// vq2 diff: what differs between two images, one line a difference (or
// JSON), and with --sectors the sector ranges whose bytes differ. Exits as
// diff(1) does: 0 the same, 1 different, 2 trouble.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "command_table.h"
#include "json_text.h"
#include "terminal_names.h"
#include "vq2/host/image_device.h"
#include "vq2/volume_diff.h"
#include "vq2/words/field_text.h"
#include "vq2/words/sector_kinds.h"

namespace vq2::cli {
namespace {

inline constexpr int kDiffSame = 0;
inline constexpr int kDiffDifferent = 1;
inline constexpr int kDiffTrouble = 2;

struct DiffOptions {
  std::string first;
  std::string second;
  bool sectors = false;
  bool json = false;
};

// One image opened for reading, as every reader opens it (a shared lock),
// and mounted.
class OpenedImage {
 public:
  // Opens and mounts path; prints why and returns false when it cannot.
  bool Open(Context& context, const std::string& path) {
    const Streams& streams = context.streams;
    host::OpenResult opened = device_.Open(path, host::ImageAccess::kRead);
    if (!opened.ok()) {
      Fail(streams, path,
           DescribeOpenProblem(path, opened, host::ImageAccess::kRead));
      return false;
    }
    NoteUnlocked(streams, path, opened);
    hooked_ = context.image_device ? context.image_device(device_) : nullptr;
    volume_.emplace(hooked_ ? *hooked_ : static_cast<SectorDevice&>(device_),
                    kKivoProfile, context.services);
    if (std::optional<std::string> why = MountProblem(*volume_)) {
      Fail(streams, path, *why);
      return false;
    }
    return true;
  }
  Volume& volume() { return *volume_; }

 private:
  host::OpenImage device_;
  std::unique_ptr<SectorDevice> hooked_;
  std::optional<Volume> volume_;
};

// The words of each kind: in the line, and as JSON's "kind".
struct KindWords {
  DifferenceKind kind;
  std::string_view line;
  std::string_view json;
};

constexpr KindWords kKindWords[] = {
    {DifferenceKind::kStartup, "startup file", "startup"},
    {DifferenceKind::kRemoved, "removed", "removed"},
    {DifferenceKind::kAdded, "added", "added"},
    {DifferenceKind::kMoved, "moved", "moved"},
    {DifferenceKind::kRenamed, "renamed", "renamed"},
    {DifferenceKind::kContent, "changed content", "content"},
    {DifferenceKind::kAttributes, "changed attributes", "attributes"},
    {DifferenceKind::kDates, "changed dates", "dates"},
};

const KindWords& WordsOf(DifferenceKind kind) {
  for (const KindWords& words : kKindWords) {
    if (words.kind == kind) return words;
  }
  return kKindWords[0];
}

std::string_view ObjectKindWord(DiffObjectKind kind) {
  switch (kind) {
    case DiffObjectKind::kRoot:
      return "root";
    case DiffObjectKind::kDirectory:
      return "directory";
    case DiffObjectKind::kFile:
      return "file";
    case DiffObjectKind::kStartup:
      break;
  }
  return "startup";
}

bool IsFile(const DiffObject& object) {
  return object.kind == DiffObjectKind::kFile ||
         object.kind == DiffObjectKind::kStartup;
}

// An object as a line names it: its path, a directory's with "/" behind
// it, "@ADDR" where the path was too long to keep, the startup file's name
// in quotes.
std::string Named(const DiffObject& object) {
  if (object.kind == DiffObjectKind::kStartup) {
    return "startup file " + Quoted(object.path);
  }
  if (object.path.empty()) return "@" + std::to_string(object.address);
  const bool directory = object.kind == DiffObjectKind::kDirectory;
  return Shown(object.path) + (directory ? "/" : "");
}

std::string StampText(const DateTimeStamp& stamp) {
  return words::StampDateText(stamp) + " " + words::StampTimeText(stamp);
}

// What changed, after the object: "600 -> 700 bytes", "rw------- ->
// rwx------", "modified 21/12/2026 03:14:27 -> ...".
std::string ChangeText(const Difference& difference) {
  const DiffObject& one = *difference.first;
  const DiffObject& two = *difference.second;
  switch (difference.kind) {
    case DifferenceKind::kContent:
      if (one.file_size == two.file_size) return {};
      return " (" + std::to_string(one.file_size) + " -> " +
             std::to_string(two.file_size) + " bytes)";
    case DifferenceKind::kAttributes:
      return " " + words::AttributeText(one.attributes) + " -> " +
             words::AttributeText(two.attributes);
    case DifferenceKind::kDates: {
      std::string text;
      if (one.created != two.created) {
        text += " created " + StampText(one.created) + " -> " +
                StampText(two.created);
      }
      if (one.modified != two.modified) {
        text += std::string(text.empty() ? " " : ", ") + "modified " +
                StampText(one.modified) + " -> " + StampText(two.modified);
      }
      return text;
    }
    default:
      return {};
  }
}

std::string DifferenceLine(const Difference& difference) {
  const std::string kind(WordsOf(difference.kind).line);
  switch (difference.kind) {
    case DifferenceKind::kStartup: {
      auto side = [](const std::optional<DiffObject>& object) {
        return object ? Quoted(object->path) : std::string("none");
      };
      return kind + ": " + side(difference.first) + " -> " +
             side(difference.second);
    }
    case DifferenceKind::kAdded:
      return kind + ": " + Named(*difference.second);
    case DifferenceKind::kRemoved:
      return kind + ": " + Named(*difference.first);
    case DifferenceKind::kMoved:
    case DifferenceKind::kRenamed:
      return kind + ": " + Named(*difference.first) + " -> " +
             Named(*difference.second);
    default:
      return kind + ": " + Named(*difference.first) + ChangeText(difference);
  }
}

// "file-data /A", "free".
std::string CellText(const SectorCell& cell) {
  std::string text(words::LookOf(cell.kind).name);
  if (!cell.owner.path.empty()) text += " " + Shown(cell.owner.path);
  return text;
}

std::string SectorLine(const SectorDifference& range) {
  const uint32_t last = range.first + range.count - 1;
  const std::string where = range.count == 1
                                ? "sector " + std::to_string(range.first)
                                : "sectors " + std::to_string(range.first) +
                                      "-" + std::to_string(last);
  return where + ": " + CellText(range.in_first) + " -> " +
         CellText(range.in_second);
}

void PrintLines(std::ostream& out, const VolumeDiff& diff) {
  if (diff.first.label != diff.second.label) {
    out << "label: " << Quoted(diff.first.label) << " -> "
        << Quoted(diff.second.label) << "\n";
  }
  if (diff.first.serial != diff.second.serial) {
    out << "serial: " << words::SerialText(diff.first.serial) << " -> "
        << words::SerialText(diff.second.serial) << "\n";
  }
  for (const Difference& difference : diff.differences) {
    out << DifferenceLine(difference) << "\n";
  }
  for (const SectorDifference& range : diff.sectors) {
    out << SectorLine(range) << "\n";
  }
}

// A path as JSON: null where it was too long to keep.
std::string JsonPath(std::string_view path) {
  return JsonNameOrNull(
      "path", path.empty() ? std::nullopt : std::optional<std::string>(path));
}

std::string JsonObject(const std::optional<DiffObject>& object) {
  if (!object) return "null";
  std::string text =
      "{\"kind\": \"" + std::string(ObjectKindWord(object->kind)) + "\", " +
      JsonPath(object->path) +
      ", \"address\": " + std::to_string(object->address) + ", \"size\": ";
  text += IsFile(*object) ? std::to_string(object->file_size) : "null";
  text += ", \"attributes\": \"" + words::AttributeText(object->attributes) +
          "\", \"created\": " + JsonStamp(object->created) +
          ", \"modified\": " + JsonStamp(object->modified) + "}";
  return text;
}

// A sector's kind and owner; the kind is map's name in snake_case
// ("file_data"), as every JSON word is.
std::string JsonCell(const SectorCell& cell) {
  std::string kind = words::LookOf(cell.kind).name;
  std::replace(kind.begin(), kind.end(), '-', '_');
  std::string text = "{\"kind\": \"" + kind + "\", \"address\": ";
  if (cell.owner.address == 0) return text + "null, \"path\": null}";
  return text + std::to_string(cell.owner.address) + ", " +
         JsonPath(cell.owner.path) + "}";
}

// {"schema": 1, "differences": [...], "sectors": [...]}: one object a
// difference, the volume's fields as "label" and "serial" ones; "sectors"
// is null when they were not compared.
void PrintJson(std::ostream& out, const VolumeDiff& diff, bool sectors) {
  out << "{\"schema\": 1, \"differences\": [";
  const char* separator = "\n";
  auto item = [&](const std::string& text) {
    out << separator << "  " << text;
    separator = ",\n";
  };
  auto close = [&] {
    out << (*separator == '\n' ? "]" : "\n]");
    separator = "\n";
  };
  if (diff.first.label != diff.second.label) {
    item("{\"kind\": \"label\", " + JsonNameMember("first", diff.first.label) +
         ", " + JsonNameMember("second", diff.second.label) + "}");
  }
  if (diff.first.serial != diff.second.serial) {
    item("{\"kind\": \"serial\", \"first\": \"" +
         words::SerialText(diff.first.serial) + "\", \"second\": \"" +
         words::SerialText(diff.second.serial) + "\"}");
  }
  for (const Difference& difference : diff.differences) {
    item("{\"kind\": \"" + std::string(WordsOf(difference.kind).json) +
         "\", \"first\": " + JsonObject(difference.first) +
         ", \"second\": " + JsonObject(difference.second) + "}");
  }
  close();
  if (sectors) {
    out << ", \"sectors\": [";
    for (const SectorDifference& range : diff.sectors) {
      item("{\"first\": " + std::to_string(range.first) +
           ", \"count\": " + std::to_string(range.count) +
           ", \"in_first\": " + JsonCell(range.in_first) +
           ", \"in_second\": " + JsonCell(range.in_second) + "}");
    }
    close();
  } else {
    out << ", \"sectors\": null";
  }
  out << "}\n";
}

int RunDiff(const DiffOptions& options, Context& context) {
  const Streams& streams = context.streams;
  OpenedImage first;
  OpenedImage second;
  if (!first.Open(context, options.first) ||
      !second.Open(context, options.second)) {
    return kDiffTrouble;
  }
  DiffResult diff =
      DiffVolumes(first.volume(), second.volume(), options.sectors);
  if (!diff.ok()) {
    Fail(streams,
         diff.failed_side == DiffSide::kFirst ? options.first : options.second,
         DescribeOutcome(diff.outcome));
    return kDiffTrouble;
  }
  if (options.json) {
    PrintJson(streams.out, diff.value, options.sectors);
  } else {
    PrintLines(streams.out, diff.value);
  }
  return diff.value.same() ? kDiffSame : kDiffDifferent;
}

}  // namespace

void AddDiffOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<DiffOptions>();
  command.add_option("A", options->first, "the first image")->required();
  command.add_option("B", options->second, "the image to compare it with")
      ->required();
  command.add_flag("--sectors", options->sectors,
                   "also print the sector ranges whose bytes differ, and "
                   "what holds them in each image");
  command.add_flag("--json", options->json,
                   "print them as JSON instead, one object a difference");
  Choose(command, chosen, options, RunDiff);
}

}  // namespace vq2::cli
