// vq2 map: every sector of the disk by what it holds, as the disk lays
// them out (80 cylinders, 2 heads, 18 sectors a track): a grid of letters
// on standard output, coloured on a terminal, or an SVG or PNG picture.
#include <unistd.h>
#include <zlib.h>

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
// 2880 sectors / 18 gives 160 tracks, two to a cylinder. The grid and the SVG walk track by track,
// so a sector count that is no multiple of 18 would lose its last sectors.
inline constexpr uint32_t kTracks = kVolumeSectors / kSectorsPerTrack;

using words::kSectorKindLooks;
using words::LookOf;

// The cells of the member --member names are drawn with this letter, and
// inverted on a terminal.
constexpr char kMemberLetter = '#';

// An empty string means the option was not given. With both svg and png empty the map is printed
// as a grid; with both set, both pictures are written.
struct MapOptions {
  std::string image;
  std::string svg;
  std::string png;
  bool replace = false;
  std::string bad_map;
  std::string member;
};

// The object a --member path names, by its descriptor address: a
// directory, a file, or "@ADDR" for any descriptor (a deleted one too).
// shown gets it as the legend names it (volume bytes).
std::optional<uint32_t> MemberToMark(Streams streams, const MapOptions& options,
                                     Volume& volume, std::string& shown) {
  // An address is taken as it stands, with no look at what the sector holds. If no cell belongs to
  // it, the map is drawn with nothing marked.
  if (std::optional<uint32_t> at = MemberAddress(options.member)) {
    shown = options.member;
    return *at;
  }
  std::optional<VolumePath> path =
      ParsePath(streams, options.image, options.member);
  if (!path) return std::nullopt;
  shown = path->Full();
  // Zero means that no directory was found; the path is then looked up as a member by name.
  if (uint32_t directory = ResolveDirectory(volume, path->Full())) {
    return directory;
  }
  MemberResult member = FindMemberNamed(volume, path->Full());
  if (member.ok()) return member.value.address;
  // Only a lookup that ended in "not found" may say that there is no such member; after any other
  // failure that is not known, so the cause is told instead.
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
  // Compares descriptor addresses, not paths, so a path and the matching "@ADDR" mark the same
  // cells. Address 0 marks nothing, which keeps cells whose owner address is 0 from all being
  // marked.
  return member && *member != 0 && cell.owner.address == *member;
}

// A cell's letter, coloured when colour is set.
std::string CellText(const SectorCell& cell, bool marked, bool colour) {
  // The look's sgr text holds the colour parameters, and ";7" adds reverse video. With an sgr of
  // "42", a marked cell is ESC[42;7m, "#", ESC[0m. The reset after each letter keeps the colour
  // from running into the next cell or the line's end.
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
  // Indexed by LookIndex, in the order of kSectorKindLooks, so that the legend can read counts[at]
  // beside the look at the same place.
  std::vector<uint32_t> counts(kSectorKindLooks.size(), 0);
  uint32_t marked_count = 0;
  for (uint32_t track = 0; track < kTracks; ++track) {
    const uint32_t first = track * kSectorsPerTrack;
    // Heads alternate from track to track: track 5 is cylinder 2, head 1, and starts at sector 5 *
    // 18 = 90.
    out << std::setw(3) << track / 2 << ' ' << std::setw(4) << track % 2 << ' '
        << std::setw(6) << first << ' ';
    for (uint32_t sector = first; sector < first + kSectorsPerTrack; ++sector) {
      const SectorCell& cell = map.cells[sector];
      const bool marked = Marked(cell, member);
      out << CellText(cell, marked, colour);
      // A marked cell is counted here and under its own kind as well, so marking a member does not
      // change the counts of the kinds.
      marked_count += marked ? 1 : 0;
      ++counts[words::LookIndex(cell.kind)];
    }
    out << '\n';
  }
  out << "Legend:\n";
  for (std::size_t at = 0; at < kSectorKindLooks.size(); ++at) {
    const words::SectorKindLook& look = kSectorKindLooks[at];
    // Goes through CellText like the grid, so letters and colours agree. The cell made here has no
    // owner and is passed as unmarked, so the kind's own letter shows.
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
  // Replaces each character in a single pass, so the "&" of an entity just written is not escaped
  // again. Control characters pass unchanged, so text from the volume must go through Shown first.
  // The apostrophe can stay because attributes here are written in double quotes.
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

// All in pixels. A cell takes 14 but is drawn 13 wide and high, which leaves a gap of one between
// neighbours. The left margin holds the cylinder and head numbers, the top one the two text lines
// at y 16 and 32.
inline constexpr int kCell = 14;
inline constexpr int kLeft = 70;
inline constexpr int kTop = 40;

// Where the pictures put things: the grid, one cell a sector, and the
// legend to its right, one swatch a kind.
struct PictureLayout {
  // Worked out: the legend starts at 70 + 18 * 14 + 20 = 342, the width is 342 + 420 = 762, and
  // the height is 40 + 160 * 14 + 20 = 2300.
  static constexpr int kLegendLeft =
      kLeft + static_cast<int>(kSectorsPerTrack) * kCell + 20;
  static constexpr int kWidth = kLegendLeft + 420;
  static constexpr int kHeight = kTop + static_cast<int>(kTracks) * kCell + 20;
  // Sector 100 is column 10 of track 5, so its cell lies at x = 70 + 10 * 14 = 210 and, by CellY,
  // y = 40 + 5 * 14 = 110.
  static int CellX(uint32_t sector) {
    return kLeft + static_cast<int>(sector % kSectorsPerTrack) * kCell;
  }
  static int CellY(uint32_t sector) {
    return kTop + static_cast<int>(sector / kSectorsPerTrack) * kCell;
  }
  // Swatches are 18 pixels apart. A longer table of kinds must still end above kHeight, since the
  // PNG is painted without a bounds check.
  static int SwatchY(std::size_t look) {
    return kTop + static_cast<int>(look) * (kCell + 4);
  }
};

std::string DrawSvg(const SectorMap& map, const VolumeState& state,
                    std::optional<uint32_t> member) {
  const int legend_left = PictureLayout::kLegendLeft;
  const int width = PictureLayout::kWidth;
  const int height = PictureLayout::kHeight;
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width
      << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << ' '
      << height << "\" font-family=\"monospace\" font-size=\"11\">\n"
      << "<title>" << XmlText(Shown(HeadLine(state))) << "</title>\n<style>\n";
  // Each kind becomes a CSS class. The name and fill go in unescaped, so the table must hold names
  // that work as a class and an attribute value, and fills that CSS reads as a colour.
  for (const words::SectorKindLook& look : kSectorKindLooks) {
    svg << "  .k-" << look.name << " { fill: " << look.fill << "; }\n";
  }
  // A marked cell carries this class beside that of its kind, so it keeps its fill and gains only
  // the outline.
  svg << "  .member { stroke: #000000; stroke-width: 3; }\n</style>\n"
      << "<text x=\"4\" y=\"16\">" << XmlText(Shown(HeadLine(state)))
      << "</text>\n"
      << "<text x=\"4\" y=\"32\">cyl head</text>\n";
  for (uint32_t track = 0; track < kTracks; ++track) {
    const int y = kTop + static_cast<int>(track) * kCell;
    // In SVG the y of a text is its baseline, so 11 below the cell's top edge sets the numbers
    // level with their row.
    svg << "<text x=\"4\" y=\"" << y + 11 << "\">" << track / 2 << ' '
        << track % 2 << "</text>\n";
    for (uint32_t at = 0; at < kSectorsPerTrack; ++at) {
      const uint32_t sector = track * kSectorsPerTrack + at;
      const SectorCell& cell = map.cells[sector];
      const words::SectorKindLook& look = LookOf(cell.kind);
      const bool marked = Marked(cell, member);
      // Browsers show the nested title as a tooltip. The data- attributes repeat kind and sector
      // in a form a script can select by.
      svg << "<rect x=\"" << PictureLayout::CellX(sector) << "\" y=\"" << y
          << "\" width=\"" << kCell - 1 << "\" height=\"" << kCell - 1
          << "\" class=\"k-" << look.name << (marked ? " member" : "")
          << "\" data-kind=\"" << look.name << "\" data-sector=\"" << sector
          << "\"><title>sector " << sector << ": " << look.legend;
      if (!cell.owner.path.empty()) {
        svg << ", " << XmlText(Shown(cell.owner.path));
      }
      svg << "</title></rect>\n";
    }
  }
  for (std::size_t at = 0; at < kSectorKindLooks.size(); ++at) {
    const words::SectorKindLook& look = kSectorKindLooks[at];
    const int y = PictureLayout::SwatchY(at);
    svg << "<g class=\"legend\"><rect x=\"" << legend_left << "\" y=\"" << y
        << "\" width=\"" << kCell - 1 << "\" height=\"" << kCell - 1
        << "\" class=\"k-" << look.name << "\" data-legend=\"" << look.name
        << "\"/><text x=\"" << legend_left + kCell + 6 << "\" y=\"" << y + 11
        << "\">" << XmlText(look.legend) << "</text></g>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

// The PNG: the SVG's cells and legend swatches in the same places and
// colours, and the member's cells framed in black. It draws no text: the
// head line and the legend's words go into its Title and Description
// (iTXt, UTF-8), and the SVG draws them.
class PngPicture {
 public:
  using Rgb = std::array<uint8_t, 3>;

  // Starts all white, so gaps, margins and whatever is not painted later stay white.
  PngPicture()
      : pixels_(std::size_t{PictureLayout::kWidth} * PictureLayout::kHeight,
                Rgb{0xFF, 0xFF, 0xFF}) {}

  // Does no bounds check: the rectangle must lie within kWidth by kHeight, or the write lands in
  // another row or outside pixels_.
  void Fill(int x, int y, int width, int height, Rgb colour) {
    for (int row = y; row < y + height; ++row) {
      for (int column = x; column < x + width; ++column) {
        pixels_[std::size_t(row) * PictureLayout::kWidth + column] = colour;
      }
    }
  }

  // A frame of thickness pixels inside the square of side at x, y.
  void Frame(int x, int y, int side, int thickness, Rgb colour) {
    // The four bars overlap at the corners, which does no harm in one colour. With side 13 and
    // thickness 2 the top bar covers rows y and y + 1, the bottom one y + 11 and y + 12, so the
    // gap to the next cell stays clear.
    Fill(x, y, side, thickness, colour);
    Fill(x, y + side - thickness, side, thickness, colour);
    Fill(x, y, thickness, side, colour);
    Fill(x + side - thickness, y, thickness, side, colour);
  }

  // The PNG file: signature, IHDR (8-bit RGB), the two iTXt, IDAT (every
  // row unfiltered, deflated by zlib), IEND. Empty when zlib fails.
  std::string Encode(const std::string& title,
                     const std::string& description) const {
    std::string rows;
    // A row is one filter byte and three bytes a pixel: 1 + 762 * 3 = 2287 bytes.
    rows.reserve(pixels_.size() * 3 + PictureLayout::kHeight);
    for (int y = 0; y < PictureLayout::kHeight; ++y) {
      // PNG wants a filter type before each row, and 0 means unfiltered. Without it a decoder
      // would take the first red value for the filter.
      rows += '\0';
      for (int x = 0; x < PictureLayout::kWidth; ++x) {
        const Rgb& pixel = pixels_[std::size_t(y) * PictureLayout::kWidth + x];
        rows.append(reinterpret_cast<const char*>(pixel.data()), pixel.size());
      }
    }
    // compressBound gives the largest size the packed data can have. compress2 reads packed_size
    // as the room available and sets it to the bytes written, so the string must be cut to it
    // afterwards.
    uLongf packed_size = compressBound(rows.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(rows.data()), rows.size(),
                  Z_BEST_COMPRESSION) != Z_OK) {
      // A finished PNG has at least its signature, so empty can stand for failure; WritePicture
      // turns it into a message.
      return {};
    }
    packed.resize(packed_size);
    // After width and height come bit depth 8, colour type 2 (RGB), then 0 for compression, filter
    // and interlace. The length 5 is needed because the string would otherwise end at the first
    // zero byte.
    std::string header = Be32(PictureLayout::kWidth) +
                         Be32(PictureLayout::kHeight) +
                         std::string("\x08\x02\0\0\0", 5);
    // The order matters: PNG requires IHDR first and IEND last.
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) +
           Chunk("iTXt", Text("Title", title)) +
           Chunk("iTXt", Text("Description", description)) +
           Chunk("IDAT", packed) + Chunk("IEND", "");
  }

 private:
  static std::string Be32(uint32_t value) {
    // PNG stores numbers high byte first: 2300 becomes 00 00 08 FC. The braces build a string of
    // exactly four characters, zero bytes included.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
  }

  static std::string Chunk(const char* type, const std::string& data) {
    // The type must be four characters long. The length field counts the data alone, while the CRC
    // covers type and data, so the empty IEND still has a CRC over its type.
    std::string body = std::string(type, 4) + data;
    const uLong crc =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(body.data()),
              static_cast<uInt>(body.size()));
    return Be32(static_cast<uint32_t>(data.size())) + body +
           Be32(static_cast<uint32_t>(crc));
  }

  // An uncompressed iTXt without language: keyword, flags, then UTF-8.
  static std::string Text(const char* keyword, const std::string& text) {
    // The five zero bytes are the end of the keyword, the compression flag, the compression
    // method, the end of an empty language tag and the end of an empty translated keyword.
    return std::string(keyword) + std::string("\0\0\0\0\0", 5) + text;
  }

  // Row by row from the top: the pixel at x, y is at y * kWidth + x.
  std::vector<Rgb> pixels_;
};

// "#70d070" as its three bytes.
PngPicture::Rgb ColourOf(const char* fill) {
  // Skips the "#", so fill must not be empty, and reads the rest as one hexadecimal number.
  // 0x70d070 shifted by 16, 8 and 0 gives 70, d0 and 70, as each cast keeps only the low byte.
  const uint32_t value =
      static_cast<uint32_t>(std::strtoul(fill + 1, nullptr, 16));
  return {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

std::string DrawPng(const SectorMap& map, const VolumeState& state,
                    std::optional<uint32_t> member) {
  PngPicture picture;
  for (uint32_t sector = 0; sector < kVolumeSectors; ++sector) {
    const SectorCell& cell = map.cells[sector];
    const int x = PictureLayout::CellX(sector);
    const int y = PictureLayout::CellY(sector);
    picture.Fill(x, y, kCell - 1, kCell - 1, ColourOf(LookOf(cell.kind).fill));
    // The frame has to follow the fill, which would paint over it.
    if (Marked(cell, member)) picture.Frame(x, y, kCell - 1, 2, {0, 0, 0});
  }
  std::string legend;
  for (std::size_t at = 0; at < kSectorKindLooks.size(); ++at) {
    const words::SectorKindLook& look = kSectorKindLooks[at];
    picture.Fill(PictureLayout::kLegendLeft, PictureLayout::SwatchY(at),
                 kCell - 1, kCell - 1, ColourOf(look.fill));
    legend += std::string(look.fill) + " " + look.legend + "\n";
  }
  return picture.Encode(Shown(HeadLine(state)), legend);
}

// Whether standard output is a terminal that takes colour: not redirected,
// and NO_COLOR unset or empty.
bool ColourTerminal(const Streams& streams) {
  const char* no_colour = std::getenv("NO_COLOR");
  // isatty asks about the process's own standard output, which says nothing of streams.out when
  // that is another stream; hence the comparison with std::cout first.
  return &streams.out == &std::cout && ::isatty(STDOUT_FILENO) &&
         (no_colour == nullptr || *no_colour == '\0');
}

// Writes a picture to path, replacing a file there only with --replace.
int WritePicture(Context& context, const MapOptions& options,
                 const std::string& path, const std::string& picture) {
  const Streams& streams = context.streams;
  std::error_code error;
  // With an error code the query does not throw. If it fails, it counts as no file there, and the
  // outcome is left to ReplaceHostFile.
  if (fs::is_regular_file(path, error) && !options.replace) {
    return Fail(streams, options.image,
                "'" + path + "' already exists (use --replace to replace it)");
  }
  if (picture.empty()) {
    return Fail(streams, options.image,
                "cannot write '" + path + "': the picture could not be packed");
  }
  // The result is 0 on success and otherwise an error number, which strerror puts into words.
  if (int failed = host::ReplaceHostFile(
          path,
          std::span(reinterpret_cast<const uint8_t*>(picture.data()),
                    picture.size()),
          context.host_sync());
      failed != 0) {
    return Fail(streams, options.image,
                "cannot write '" + path + "': " + std::strerror(failed));
  }
  return kExitOk;
}

int RunMap(const MapOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  // Stays empty without --bad-map, and MapSectors then gets a null pointer. The map file and the
  // member are settled before the sectors are mapped, so a wrong option ends the command first.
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
  if (options.svg.empty() && options.png.empty()) {
    DrawGrid(streams.out, map.value, volume.state(), member, member_shown,
             ColourTerminal(streams));
    return kExitOk;
  }
  // Both drawing functions share one signature, so one loop serves both. The paths are references
  // into options, which outlives the table.
  const struct {
    const std::string& path;
    std::string (*draw)(const SectorMap&, const VolumeState&,
                        std::optional<uint32_t>);
  } pictures[] = {{options.svg, DrawSvg}, {options.png, DrawPng}};
  for (const auto& picture : pictures) {
    if (picture.path.empty()) continue;
    // The SVG is written first. If the PNG then fails, the command returns that failure and the
    // SVG stays on disk.
    if (int failed =
            WritePicture(context, options, picture.path,
                         picture.draw(map.value, volume.state(), member));
        failed != kExitOk) {
      return failed;
    }
  }
  return kExitOk;
}

}  // namespace

void AddMapOptions(CLI::App& command, Chosen& chosen) {
  // The options below are bound to fields of this object and filled in when the command line is
  // parsed, after this function has returned. It therefore lives on the heap and is shared with
  // Choose.
  auto options = std::make_shared<MapOptions>();
  command.add_option("IMAGE", options->image, "image file to read")->required();
  CLI::Option* svg = command.add_option(
      "--svg", options->svg,
      "write the map as an SVG picture to FILE instead of printing it");
  CLI::Option* png = command.add_option(
      "--png", options->png,
      "write the map as a PNG picture to FILE instead of printing it (the "
      "same cells and legend colours; its words only in the SVG)");
  CLI::Option* replace =
      command.add_flag("--replace", options->replace,
                       "replace the SVG or PNG file if it exists");
  // Either picture will do, which needs() cannot say.
  command.parse_complete_callback([replace, svg, png] {
    // Runs once this command's arguments are parsed, so the counts are final in whatever order the
    // options were typed. The exception makes --replace without a picture a command line error of
    // CLI11, raised before RunMap.
    if (replace->count() > 0 && svg->count() == 0 && png->count() == 0) {
      throw CLI::RequiresError("--replace", "--svg or --png");
    }
  });
  command.add_option("--bad-map", options->bad_map,
                     "mark the sectors a rescue map (ddrescue mapfile) "
                     "has not read as bad");
  command.add_option("--member", options->member,
                     "mark the sectors of one file or directory (PATH, or "
                     "@ADDR for any descriptor, a deleted one too) with '#'");
  Choose(command, chosen, options, RunMap);
}

}  // namespace vq2::cli
