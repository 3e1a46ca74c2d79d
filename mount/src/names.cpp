// Looking members up: host paths split into volume names, the members a
// directory shows, and the place of a new name.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.h"
#include "vq2/directories.h"
#include "vq2/path_limit.h"
#include "vq2/text.h"

namespace vq2::mount {
namespace {

// The host path's names, as volume bytes; ENOENT when one cannot be a
// volume name at all.
int SplitHostPath(std::string_view path, std::vector<std::string>& names) {
  names.clear();
  // Empty parts are skipped, so "/a//b/" gives "a" and "b", and "/" gives no names, which Locate
  // takes as the root. "." and ".." get no special treatment.
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) {
      std::optional<std::string> name = Utf8ToVolume(path.substr(at, end - at));
      if (!name) return -ENOENT;
      names.push_back(std::move(*name));
    }
    at = end + 1;
  }
  return 0;
}

// Why a host name cannot become a member's name; 0 when it can.
int NewNameProblem(std::string_view utf8, std::string& name) {
  std::optional<std::string> latin1 = Utf8ToVolume(utf8);
  // A new name that cannot be converted is an encoding error, whereas SplitHostPath reports the
  // same failure as -ENOENT because no such member can exist.
  if (!latin1) return -EILSEQ;
  name = std::move(*latin1);
  switch (CheckMemberName(name)) {
    case NameProblem::kNone:
      return 0;
    case NameProblem::kEmpty:
      return -ENOENT;
    case NameProblem::kTooLong:
      return -ENAMETOOLONG;
    case NameProblem::kEdgeBlank:
    case NameProblem::kForbiddenCharacter:
    case NameProblem::kDotName:
      break;
  }
  return -EINVAL;
}

// Takes a name in volume bytes. "." and ".." would clash with the entries ReadDirectory adds, and
// a name holding "/" could never be reached, since SplitHostPath cuts there.
bool IsHostName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         std::none_of(name.begin(), name.end(), [](char c) {
           return IsUndefinedVolumeByte(static_cast<unsigned char>(c));
         });
}

// The length of the volume path of the directory a host path names, with
// its closing "/"; nullopt when a name cannot be a volume name.
std::optional<std::size_t> VolumePathLength(std::string_view path) {
  std::vector<std::string> names;
  if (SplitHostPath(path, names) != 0) return std::nullopt;
  // Starts at 1 for the leading "/" and adds one "/" after each name: "/ab/cde" gives 1 + 3 + 4 =
  // 8, the length of "/ab/cde/". Sizes are counted in volume bytes, not in UTF-8 bytes.
  std::size_t length = 1;
  for (const std::string& name : names) length += name.size() + 1;
  return length;
}

}  // namespace

// Gives the members of a directory that a host path can name, in listing order, and reports the
// ones left out. shown_path serves only those reports; the directory's address is what selects the
// listing.
int VolumeFileSystem::Members(const DirectoryRef& directory,
                              std::string_view shown_path,
                              std::vector<Member>& members) {
  members.clear();
  // Any write may have changed any listing: a rename touches two
  // directories, a failed change an unknown part of one.
  if (options_.sectors != nullptr && options_.sectors->writes() != listed_at_) {
    listed_.clear();
    listed_at_ = options_.sectors->writes();
  }
  if (auto kept = listed_.find(directory.address); kept != listed_.end()) {
    members = kept->second;
    return 0;
  }
  Result<std::vector<ListRow>> listed =
      ListDirectory(volume_, directory.address);
  if (!listed.ok()) return Failed(listed.outcome);
  for (ListRow& row : listed.value) {
    std::string name(TrimBlanks(row.name));
    std::string why;
    if (row.kind == MemberKind::kOther) {
      why = "its descriptor is neither a file's nor a directory's";
    } else if (!IsHostName(name)) {
      why = "its name '" + VolumeToUtf8(row.name) +
            "' cannot be a host file name";
    } else if (std::any_of(members.begin(), members.end(),
                           [&](const Member& m) { return m.name == name; })) {
      why = "an earlier member has the same name '" + VolumeToUtf8(name) + "'";
    }
    if (why.empty()) {
      std::string host_name = VolumeToUtf8(name);
      members.push_back({std::move(name), std::move(host_name), row});
      continue;
    }
    // The insert succeeds only the first time for a pair of directory and member, so repeated
    // listings do not repeat the message.
    if (reported_.insert({directory.address, row.address}).second &&
        options_.report) {
      options_.report(std::string(shown_path) + ": the member at sector " +
                      std::to_string(row.address) + " is not shown: " + why);
    }
  }
  if (options_.sectors != nullptr) listed_[directory.address] = members;
  return 0;
}

// Walks down from the root, listing one directory per name. On success a file has parent and
// member set, a directory also self, and the root only root and self.
int VolumeFileSystem::Locate(std::string_view path, Located& located) {
  std::vector<std::string> names;
  if (int split = SplitHostPath(path, names); split != 0) return split;
  located = Located{};
  DirectoryRef directory;
  if (int root = DirectoryRefOf(volume_.state().rdt_address, directory);
      root != 0) {
    return root;
  }
  if (names.empty()) {
    located.root = true;
    located.self = directory;
    return 0;
  }
  std::string shown = "/";
  std::vector<Member> members;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (int listed = Members(directory, shown, members); listed != 0) {
      return listed;
    }
    auto found =
        std::find_if(members.begin(), members.end(),
                     [&](const Member& m) { return m.name == names[i]; });
    if (found == members.end()) return -ENOENT;
    bool last = i + 1 == names.size();
    // A file in the middle of a path gives -ENOTDIR, a missing name -ENOENT: "/f/x" with a file f
    // fails with the former.
    if (!last && !found->directory()) return -ENOTDIR;
    // The parent has to be saved before the block below moves directory on to the member itself.
    if (last) {
      located.parent = directory;
      located.member = *found;
    }
    if (found->directory()) {
      DirectoryRef inner;
      if (int read = DirectoryRefOf(found->row.address, inner); read != 0) {
        return read;
      }
      directory = inner;
      if (last) located.self = inner;
    }
    // The text starts as "/", so the first name takes no separator: "/", then "/a", then "/a/b".
    shown += (i == 0 ? "" : "/") + found->host_name;
  }
  return 0;
}

int VolumeFileSystem::LocateDirectory(std::string_view path,
                                      DirectoryRef& directory) {
  Located located;
  if (int found = Locate(path, located); found != 0) return found;
  if (!located.directory()) return -ENOTDIR;
  directory = located.self;
  return 0;
}

// Checks the place first, then the name, then the length of the whole path, and the first failure
// is the one returned. The name comes back in volume bytes.
int VolumeFileSystem::LocateParent(std::string_view path, std::size_t extra,
                                   Located& parent, std::string& name) {
  std::size_t slash = path.rfind('/');
  std::string parent_path = ParentPath(path);
  std::string_view last =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (int found = Locate(parent_path, parent); found != 0) return found;
  if (!parent.directory()) return -ENOTDIR;
  if (int problem = NewNameProblem(last, name); problem != 0) return problem;
  std::optional<std::size_t> parent_length = VolumePathLength(parent_path);
  // extra leaves room for a new directory's closing "/": "cd" under "/ab" needs 4 + 2 + 1 = 7, the
  // length of "/ab/cd/".
  if (!parent_length || !PathFits(*parent_length + name.size() + extra)) {
    return -ENAMETOOLONG;
  }
  return 0;
}

// Returns 0 for a free name, kNameTaken for one in use, or an error. Callers must tell kNameTaken
// apart from the errors, as Create does. On success parent.self is the directory to record into.
int VolumeFileSystem::PlaceForNew(const char* path, bool directory,
                                  Located& parent, std::string& name) {
  if (int problem = LocateParent(path, directory ? 1 : 0, parent, name);
      problem != 0) {
    // An existing member answers for its own name, whatever it is.
    Located existing;
    // After -ENOENT or -ENOTDIR a second lookup is not tried. Other problems concern the new name
    // or its length, which a member already on the volume may also have.
    if (problem != -ENOENT && problem != -ENOTDIR &&
        Locate(path, existing) == 0) {
      return kNameTaken;
    }
    return problem;
  }
  std::vector<Member> members;
  if (int listed = Members(parent.self, ParentPath(path), members);
      listed != 0) {
    return listed;
  }
  return std::any_of(members.begin(), members.end(),
                     [&](const Member& m) { return m.name == name; })
             ? kNameTaken
             : 0;
}

}  // namespace vq2::mount
