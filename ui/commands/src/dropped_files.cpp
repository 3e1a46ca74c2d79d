/*
 * Copies files and whole folders dropped from the host into the volume's current directory,
 * keeping the folder tree. RecordDroppedFiles hands each path to one DropRecorder, whose Record
 * sorts it into file or folder; a folder becomes a sub-directory and each of its entries goes back
 * through Record with that sub-directory as the target. The recorder's counters and its set of
 * visited folders span the whole drop and feed the closing summary. The first failure ends the
 * drop, and nothing already written is undone.
 */
#include "vq2/ui/dropped_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "vq2/descriptors.h"
#include "vq2/lookup.h"
#include "vq2/text.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/file_prompts.h"
#include "vq2/ui/host_file.h"
#include "vq2/ui/typed_name.h"
#include "vq2/ui/volume_text.h"

namespace vq2::ui {
namespace {

constexpr std::string_view kSaveTitle = " Save as FS File";
// The titles of the two name prompts, whose warnings a dropped name gets.
constexpr std::string_view kFileNameTitle = " Save as Corvane FS File";
constexpr std::string_view kMakeTitle = " Make FS Directory";
constexpr std::string_view kRecordedTitle =
    " Save Open/Windows File as Corvane FS File";

// A directory of the volume that dropped things go into: what a member
// records as its parent, and its path as volume bytes, for lookups.
struct Target {
  DirectoryRef ref;
  std::string path;
};

// Adds a slash unless the parent already ends in one, as the root does: "/" and "A" give "/A",
// "/A" and "B" give "/A/B".
std::string ChildPath(std::string_view parent, std::string_view name) {
  std::string path(parent);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::string HostErrorText(const std::error_code& error) {
  return error.message() + " (Error Number: " + std::to_string(error.value()) +
         ")";
}

// Made once per drop and not per path, so that the totals add up and a folder reached from two
// dropped paths is still recognised.
class DropRecorder {
 public:
  explicit DropRecorder(Session& session)
      : session_(session), dialogs_(session.dialogs()) {}

  // Records what is at host into target; false after a warning.
  bool Record(const std::filesystem::path& host, const Target& target) {
    const std::string host_name = host.filename().string();
    // status() follows links, so a link is recorded as the file or folder it points to, and a link
    // to nothing ends at "could not be found". The error goes unread because the type tests below
    // settle the case.
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(host, error);
    if (std::filesystem::is_regular_file(status)) {
      return RecordFile(host, host_name, target);
    }
    if (std::filesystem::is_directory(status)) {
      return RecordFolder(host, host_name, target);
    }
    if (!std::filesystem::exists(status)) {
      return Refuse(kSaveTitle, "'" + host_name + "' could not be found !");
    }
    return Refuse(kSaveTitle, "'" + host_name +
                                  "' is neither a file nor a folder, it "
                                  "could not be recorded !");
  }

  std::size_t files() const { return files_; }
  std::size_t directories() const { return directories_; }
  uint64_t bytes() const { return bytes_; }
  // The one file recorded, for the summary "Save as FS File" shows.
  const std::string& last_name() const { return last_name_; }
  uint32_t last_length() const { return last_length_; }

 private:
  // Returns false so that a caller can warn and give up in one statement.
  bool Refuse(std::string_view title, const std::string& text) {
    dialogs_.MessageBox(text, MessageKind::kWarning, title);
    return false;
  }

  // The host name as a member name, or a warning with the prompt's words.
  std::optional<std::string> MemberName(std::string_view host_name,
                                        const NameWarnings& warnings,
                                        std::string_view title) {
    CheckedName name = CheckTypedName(host_name, warnings);
    // A path that ends in a slash has an empty filename(), and a member needs a name, so an empty
    // result gets the invalid-characters warning.
    if (name.ok() && name.bytes.empty()) name.warning = warnings.invalid_chars;
    if (name.ok()) return std::move(name.bytes);
    Refuse(title, std::string(name.warning));
    return std::nullopt;
  }

  bool RecordFile(const std::filesystem::path& host, std::string_view host_name,
                  const Target& target) {
    std::optional<std::string> name = MemberName(
        host_name,
        {kFileNameTooLongText, kInvalidNameCharsText, kFileNameTooLongText},
        kFileNameTitle);
    if (!name) return false;
    // Measured again here because the file may have gone since Record looked at it. A file of 5
    // GiB would be carried on below as 4294967295 bytes.
    std::optional<uint64_t> measured = host::HostFileLength(host);
    if (!measured) {
      return Refuse(kSaveTitle,
                    "'" + std::string(host_name) + "' could not be found !");
    }
    // Longer than a volume can hold: kept at the largest length, which the
    // free-space test refuses, as "Open Windows File" does.
    LoadedHostFile file{host,
                        static_cast<uint32_t>(std::min<uint64_t>(
                            *measured, std::numeric_limits<uint32_t>::max())),
                        {}};
    dialogs_.SetLabel(JoinLines({"FS Directory : " + VolumeToUtf8(target.path),
                                 "FS File : " + VolumeToUtf8(*name)}));
    // RecordHostFile reports its own failures, so no second warning is given. The counters change
    // only after it succeeds and so describe what is really on the volume.
    if (!RecordHostFile(session_, file, *name, target.ref)) return false;
    ++files_;
    bytes_ += file.length;
    last_name_ = *name;
    last_length_ = file.length;
    return true;
  }

  bool RecordFolder(const std::filesystem::path& host,
                    std::string_view host_name, const Target& target) {
    struct stat info {};
    // Device and inode identify the folder whatever path led to it. The pair is stored before the
    // entries are visited, so a link inside the folder back to it, or to a folder above, ends here
    // instead of recursing without end. When stat() fails the check is passed over, and reading
    // the folder below reports the trouble.
    if (::stat(host.c_str(), &info) == 0 &&
        !folders_seen_.emplace(info.st_dev, info.st_ino).second) {
      return true;  // reached again through a link: once is enough
    }
    std::optional<std::string> name =
        MemberName(host_name, kDirectoryNameWarnings, kMakeTitle);
    if (!name) return false;
    const std::string path = ChildPath(target.path, *name);
    // A path of exactly kMaxPathLength bytes is still accepted. The length is that of the volume
    // path, so a folder deep in the tree can fail after the ones above it have been written.
    if (path.size() > kMaxPathLength) {
      return Refuse(kSaveTitle, "FS Directory path would be more than " +
                                    std::to_string(kMaxPathLength) +
                                    " bytes !");
    }

    // The folder's contents, in name order, before anything is written.
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    // A failed open or increment turns the iterator into the end one, which looks like a finished
    // folder; the test of error after the loop keeps a partial list from being recorded as the
    // whole.
    for (std::filesystem::directory_iterator it(host, error), end;
         !error && it != end; it.increment(error)) {
      entries.push_back(it->path());
    }
    if (error) {
      return Refuse(kSaveTitle, "Folder '" + std::string(host_name) +
                                    "' could not be read !" +
                                    std::string(kCrLf) + std::string(kCrLf) +
                                    HostErrorText(error));
    }
    // The host lists entries in no promised order; sorting makes the order of recording
    // repeatable.
    std::sort(
        entries.begin(), entries.end(),
        [](const std::filesystem::path& a, const std::filesystem::path& b) {
          return a.filename() < b.filename();
        });

    // The directory has to exist before its entries, since each of them records its address and
    // serial as the parent.
    std::optional<Target> inside = DirectoryFor(*name, path, target);
    if (!inside) return false;
    for (const std::filesystem::path& entry : entries) {
      if (!Record(entry, *inside)) return false;
    }
    return true;
  }

  // The sub-directory name of target at path: the one there, or a new one.
  std::optional<Target> DirectoryFor(const std::string& name,
                                     const std::string& path,
                                     const Target& target) {
    Volume& volume = session_.volume();
    // A sub-directory of that name is reused, so dropping a folder a second time puts its entries
    // into the directory already there.
    MemberResult found = FindMemberNamed(volume, path);
    // A directory that could not be read whole may hold the name already.
    if (!found.ok() && found.outcome.failure != Failure::kNotFound) {
      Refuse(kMakeTitle, std::string(kDirectoryNotFoundText));
      return std::nullopt;
    }
    if (!found.ok()) {
      dialogs_.SetLabel(
          JoinLines({"FS Current Directory : " + VolumeToUtf8(target.path),
                     "FS New Sub Directory : " + VolumeToUtf8(name)}));
      if (!RecordDirectory(session_, target.ref, name).ok()) {
        return std::nullopt;
      }
      // Counts new directories only; a reused one does not appear in the summary.
      ++directories_;
      // Looked up again to get the new member's address and descriptor, so that new and existing
      // directories take the same way from here.
      found = FindMemberNamed(volume, path);
      if (!found.ok()) {
        Refuse(kMakeTitle, std::string(kDirectoryNotFoundText));
        return std::nullopt;
      }
    }
    // The name may belong to a file, which cannot hold the folder's entries.
    if (!IsSubDirectoryDescriptor(found.value.descriptor)) {
      Refuse(kMakeTitle, "FS File '" + VolumeToUtf8(name) +
                             "' exists, the folder could not be recorded !");
      return std::nullopt;
    }
    return Target{{found.value.address,
                   DecodeDirectoryDescriptor(found.value.descriptor).serial},
                  path};
  }

  Session& session_;
  DialogServices& dialogs_;
  std::set<std::pair<dev_t, ino_t>> folders_seen_;
  std::size_t files_ = 0;
  std::size_t directories_ = 0;
  // Wider than a single length, because the sum over many files can pass 32 bits.
  uint64_t bytes_ = 0;
  std::string last_name_;
  uint32_t last_length_ = 0;
};

}  // namespace

// True when everything was recorded, and also for an empty drop, which leaves the label as it was.
bool RecordDroppedFiles(Session& session,
                        std::span<const std::filesystem::path> paths) {
  if (paths.empty()) return true;
  DialogServices& dialogs = session.dialogs();
  dialogs.SetLabel("");
  if (!ImageReady(session, kSaveTitle)) return false;

  Volume& volume = session.volume();
  std::string_view current_path =
      TrimBlanks(volume.state().current_directory_path);
  // An empty current path stands for the root. ChildPath would build "/A" from either form, but
  // the label and the messages need the "/" to show.
  const std::string here(current_path.empty() ? "/" : current_path);
  const Target current{CurrentDirectory(volume), here};
  DropRecorder recorder(session);
  bool all = true;
  for (const std::filesystem::path& path : paths) {
    if (!recorder.Record(path, current)) {
      all = false;
      break;
    }
  }
  // What was recorded before a failure stays, so the listing shows it.
  RefreshListing(session);
  // The warning has already been shown, so no summary follows it.
  if (!all) return false;

  const std::string directory = VolumeToUtf8(here);
  const std::string directory_line = "FS Directory : " + directory;
  std::error_code error;
  // A single file gets the wording of "Save as FS File", and the recorder's last name and length
  // are then that file's. A single folder takes the counted summary even if it holds just one
  // file. The host is asked again here, so a file that has vanished since it was recorded is
  // summed up by counts too.
  if (paths.size() == 1 && std::filesystem::is_regular_file(paths[0], error)) {
    const std::string shown = VolumeToUtf8(recorder.last_name());
    dialogs.MessageBox("File has been recorded on the Corvane FS '" +
                           directory + "' directory as '" + shown + "'",
                       MessageKind::kNotice, kRecordedTitle);
    dialogs.SetLabel(JoinLines(
        {directory_line, "FS File : " + shown,
         "File Size: " + std::to_string(recorder.last_length()) + " bytes."}));
    return true;
  }
  // The counts include what lies inside dropped folders: one new folder with two files gives 2
  // files and 1 sub directory.
  const std::string files = std::to_string(recorder.files());
  const std::string directories = std::to_string(recorder.directories());
  dialogs.MessageBox(files + " file(s) and " + directories +
                         " sub directory(s) have been recorded on the "
                         "Corvane FS '" +
                         directory + "' directory",
                     MessageKind::kNotice, kRecordedTitle);
  dialogs.SetLabel(JoinLines(
      {directory_line, "FS Files : " + files,
       "FS Sub Directories : " + directories,
       "File Size: " + std::to_string(recorder.bytes()) + " bytes."}));
  return true;
}

}  // namespace vq2::ui
