// vq2 put and vq2 get: copies between host files and folders and the
// volume, one source or many, trees with -r, and "-" for standard input and
// output.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command_table.h"
#include "damage_words.h"
#include "rescue_map_file.h"
#include "terminal_names.h"
#include "tree_trail.h"
#include "volume_paths.h"
#include "vq2/damage_report.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/host/copy_out.h"
#include "vq2/host/host_file.h"
#include "vq2/host/stamp_time.h"
#include "vq2/lookup.h"
#include "vq2/mount/volume_file_system.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2::cli {
namespace {

namespace fs = std::filesystem;

// Stands for standard input as a source of put and for standard output as the destination of get.
// A host file of this name can still be recorded as "./-".
constexpr std::string_view kStandardStream = "-";

// What put and get share: the sources, then where they go, and what to do
// with a target that exists.
struct CopyOptions {
  std::string image;
  // The operands after the image: the first, which is required, and the
  // rest; the usage names them after their first and last roles.
  std::string first;
  std::vector<std::string> rest;
  bool recursive = false;
  bool replace = false;
  bool skip = false;
  bool preserve = false;
  // get: --salvage, and the sectors --bad-map's rescue map has not read.
  bool salvage = false;
  std::string bad_map;
  std::optional<SectorSet> unread;
};

// The sources and the destination of a command line: with one argument it
// is the only source and the destination is the default.
struct Operands {
  std::vector<std::string> sources;
  std::optional<std::string> destination;
};

Operands SplitOperands(const CopyOptions& options) {
  // The callers fill in the default: put takes the root directory, get the working directory. The
  // return also sees to it that rest has a last element for the lines below.
  if (options.rest.empty()) return {{options.first}, std::nullopt};
  std::vector<std::string> sources{options.first};
  // The operands a, b and c give the sources a and b and the destination c.
  sources.insert(sources.end(), options.rest.begin(), options.rest.end() - 1);
  return {std::move(sources), options.rest.back()};
}

// Gives a host file or folder the time when, for its access and its last
// change; 0 or the host error.
int SetHostModified(const fs::path& path, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

// Whether a member's own name may name a host file: the core's rule, and no
// control character, which a terminal listing the folder would obey (ESC,
// BEL, BS) or which would split a line (CR, LF). The file is still had
// under a name given: vq2 get IMAGE @ADDRESS HOSTNAME.
bool UsableHostName(std::string_view own) {
  return IsSafeHostName(own) &&
         std::none_of(own.begin(), own.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F;
         });
}

// A host path as the user typed it, for messages.
std::string HostShown(const fs::path& path) { return HostQuoted(path); }

// A directory's path as messages name it: "/DOCS/" is "/DOCS", "/" is
// "/".
std::string DirectoryOf(const std::string& parent_path) {
  return parent_path.size() > 1 && parent_path.back() == '/'
             ? parent_path.substr(0, parent_path.size() - 1)
             : parent_path;
}

// Runs one command over many sources: reports each failure and goes on,
// except after a failed transfer, which ends the command.
class Copier {
 public:
  Copier(const CopyOptions& options, const Context& context)
      : Copier(options, context, context.volume()) {}
  // Reads and writes volume in place of the context's.
  Copier(const CopyOptions& options, const Context& context, Volume& volume)
      : options_(options),
        streams_(context.streams),
        volume_(volume),
        host_sync_(context.host_sync()) {}

  int status() const { return status_; }
  bool stopped() const { return stopped_; }

 protected:
  void Refuse(const std::string& message) {
    status_ = Fail(streams_, options_.image, message);
  }
  // A refusal that names the host file it is about, not the image.
  void RefuseHost(const std::string& message) {
    status_ = Fail(streams_, message);
  }
  // A failure that was told already.
  void MarkFailed() { status_ = kExitFailure; }
  // A damaged volume: nothing more is copied from it.
  void RefuseAndStop(const std::string& message) {
    Refuse(message);
    stopped_ = true;
  }
  // A failed operation; a transfer that failed ends the command. A failed
  // access to the host file at host is told by its name.
  void Failed(const std::string& context, const Outcome& outcome,
              const fs::path& host = {}) {
    if (std::optional<std::string> words =
            DescribeHostFileOutcome(outcome, host)) {
      RefuseHost(*words);
    } else {
      Refuse(context + DescribeOutcome(outcome));
    }
    if (outcome.failure == Failure::kTransfer) stopped_ = true;
  }

  const CopyOptions& options_;
  Streams streams_;
  Volume& volume_;
  host::Sync host_sync_;

 private:
  int status_ = kExitOk;
  bool stopped_ = false;
};

// --- put ------------------------------------------------------------------

class Putter : public Copier {
 public:
  using Copier::Copier;

  // Records one source under name in the directory at parent.
  void PutSource(const std::string& source, const DirectoryRef& parent,
                 const std::string& parent_path,
                 const std::optional<std::string>& name) {
    if (source == kStandardStream) {
      // Bytes from a stream bring no name with them, so name must be set here. RunPut refuses "-"
      // when the destination is a directory.
      PutStandardInput(parent, parent_path, *name);
      return;
    }
    const fs::path host(source);
    std::string own_name;
    // A name given on the command line has been through ParsePath; one taken from the host path
    // must first be converted and may fail.
    if (!name) {
      std::optional<std::string> converted = HostName(host);
      if (!converted) return;
      own_name = *converted;
    }
    PutHostPath(host, parent, parent_path, name ? *name : own_name);
  }

 private:
  // The name a host file or folder takes on the volume.
  std::optional<std::string> HostName(const fs::path& host) {
    fs::path named = fs::absolute(host).lexically_normal();
    if (!named.has_filename()) named = named.parent_path();
    std::string file_name = named.filename().string();
    std::optional<std::string> name = VolumeText(file_name);
    if (!name) {
      Refuse("the name '" + file_name + "' " + std::string(kNotOnVolumeText));
    }
    return name;
  }

  void PutHostPath(const fs::path& host, const DirectoryRef& parent,
                   const std::string& parent_path, const std::string& name) {
    std::error_code error;
    fs::file_status status = fs::status(host, error);
    if (error) {
      RefuseHost(HostFileProblem(HostAccess::kRead, host, error.message()));
      return;
    }
    if (fs::is_directory(status)) {
      if (!options_.recursive) {
        Refuse(HostShown(host) +
               " is a folder (use -r to record it and what it "
               "holds)");
        return;
      }
      PutFolder(host, parent, parent_path, name);
      return;
    }
    if (!fs::is_regular_file(status)) {
      Refuse(HostShown(host) + " is not a regular file");
      return;
    }
    uintmax_t length = fs::file_size(host, error);
    if (error) {
      RefuseHost(HostFileProblem(HostAccess::kRead, host, error.message()));
      return;
    }
    if (length > std::numeric_limits<uint32_t>::max()) {
      Refuse(HostShown(host) + " is too large for a volume");
      return;
    }
    std::optional<LocalTime> stamp;
    if (options_.preserve) stamp = host::HostFileModified(host);
    PutBytes(host::HostFileSource(host, static_cast<uint32_t>(length)),
             static_cast<uint32_t>(length), stamp, parent, parent_path, name,
             host);
  }

  void PutStandardInput(const DirectoryRef& parent,
                        const std::string& parent_path,
                        const std::string& name) {
    if (read_input_) {
      Refuse("standard input can be read only once");
      return;
    }
    read_input_ = true;
    // No more than a volume holds, and one byte to tell that there is more:
    // a pipe without end must not fill the memory first.
    constexpr std::size_t kMost = mount::kLargestFileBytes;
    std::vector<uint8_t> bytes(kMost + 1);
    streams_.in.read(reinterpret_cast<char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(streams_.in.gcount()));
    if (bytes.size() > kMost) {
      Refuse("standard input holds more than " + std::to_string(kMost) +
             " bytes, the largest file a volume holds; nothing was recorded");
      return;
    }
    const auto length = static_cast<uint32_t>(bytes.size());
    HostBytesSource source = [bytes = std::move(bytes)] {
      return HostFileBytes{bytes, 0, false};
    };
    PutBytes(std::move(source), length, std::nullopt, parent, parent_path, name,
             {});
  }

  // The new file takes the slot of a file it replaces only once it is
  // complete, so that a failure never loses the old one, nor leaves both
  // under one name.
  // host: the host file the bytes are read from, if one.
  void PutBytes(HostBytesSource source, uint32_t length,
                std::optional<LocalTime> stamp, const DirectoryRef& parent,
                const std::string& parent_path, const std::string& name,
                const fs::path& host) {
    if (std::string problem = NameRefusal(name); !problem.empty()) {
      Refuse(Quoted(name) + ": " + problem);
      return;
    }
    if (std::string refusal = PathRefusal(parent_path, name, false);
        !refusal.empty()) {
      Refuse(refusal);
      return;
    }
    // A directory that cannot be read whole may hold the name already: then
    // neither a second member of that name nor a replace that leaves the
    // old one behind.
    MemberResult found = FindMemberNamedIn(volume_, parent.address, name);
    if (!found.ok() && found.outcome.failure != Failure::kNotFound) {
      Refuse("cannot record " + Quoted(name) + " in " + Quoted(parent_path) +
             ": " + DescribeLookup(found));
      return;
    }
    std::optional<FoundMember> existing;
    if (found.ok()) existing = std::move(found.value);
    if (existing) {
      if (options_.skip) return;
      if (!IsFileDescriptor(existing->descriptor)) {
        Refuse(Quoted(name) + " exists in " + Quoted(parent_path) +
               " and is not a file");
        return;
      }
      if (!options_.replace) {
        Refuse(Quoted(name) + " already exists in " + Quoted(parent_path) +
               " (use --replace to replace it)");
        return;
      }
    }
    RecordRequest request{std::move(source),      length, name, parent,
                          volume_.profile().file, stamp};
    Result<uint32_t> recorded =
        existing ? ReplaceFile(volume_, existing->address, request)
                 : RecordFile(volume_, request);
    if (recorded.outcome.failure == Failure::kNoFreeRun) {
      // Enough free sectors, only not in one run: defrag joins them.
      Refuse(DescribeOutcome(recorded.outcome) + " for " + Quoted(name) +
             " (vq2 defrag " + options_.image + " joins the free space)");
      return;
    }
    if (recorded.outcome.failure == Failure::kDirectoryFull) {
      Refuse(
          DescribeOutcomeIn(recorded.outcome, DirectoryOf(parent_path), name));
      return;
    }
    if (!recorded.ok()) {
      // Once the new file is listed, only freeing the old one failed.
      Failed(existing && recorded.value != 0
                 ? "recorded the new " + Quoted(name) +
                       ", but removing the old one failed: "
                 : "",
             recorded.outcome, host);
    }
  }

  // A folder becomes a directory of that name (one already there takes
  // what the folder holds), and what it holds goes in, in name order.
  void PutFolder(const fs::path& host, const DirectoryRef& parent,
                 const std::string& parent_path, const std::string& name) {
    if (std::string problem = NameRefusal(name); !problem.empty()) {
      Refuse(Quoted(name) + ": " + problem);
      return;
    }
    if (std::string refusal = PathRefusal(parent_path, name, true);
        !refusal.empty()) {
      Refuse(refusal);
      return;
    }
    const std::string path = JoinPath(parent_path, name);
    // Each directory is looked up in its parent, whose address the walk
    // carries down: from the root, a chain of n directories cost n * n / 2
    // directory reads.
    MemberResult found = FindMemberNamedIn(volume_, parent.address, name);
    if (!found.ok() && found.outcome.failure != Failure::kNotFound) {
      Refuse("cannot make " + Quoted(path) + ": " + DescribeLookup(found));
      return;
    }
    const bool exists = found.ok();
    if (exists && !IsSubDirectoryDescriptor(found.value.descriptor)) {
      if (!options_.skip) {
        Refuse(Quoted(name) + " exists in " + Quoted(parent_path) +
               " and is not a directory");
      }
      return;
    }
    if (!exists) {
      Result<uint32_t> made = MakeDirectory(volume_, parent, name);
      if (made.outcome.failure == Failure::kDirectoryFull) {
        Refuse(DescribeOutcomeIn(made.outcome, DirectoryOf(parent_path), name));
        return;
      }
      if (!made.ok()) {
        Failed("cannot make " + Quoted(path) + ": ", made.outcome);
        return;
      }
    }
    if (!exists) found = FindMemberNamedIn(volume_, parent.address, name);
    if (found.outcome.failure == Failure::kNotFound ||
        (found.ok() && !IsWalkableDirectory(found.value.descriptor))) {
      Refuse("no directory " + Quoted(path));
      return;
    }
    if (!found.ok()) {
      Failed("cannot look up " + Quoted(path) + ": ", found.outcome);
      return;
    }
    const DirectoryRef directory = DirectoryRefOf(found.value);

    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(host, error), end; !error && it != end;
         it.increment(error)) {
      entries.push_back(it->path());
    }
    if (error) {
      RefuseHost(HostFileProblem(HostAccess::kRead, host, error.message()));
      return;
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      if (stopped()) return;
      std::optional<std::string> entry_name = HostName(entry);
      if (!entry_name) continue;
      // A link to a folder could lead back up the tree.
      if (fs::is_symlink(fs::symlink_status(entry, error)) &&
          fs::is_directory(fs::status(entry, error))) {
        Refuse(HostShown(entry) + " is a link to a folder; it is not followed");
        continue;
      }
      PutHostPath(entry, directory, path + "/", *entry_name);
    }
  }

  bool read_input_ = false;
};

int PutAll(const CopyOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const std::string& image = options.image;
  Volume& volume = context.volume();
  const Operands operands = SplitOperands(options);

  // The destination: a directory that takes every source under its own
  // name, or, for one source, the new file's path.
  std::optional<VolumePath> destination =
      ParsePath(streams, image, operands.destination.value_or("/"));
  if (!destination) return kExitFailure;
  // A read that fails on the way is no answer: the destination is then
  // neither a directory nor a new name.
  const std::string typed = operands.destination.value_or("/");
  auto look_up =
      [&](const std::string& path,
          UnreadMember unread =
              UnreadMember::kTell) -> std::optional<Result<DirectoryRef>> {
    Result<DirectoryRef> found = LookUpDirectory(volume, path);
    if (TellLookupFailure(streams, image, "'" + typed + "'", found, unread)) {
      return std::nullopt;
    }
    return found;
  };
  std::optional<DirectoryRef> into;
  std::string into_path;
  if (destination->name.empty()) {
    into_path = destination->directory;
    std::optional<Result<DirectoryRef>> found = look_up(into_path);
    if (!found) return kExitFailure;
    if (!found->ok()) {
      return Fail(streams, image, "no directory " + Quoted(into_path));
    }
    into = found->value;
  } else {
    std::optional<Result<DirectoryRef>> found =
        look_up(destination->Full(), UnreadMember::kLeaveToMemberLookup);
    if (!found) return kExitFailure;
    if (found->ok()) {
      into = found->value;
      into_path = destination->Full() + "/";
    }
  }
  std::optional<DirectoryRef> parent = into;
  std::optional<std::string> name;
  if (!into) {
    if (operands.sources.size() > 1) {
      return Fail(streams, image,
                  "no directory " + Quoted(destination->Full()));
    }
    name = destination->name;
    if (std::string problem = NameRefusal(*name); !problem.empty()) {
      return Fail(streams, image, Quoted(*name) + ": " + problem);
    }
    into_path = destination->directory;
    std::optional<Result<DirectoryRef>> found = look_up(into_path);
    if (!found) return kExitFailure;
    if (!found->ok()) {
      return Fail(streams, image, "no directory " + Quoted(into_path));
    }
    parent = found->value;
  }

  Putter putter(options, context);
  for (const std::string& source : operands.sources) {
    if (putter.stopped()) break;
    if (source == kStandardStream && !name) {
      Fail(streams, image,
           "standard input takes its name from PATH: give the new file's "
           "path, not a directory");
      return kExitFailure;
    }
    putter.PutSource(source, *parent, into_path, name);
  }
  return putter.status();
}

// --- get ------------------------------------------------------------------

// What get copies: a member, or the root directory.
struct GetItem {
  // The source as the user wrote it, for messages. Members found inside a tree were not typed and
  // carry their path here.
  std::string typed;
  std::string path;  // Latin-1, on the volume
  uint32_t address = 0;
  // With this and is_directory both false the item is neither, which RunGet refuses and GetTree
  // reports.
  bool is_file = false;
  bool is_directory = false;
  FoundMember member;  // empty for the root
  bool root = false;
};

class Getter : public Copier {
 public:
  using Copier::Copier;

  // Copies a file to folder / file_name; an empty file_name takes the
  // member's own. A regular file already there is refused, kept or
  // replaced as asked; anything else there but a folder is written through.
  void GetFile(const GetItem& item, const fs::path& folder,
               const std::string& file_name, bool in_tree) {
    std::string host_name = file_name;
    if (host_name.empty()) {
      std::string_view own = TrimBlanks(item.member.name);
      if (!UsableHostName(own)) {
        RefuseName(item, in_tree);
        return;
      }
      host_name = VolumeToUtf8(own);
    }
    // A copy into the working directory is named by its name alone.
    const fs::path target = folder.empty() || folder == "."
                                ? fs::path(host_name)
                                : folder / host_name;
    std::error_code error;
    fs::file_status status = fs::status(target, error);
    if (fs::is_regular_file(status)) {
      if (options_.skip) return;
      if (!options_.replace) {
        Refuse(HostShown(target) +
               " already exists (use --replace to replace it)");
        return;
      }
    } else if (fs::is_directory(status) && !file_name.empty()) {
      Refuse(HostShown(target) + " is a folder");
      return;
    }
    Result<FileCopy> copy = ReadForCopy(item, file_name);
    if (copy.outcome.failure == Failure::kUnsafeName) {
      RefuseName(item, in_tree);
      return;
    }
    if (!copy.ok()) {
      Failed("", copy.outcome, target);
      return;
    }
    if (!Salvaged(item, copy.value)) return;
    Result<fs::path> copied =
        host::WriteFileCopy(copy.value, folder, nullptr, host_sync_);
    if (!copied.ok()) {
      Failed("", copied.outcome, target);
      return;
    }
    TellUnread(item, copy.value);
    if (options_.preserve && fs::is_regular_file(copied.value, error)) {
      DateTimeStamp modified;
      std::copy_n(item.member.descriptor.begin() + desc::kModified,
                  modified.size(), modified.begin());
      Stamp(copied.value, item.path, modified, true);
    }
  }

  // Copies the directory's members into the host folder target, made when
  // it is not there, depth first. A directory that lists one it lies in (a
  // damaged volume) is not entered again: the copy would never end.
  void GetTree(const GetItem& item, const fs::path& target) {
    std::error_code error;
    std::error_code looked;
    if (!fs::create_directory(target, error) &&
        !fs::is_directory(target, looked)) {
      RefuseHost(error ? "cannot make " + HostShown(target) + ": " +
                             error.message()
                       : HostShown(target) + " exists and is not a folder");
      return;
    }
    NamedMembers named =
        MembersOf(streams_, options_.image, volume_, item.address, item.path);
    if (named.failed) MarkFailed();
    trail_.Enter(item.address, item.path);
    for (NamedMember& member : named.members) {
      if (stopped()) break;
      GetItem child{member.path,           member.path,
                    member.member.address, member.is_file(),
                    member.is_directory(), std::move(member.member)};
      if (child.is_file) {
        GetFile(child, target, "", true);
      } else if (!child.is_directory) {
        Refuse(Quoted(child.path) + " is neither a file nor a directory");
      } else if (std::string cycle = trail_.Cycle(child.address);
                 !cycle.empty()) {
        // Followed, the cycle would nest host folders until a name grew
        // too long for the host.
        RefuseAndStop(cycle);
      } else if (std::string_view own = TrimBlanks(child.member.name);
                 !UsableHostName(own)) {
        RefuseName(child, true);
      } else {
        GetTree(child, target / VolumeToUtf8(own));
      }
    }
    trail_.Leave();
    if (stopped()) return;
    if (options_.preserve) {
      if (Result<ListRow> row = ReadMember(volume_, item.address); row.ok()) {
        Stamp(target, item.path, row.value.modified, false);
      }
    }
  }

  // Writes a file's bytes to standard output.
  void GetToStandardOutput(const GetItem& item) {
    Result<FileCopy> copy = ReadForCopy(item, "-");
    if (!copy.ok()) {
      Failed("", copy.outcome);
      return;
    }
    if (!Salvaged(item, copy.value)) return;
    streams_.out.write(reinterpret_cast<const char*>(copy.value.bytes.data()),
                       static_cast<std::streamsize>(copy.value.bytes.size()));
    streams_.out.flush();
    TellUnread(item, copy.value);
  }

 private:
  // The file read for a copy: with --salvage or --bad-map a data sector
  // that cannot be read is zeros, to be named, rather than a failed copy.
  Result<FileCopy> ReadForCopy(const GetItem& item, std::string_view name) {
    const bool zeros = options_.salvage || options_.unread.has_value();
    return ReadFileForCopy(volume_, item.address, name, nullptr,
                           zeros ? UnreadData::kZeros : UnreadData::kFail);
  }

  // Whether the copy may be written: whole, or with --salvage; a copy with
  // unread bytes is refused otherwise, naming them.
  bool Salvaged(const GetItem& item, const FileCopy& copy) {
    if (copy.unread.empty() || options_.salvage) return true;
    MarkFailed();
    Fail(streams_, Shown(item.path), UnreadBytesText(copy.unread, false));
    return false;
  }

  // Names the bytes written as zeros: the copy is not the file.
  void TellUnread(const GetItem& item, const FileCopy& copy) {
    if (copy.unread.empty()) return;
    MarkFailed();
    Fail(streams_, Shown(item.path), UnreadBytesText(copy.unread, true));
  }

  void RefuseName(const GetItem& item, bool in_tree) {
    if (in_tree) {
      Refuse(Quoted(item.path) +
             " is not copied: its name cannot be used as a host file name "
             "(vq2 get IMAGE " +
             Quoted(item.path.substr(0, item.path.rfind('/') + 1) + "@" +
                    std::to_string(item.address)) +
             " HOSTNAME copies it)");
    } else {
      Refuse("the file's name " + Quoted(TrimBlanks(item.member.name)) +
             " cannot be used as a host file name; give HOSTPATH");
    }
  }

  // Gives the copy at path the time of the member's stamp. A stamp that
  // holds no date gives no invented time: the copy keeps the time it was
  // written, and a warning says so. A host error is told only when
  // tell_error is set.
  void Stamp(const fs::path& path, const std::string& member_path,
             const DateTimeStamp& modified, bool tell_error) {
    std::optional<std::time_t> when = host::StampHostTime(modified);
    if (!when) {
      streams_.err << "vq2: " << options_.image << ": " << Quoted(member_path)
                   << ": its date is no valid date; the copy keeps the time "
                      "it was written\n";
      return;
    }
    if (int error = SetHostModified(path, *when); error != 0 && tell_error) {
      RefuseHost("cannot set the time of " + HostShown(path) + ": " +
                 std::strerror(error));
    }
  }

  // The directories GetTree is in.
  TreeTrail trail_;
};

// The items the sources name, in order; prints why for each that names
// nothing.
std::vector<GetItem> GetItems(Streams streams, Volume& volume,
                              const CopyOptions& options,
                              const std::vector<std::string>& sources,
                              int& status) {
  std::vector<GetItem> items;
  for (const std::string& typed : sources) {
    std::optional<VolumePath> path = ParsePath(streams, options.image, typed);
    if (!path) {
      status = kExitFailure;
      continue;
    }
    if (path->name.empty()) {
      if (!options.recursive) {
        status = Fail(streams, options.image,
                      "the path '" + typed + "' names no file");
        continue;
      }
      if (path->Full() == "/") {
        GetItem root;
        root.typed = typed;
        root.path = "/";
        root.address = volume.state().rdt_address;
        root.is_directory = true;
        root.root = true;
        items.push_back(std::move(root));
        continue;
      }
      path = ParsePath(streams, options.image, VolumeToUtf8(path->Full()));
      path->typed = typed;
    }
    NamedMembers named = MembersNamed(streams, options.image, volume, *path);
    if (named.failed) status = kExitFailure;
    for (NamedMember& member : named.members) {
      items.push_back({typed, member.path, member.member.address,
                       member.is_file(), member.is_directory(),
                       std::move(member.member)});
    }
  }
  return items;
}

int GetAll(const CopyOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const std::string& image = options.image;
  // With --bad-map every read goes through a view that fails the sectors
  // the rescue has not read, as the worn disk did: a lookup through one
  // fails, and a file's data there is salvaged or refused.
  std::optional<UnreadView> view;
  std::optional<Volume> salvaged;
  if (options.unread) {
    view.emplace(context.volume().device(), *options.unread);
    salvaged.emplace(*view, kKivoProfile, context.services);
    if (std::optional<std::string> why = MountProblem(*salvaged)) {
      return Fail(streams, image, *why);
    }
  }
  Volume& volume = salvaged ? *salvaged : context.volume();
  const Operands operands = SplitOperands(options);

  int status = kExitOk;
  std::vector<GetItem> items =
      GetItems(streams, volume, options, operands.sources, status);
  for (const GetItem& item : items) {
    if (!item.is_file && !item.is_directory) {
      return Fail(streams, image, "'" + item.typed + "' is not a file");
    }
    if (item.is_directory && !options.recursive) {
      return Fail(streams, image,
                  "'" + item.typed +
                      "' is a directory (use -r to copy it "
                      "and what it holds)");
    }
  }
  if (items.empty()) return status;

  // Where the copies go: standard output, into a folder under their own
  // names, or, for one item, under the host path given.
  Getter getter(options, context, volume);
  const std::string target = operands.destination.value_or(".");
  if (target == kStandardStream) {
    for (const GetItem& item : items) {
      if (item.is_directory) {
        return Fail(streams, image,
                    "'" + item.typed +
                        "' is a directory: only files go to standard output");
      }
    }
    for (const GetItem& item : items) {
      if (getter.stopped()) break;
      getter.GetToStandardOutput(item);
    }
    return std::max(status, getter.status());
  }
  std::error_code error;
  const fs::path host(target);
  const bool into = fs::is_directory(host, error);
  if (!into && (items.size() > 1 || !host.has_filename())) {
    return Fail(streams, image, "no folder '" + target + "'");
  }
  for (const GetItem& item : items) {
    if (getter.stopped()) break;
    if (item.is_file) {
      if (into) {
        getter.GetFile(item, host, "", false);
      } else {
        getter.GetFile(item, host.parent_path(), host.filename().string(),
                       false);
      }
    } else if (!into || item.root) {
      getter.GetTree(item, host);
    } else {
      std::string_view own = TrimBlanks(item.member.name);
      if (!UsableHostName(own)) {
        status = Fail(streams, image,
                      Quoted(item.path) +
                          " is not copied: its name cannot "
                          "be used as a host file name");
        continue;
      }
      getter.GetTree(item, host / VolumeToUtf8(own));
    }
  }
  return std::max(status, getter.status());
}

// Runs put or get so that a host error the file system library throws (a
// path too long for the host, a folder that went away) ends the command in
// words rather than as an abort.
int HostErrorsWorded(int (*run)(const CopyOptions&, Context&),
                     const CopyOptions& options, Context& context) {
  try {
    return run(options, context);
  } catch (const fs::filesystem_error& error) {
    return Fail(context.streams, options.image,
                HostShown(error.path1()) + ": " + error.code().message());
  }
}

int RunPut(const CopyOptions& options, Context& context) {
  return HostErrorsWorded(PutAll, options, context);
}

int RunGet(const CopyOptions& options, Context& context) {
  return HostErrorsWorded(GetAll, options, context);
}

// A --bad-map that is no rescue map is told before the image is opened.
bool ReadGetMap(CopyOptions& options, Context& context) {
  if (options.bad_map.empty()) return true;
  options.unread = ReadUnreadSectors(context.streams, options.bad_map);
  return options.unread.has_value();
}

// The options put and get share.
void AddClashOptions(CLI::App& command, CopyOptions& options,
                     const char* preserve_help) {
  CLI::Option* replace = command.add_flag(
      "--replace", options.replace,
      "replace a file that exists, once its new copy is complete");
  CLI::Option* skip = command.add_flag("--skip", options.skip,
                                       "leave a file that exists, and go on");
  replace->excludes(skip);
  command.add_flag("-r,-R,--recursive", options.recursive,
                   "copy folders and directories with all they hold");
  command.add_flag("-p,--preserve", options.preserve, preserve_help);
}

}  // namespace

void AddPutOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<CopyOptions>();
  command.add_option("IMAGE", options->image, "image file to change")
      ->required();
  command
      .add_option("HOSTFILE", options->first,
                  "host file or folder to record (\"-\": standard "
                  "input)")
      ->required();
  command.add_option(
      "PATH", options->rest,
      "more host files, then where they go on the volume: a directory "
      "ending in \"/\" or one that exists, or the new file's full "
      "path (default: the root)");
  AddClashOptions(command, *options,
                  "give each file the host file's time of last change");
  Choose(command, chosen, options, RunPut);
}

void AddGetOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<CopyOptions>();
  command.add_option("IMAGE", options->image, "image file to read")->required();
  command
      .add_option("PATH", options->first,
                  "file on the volume; its last name may be a pattern, "
                  "or @N, the member whose descriptor is at sector N")
      ->required();
  command.add_option(
      "HOSTPATH", options->rest,
      "more files on the volume, then where the copies go: a host "
      "folder, the copy's name, or \"-\" for standard output "
      "(default: the working directory)");
  AddClashOptions(command, *options,
                  "give each copy the file's time of last change on "
                  "the volume");
  command.add_flag("--salvage", options->salvage,
                   "copy a file whose sectors cannot be read with zeros in "
                   "their place, naming the bytes lost (exit status 1)");
  command
      .add_option("--bad-map", options->bad_map,
                  "the image is a rescue's: treat the sectors this rescue "
                  "map (ddrescue mapfile) has not read as unreadable")
      ->type_name("MAP");
  Choose(command, chosen, options, RunGet, ReadGetMap);
}

}  // namespace vq2::cli
