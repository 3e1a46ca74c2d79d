#include "volume_paths.h"

#include "vq2/descriptors.h"
#include "vq2/glob.h"
#include "vq2/text.h"

namespace vq2::cli {

std::string VolumePath::Full() const {
  if (name.empty()) {
    return directory.size() > 1 ? directory.substr(0, directory.size() - 1)
                                : directory;
  }
  return directory + name;
}

std::optional<VolumePath> ParsePath(Streams streams, const std::string& image,
                                    const std::string& typed) {
  std::optional<std::string> latin1 = VolumeText(typed);
  if (!latin1) {
    Fail(streams, image,
         "the path '" + typed + "' holds a character outside Latin-1");
    return std::nullopt;
  }
  std::string absolute = latin1->starts_with('/') ? *latin1 : "/" + *latin1;
  SplitPathResult split = SplitPath(absolute, "/");
  if (split.names_nothing()) {
    Fail(streams, image, "the path '" + typed + "' names nothing");
    return std::nullopt;
  }
  return VolumePath{typed, split.directory_part, split.name_part};
}

std::string Quoted(std::string_view latin1) {
  return "'" + Latin1ToUtf8(latin1) + "'";
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  return path + std::string(name);
}

std::string NameRefusal(std::string_view name) {
  switch (CheckMemberName(name)) {
    case NameProblem::kNone:
      return {};
    case NameProblem::kEmpty:
      return "the name is empty";
    case NameProblem::kTooLong:
      return "the name must not be more than 64 characters (it has " +
             std::to_string(name.size()) + ")";
    case NameProblem::kForbiddenCharacter:
      break;
  }
  return "the name must not hold '/', '?', '*', ':' or '\\'";
}

bool NamedMember::is_file() const {
  return IsFileDescriptor(member.descriptor);
}

bool NamedMember::is_directory() const {
  return IsSubDirectoryDescriptor(member.descriptor);
}

std::vector<NamedMember> MembersOf(Volume& volume, uint32_t address,
                                   std::string_view directory_path,
                                   Outcome& failed) {
  Result<std::vector<FoundMember>> found = MatchMembers(volume, address, "*");
  std::vector<NamedMember> members;
  if (!found.ok()) {
    failed = found.outcome;
    return members;
  }
  for (FoundMember& member : found.value) {
    std::string path = JoinPath(directory_path, TrimBlanks(member.name));
    members.push_back({std::move(path), std::move(member)});
  }
  return members;
}

std::vector<NamedMember> MembersNamed(Volume& volume, const VolumePath& path,
                                      Outcome& failed) {
  std::vector<NamedMember> members;
  if (path.name.empty()) return members;
  if (HasGlobCharacters(path.name)) {
    uint32_t address = ResolveDirectory(volume, path.directory);
    if (address == 0) return members;
    Result<std::vector<FoundMember>> found =
        MatchMembers(volume, address, path.name);
    if (!found.ok()) {
      failed = found.outcome;
      return members;
    }
    for (FoundMember& member : found.value) {
      std::string member_path =
          JoinPath(path.directory, TrimBlanks(member.name));
      members.push_back({std::move(member_path), std::move(member)});
    }
    // A name such as "a[1]" is a pattern that may match nothing but itself.
    if (!members.empty()) return members;
  }
  if (std::optional<FoundMember> member =
          FindMemberNamed(volume, path.directory + path.name)) {
    members.push_back({path.directory + path.name, std::move(*member)});
  }
  return members;
}

}  // namespace vq2::cli
