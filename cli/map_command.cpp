// vq2 map: every sector of the disk by what it holds, as the disk lays
// them out (80 cylinders, 2 heads, 18 sectors a track): a grid of letters
// on standard output, coloured on a terminal, or an SVG picture.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_table.h"
#include "rescue_map_file.h"
#include "terminal_names.h"
#include "volume_paths.h"
#include "vq2/damage_report.h"
#include "vq2/host/file_replacement.h"
#include "vq2/host/host_file.h"
#include "vq2/lookup.h"
#include "vq2/rescue_map.h"
#include "vq2/sector_map.h"
#include "vq2/text.h"
#include "vq2/words/field_text.h"
#include "vq2/words/sector_kinds.h"

namespace vq2::cli {
namespace {

namespace fs = std::filesystem;

inline constexpr uint32_t kSectorsPerTrack = 18;
inline constexpr uint32_t kTracks = kVolumeSectors / kSectorsPerTrack;

using words::kSectorKindLooks;
using words::LookOf;

// The cells of the member --member names are drawn with this letter, and
// inverted on a terminal.
constexpr char kMemberLetter = '#';

struct MapOptions {
  std::string image;
  std::string svg;
  bool replace = false;
  std::string bad_map;
  std::string member;
};

// The object a --member path names, by its descriptor address: a
// directory, a file, or "@ADDR" for any descriptor (a deleted one too).
// shown gets it as the legend names it (volume bytes).
std::optional<uint32_t> MemberToMark(Streams streams, const MapOptions& options,
                                     Volume& volume, std::string& shown) {
  if (std::optional<uint32_t> at = MemberAddress(options.member)) {
    shown = options.member;
    return *at;
  }
  std::optional<VolumePath> path =
      ParsePath(streams, options.image, options.member);
  if (!path) return std::nullopt;
  shown = path->Full();
  if (uint32_t directory = ResolveDirectory(volume, path->Full())) {
    return directory;
  }
  MemberResult member = FindMemberNamed(volume, path->Full());
  if (member.ok()) return member.value.address;
  if (member.outcome.failure == Failure::kNotFound) {
    Fail(streams, options.image, "no member '" + path->typed + "'");
  } else {
    Fail(streams, options.image,
         "cannot look up '" + path->typed + "': " + DescribeLookup(member));
  }
  return std::nullopt;
}

// What the map is of, above the grid and in the SVG's title: "Volume
// 'NAME', serial 4433-2211: 2863 of 2880 sectors free".
std::string HeadLine(const VolumeState& state) {
  return words::MapHeadLine(Quoted(TrimBlanks(state.volume_name)),
                            state.volume_serial, state.free_sector_count);
}

bool Marked(const SectorCell& cell, std::optional<uint32_t> member) {
  return member && *member != 0 && cell.owner.address == *member;
}

// A cell's letter, coloured when colour is set.
std::string CellText(const SectorCell& cell, bool marked, bool colour) {
  const words::SectorKindLook& look = LookOf(cell.kind);
  const char letter = marked ? kMemberLetter : look.letter;
  if (!colour) return std::string(1, letter);
  return std::string("\x1b[") + look.sgr + (marked ? ";7" : "") + "m" + letter +
         "\x1b[0m";
}

void DrawGrid(std::ostream& out, const SectorMap& map, const VolumeState& state,
              std::optional<uint32_t> member, const std::string& member_shown,
              bool colour) {
  out << HeadLine(state) << "\n";
  out << "cyl head sector  one cell a sector, 18 a track\n";
  std::vector<uint32_t> counts(kSectorKindLooks.size(), 0);
  uint32_t marked_count = 0;
  for (uint32_t track = 0; track < kTracks; ++track) {
    const uint32_t first = track * kSectorsPerTrack;
    out << std::setw(3) << track / 2 << ' ' << std::setw(4) << track % 2 << ' '
        << std::setw(6) << first << ' ';
    for (uint32_t sector = first; sector < first + kSectorsPerTrack; ++sector) {
      const SectorCell& cell = map.cells[sector];
      const bool marked = Marked(cell, member);
      out << CellText(cell, marked, colour);
      marked_count += marked ? 1 : 0;
      ++counts[words::LookIndex(cell.kind)];
    }
    out << '\n';
  }
  out << "Legend:\n";
  for (std::size_t at = 0; at < kSectorKindLooks.size(); ++at) {
    const words::SectorKindLook& look = kSectorKindLooks[at];
    out << "  " << CellText({look.kind, {}}, false, colour) << ' '
        << look.legend << ": " << counts[at] << '\n';
  }
  if (member) {
    out << "  " << (colour ? std::string("\x1b[7m#\x1b[0m") : "#") << ' '
        << Shown(member_shown) << ", in place of its kind: " << marked_count
        << '\n';
  }
}

// XML text of a name or path from the volume: as the terminal shows it,
// with the markup characters escaped.
std::string XmlText(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

inline constexpr int kCell = 14;
inline constexpr int kLeft = 70;
inline constexpr int kTop = 40;

std::string DrawSvg(const SectorMap& map, const VolumeState& state,
                    std::optional<uint32_t> member) {
  const int grid_width = kLeft + static_cast<int>(kSectorsPerTrack) * kCell;
  const int legend_left = grid_width + 20;
  const int width = legend_left + 420;
  const int height = kTop + static_cast<int>(kTracks) * kCell + 20;
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width
      << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << ' '
      << height << "\" font-family=\"monospace\" font-size=\"11\">\n"
      << "<title>" << XmlText(Shown(HeadLine(state))) << "</title>\n<style>\n";
  for (const words::SectorKindLook& look : kSectorKindLooks) {
    svg << "  .k-" << look.name << " { fill: " << look.fill << "; }\n";
  }
  svg << "  .member { stroke: #000000; stroke-width: 3; }\n</style>\n"
      << "<text x=\"4\" y=\"16\">" << XmlText(Shown(HeadLine(state)))
      << "</text>\n"
      << "<text x=\"4\" y=\"32\">cyl head</text>\n";
  for (uint32_t track = 0; track < kTracks; ++track) {
    const int y = kTop + static_cast<int>(track) * kCell;
    svg << "<text x=\"4\" y=\"" << y + 11 << "\">" << track / 2 << ' '
        << track % 2 << "</text>\n";
    for (uint32_t at = 0; at < kSectorsPerTrack; ++at) {
      const uint32_t sector = track * kSectorsPerTrack + at;
      const SectorCell& cell = map.cells[sector];
      const words::SectorKindLook& look = LookOf(cell.kind);
      const bool marked = Marked(cell, member);
      svg << "<rect x=\"" << kLeft + static_cast<int>(at) * kCell << "\" y=\""
          << y << "\" width=\"" << kCell - 1 << "\" height=\"" << kCell - 1
          << "\" class=\"k-" << look.name << (marked ? " member" : "")
          << "\" data-kind=\"" << look.name << "\" data-sector=\"" << sector
          << "\"><title>sector " << sector << ": " << look.legend;
      if (!cell.owner.path.empty()) {
        svg << ", " << XmlText(Shown(cell.owner.path));
      }
      svg << "</title></rect>\n";
    }
  }
  int y = kTop;
  for (const words::SectorKindLook& look : kSectorKindLooks) {
    svg << "<g class=\"legend\"><rect x=\"" << legend_left << "\" y=\"" << y
        << "\" width=\"" << kCell - 1 << "\" height=\"" << kCell - 1
        << "\" class=\"k-" << look.name << "\" data-legend=\"" << look.name
        << "\"/><text x=\"" << legend_left + kCell + 6 << "\" y=\"" << y + 11
        << "\">" << XmlText(look.legend) << "</text></g>\n";
    y += kCell + 4;
  }
  svg << "</svg>\n";
  return svg.str();
}

// Whether standard output is a terminal that takes colour: not redirected,
// and NO_COLOR unset or empty.
bool ColourTerminal(const Streams& streams) {
  const char* no_colour = std::getenv("NO_COLOR");
  return &streams.out == &std::cout && ::isatty(STDOUT_FILENO) &&
         (no_colour == nullptr || *no_colour == '\0');
}

int RunMap(const MapOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  std::optional<SectorSet> bad;
  if (!options.bad_map.empty()) {
    bad = ReadUnreadSectors(streams, options.bad_map);
    if (!bad) return kExitFailure;
  }
  std::optional<uint32_t> member;
  std::string member_shown;
  if (!options.member.empty()) {
    member = MemberToMark(streams, options, volume, member_shown);
    if (!member) return kExitFailure;
  }
  Result<SectorMap> map = MapSectors(volume, bad ? &*bad : nullptr);
  if (!map.ok()) {
    return Fail(streams, options.image, DescribeOutcome(map.outcome));
  }
  if (options.svg.empty()) {
    DrawGrid(streams.out, map.value, volume.state(), member, member_shown,
             ColourTerminal(streams));
    return kExitOk;
  }
  std::error_code error;
  if (fs::is_regular_file(options.svg, error) && !options.replace) {
    return Fail(
        streams, options.image,
        "'" + options.svg + "' already exists (use --replace to replace it)");
  }
  const std::string svg = DrawSvg(map.value, volume.state(), member);
  if (int failed = host::ReplaceHostFile(
          options.svg,
          std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()),
          context.host_sync());
      failed != 0) {
    return Fail(streams, options.image,
                "cannot write '" + options.svg + "': " + std::strerror(failed));
  }
  return kExitOk;
}

}  // namespace

void AddMapOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<MapOptions>();
  command.add_option("IMAGE", options->image, "image file to read")->required();
  CLI::Option* svg = command.add_option(
      "--svg", options->svg,
      "write the map as an SVG picture to FILE instead of printing it");
  command
      .add_flag("--replace", options->replace,
                "replace the SVG file if it exists")
      ->needs(svg);
  command.add_option("--bad-map", options->bad_map,
                     "mark the sectors a rescue map (ddrescue mapfile) "
                     "has not read as bad");
  command.add_option("--member", options->member,
                     "mark the sectors of one file or directory (PATH, or "
                     "@ADDR for any descriptor, a deleted one too) with '#'");
  Choose(command, chosen, options, RunMap);
}

}  // namespace vq2::cli
