// What every vq2 sub-command shares: how it reports, and how it opens and
// mounts an image.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/volume.h"

namespace vq2::cli {

// Where a sub-command reads and writes; tests pass string streams.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// What the process gives vq2: its streams, and the clock and random source
// behind dates and serial numbers. Tests pass fixed ones, so that what vq2
// writes and prints is the same on every run.
struct Environment {
  Streams streams;
  Services services;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// find: a sector could not be read (1 is kept for "nothing matched").
inline constexpr int kExitReadError = 3;

// The sub-command chosen on the command line, run after parsing.
using Action = std::function<int(const Environment&)>;

// Prints "vq2: SUBJECT: MESSAGE" and returns kExitFailure.
int Fail(Streams streams, const std::string& subject,
         const std::string& message);

// Words for a failed outcome: "reading the MAT sector failed: ...".
std::string DescribeOutcome(const Outcome& outcome);
// Why it failed, without the step: the host's words for a failed transfer
// ("Input/output error"), the failure's words otherwise.
std::string DescribeCause(const Outcome& outcome);
// Words for a lookup that found no member: "the member at sector 12 could
// not be read: Input/output error" for an unreadable member, otherwise as
// DescribeOutcome.
std::string DescribeLookup(const MemberResult& lookup);

// A name or path from the volume (Latin-1) as vq2 prints it: UTF-8, with a
// control character (0x00 to 0x1F, 0x7F, 0x80 to 0x9F) as \xHH and a
// backslash as \\, so that no stored byte acts on the terminal and every
// printed name reads back unambiguously.
std::string Shown(std::string_view latin1);
// Shown in single quotes.
std::string Quoted(std::string_view latin1);

// The address a path's last element names when it is "@" and decimal
// digits ("@40"): the member whose descriptor lies there. nullopt for any
// other name.
std::optional<uint32_t> MemberAddress(std::string_view name);

// Turns a name typed in UTF-8 into volume bytes, trimmed of blanks; nullopt
// when it holds a character the volume's code page cannot hold.
std::optional<std::string> VolumeText(std::string_view utf8);

// An image opened for the sub-command and, once Mount succeeded, mounted.
// Its volume stamps dates and draws serials from services.
class MountedImage {
 public:
  MountedImage(std::filesystem::path path, Services services);
  // Checks that the file is an image and mounts it; on failure prints why
  // and returns false.
  bool Mount(Streams streams);
  Volume& volume() { return volume_; }
  const std::filesystem::path& path() const { return store_.path(); }
  std::string subject() const { return store_.path().string(); }

 private:
  ImageSectorStore store_;
  Volume volume_;
};

// Registration of the sub-command families; each sets action when its
// sub-command is chosen.
void AddImageCommands(CLI::App& app, Action& action);      // mkfs, info
void AddDirectoryCommands(CLI::App& app, Action& action);  // mkdir, rmdir, find
void AddFileCommands(CLI::App& app, Action& action);     // ls, put, get, rm, mv
void AddStartupCommands(CLI::App& app, Action& action);  // startup
void AddDefragCommand(CLI::App& app, Action& action);    // defrag
void AddCheckCommand(CLI::App& app, Action& action);     // check

}  // namespace vq2::cli
