// vq2 ls --deleted and vq2 undelete: the deleted files and directories
// still on a volume, and bringing one back.
#include "undelete_commands.h"

#include <cstdint>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command_table.h"
#include "json_text.h"
#include "terminal_names.h"
#include "volume_paths.h"
#include "vq2/lookup.h"
#include "vq2/text.h"
#include "vq2/undelete.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

struct StateWords {
  DeletedState state;
  const char* word;
};

// These words appear in both the table and the JSON listing, so changing one changes what scripts
// read.
constexpr StateWords kStateWords[] = {
    {DeletedState::kWhole, "whole"},
    {DeletedState::kOverwritten, "overwritten"},
    {DeletedState::kOrphan, "orphan"},
};

const char* StateWord(DeletedState state) {
  for (const StateWords& entry : kStateWords) {
    if (entry.state == state) return entry.word;
  }
  // Reached only by a state that has no row in kStateWords; a new DeletedState needs a row there.
  return "?";
}

// Anything that is not a file counts as a directory, so a third DeletedKind would be printed as
// one.
MemberKind KindOf(const DeletedObject& object) {
  return object.kind == DeletedKind::kFile ? MemberKind::kFile
                                           : MemberKind::kDirectory;
}

// Where it was, as undelete takes it: its former parent's path and its
// name (volume bytes); nullopt when that directory is gone.
std::optional<std::string> FormerPath(const DeletedObject& object) {
  // The absence is passed on, not replaced by a made-up path: Named then cannot match such an
  // object by path, and the JSON listing goes through JsonNameOrNull.
  if (!object.parent_path) return std::nullopt;
  return JoinPath(*object.parent_path, TrimBlanks(object.name));
}

// "/DOCS", or "@13 serial 1A2B-3C4D" for a directory that is gone.
std::string ParentText(const DeletedObject& object) {
  // The serial goes with the address because the sector alone does not identify a directory that
  // is gone: it may have been put to other use since.
  if (object.parent_path) return Shown(*object.parent_path);
  return "@" + std::to_string(object.former_parent.address) + " serial " +
         words::SerialText(object.former_parent.serial);
}

// "40" or "40, 41".
std::string SectorList(const std::vector<uint32_t>& sectors) {
  std::string text;
  for (uint32_t sector : sectors) {
    if (!text.empty()) text += ", ";
    text += std::to_string(sector);
  }
  return text;
}

// Prints one row of the plain listing. The widths are minimums, so a longer value pushes the rest
// of its row to the right instead of being cut.
void PrintDeleted(std::ostream& out, const DeletedObject& object) {
  // A directory gets an empty string here, which setw still pads to ten columns, so the dates stay
  // aligned with those of files.
  const std::string size =
      object.kind == DeletedKind::kFile ? std::to_string(object.size) : "";
  // std::left stays in force on the stream until changed, unlike setw, which lasts for one item.
  // The std::right after the state puts it back for the size and for the address of the next row.
  out << std::setw(4) << object.address << ' ' << std::left << std::setw(4)
      << words::MemberTypeText(KindOf(object)) << ' ' << std::setw(11)
      << StateWord(object.state) << std::right << ' ' << std::setw(10) << size
      << ' ' << words::StampDateText(object.created) << ' '
      << words::StampTimeText(object.created) << ' '
      << words::StampDateText(object.modified) << ' '
      << words::StampTimeText(object.modified) << ' ' << Shown(object.name)
      << " in " << ParentText(object);
  if (!object.reused.empty()) {
    out << " (reused: " << SectorList(object.reused) << ")";
  }
  out << '\n';
}

// Writes one JSON array, an object to a line. Numbers are written bare and a directory's size is
// null, so a reader can tell it from an empty file, whose size is 0.
void PrintDeletedJson(std::ostream& out,
                      const std::vector<DeletedObject>& objects) {
  out << "[";
  // The separator is written before an object, not after it, so no comma trails the last one. It
  // starts as a bare line break and becomes a comma and line break once an object is out.
  const char* separator = "\n";
  for (const DeletedObject& object : objects) {
    const std::optional<std::string> path = FormerPath(object);
    out << separator << "  {" << kJsonSchemaMember
        << ", \"address\": " << object.address << ", \"kind\": \""
        << MemberKindWord(KindOf(object)) << "\", \"state\": \""
        << StateWord(object.state) << "\", "
        << JsonNameMember("name", object.name) << ", "
        << JsonNameOrNull("path", path) << ", \"size\": "
        << (object.kind == DeletedKind::kFile ? std::to_string(object.size)
                                              : "null")
        << ", \"attributes\": \"" << words::AttributeText(object.attributes)
        << "\", \"created\": " << JsonStamp(object.created)
        << ", \"modified\": " << JsonStamp(object.modified)
        << ", \"parent_address\": " << object.former_parent.address
        << ", \"parent_serial\": \""
        << words::SerialText(object.former_parent.serial) << "\", "
        << JsonNameOrNull("parent_path", object.parent_path)
        << ", \"reused\": [" << SectorList(object.reused) << "]}";
    separator = ",\n";
  }
  // A separator still starting with a line break means the loop never ran: the output is then "[]"
  // on one line. Otherwise the closing bracket goes on a line of its own.
  out << (*separator == '\n' ? "]\n" : "\n]\n");
}

// An option not given stays nullopt, which RunUndelete tells apart from one given as an empty
// string.
struct UndeleteOptions {
  std::string image;
  std::string what;  // a former path, or "@ADDR"
  std::optional<std::string> to;
  std::optional<std::string> name;
};

// Why an object, or a member of a directory brought back, stays deleted:
// the words after "cannot be brought back: " or "stays deleted: ".
// directory is where it was to go (volume bytes), name the name it was to
// take there.
std::string WhyNot(const Outcome& outcome, const DeletedObject* object,
                   const std::string& directory, const std::string& name) {
  // Cases that can name a remedy or a sector have their own words; the others leave the switch and
  // end in DescribeOutcome.
  switch (outcome.failure) {
    case Failure::kOverwritten:
      // object is null for a left-over member that was not in the deleted list, and reused may be
      // empty. Either way there are no sectors to name, so the general words are used. With 40 and
      // 41 reused the text is "sectors 40, 41 of its run are in use again".
      if (object && !object->reused.empty()) {
        return (object->reused.size() == 1 ? "sector " : "sectors ") +
               SectorList(object->reused) + " of its run " +
               (object->reused.size() == 1 ? "is" : "are") + " in use again";
      }
      break;
    case Failure::kParentGone:
      return "the directory it was deleted from is gone: use --to DIR";
    case Failure::kNameTaken:
      return "the name " + Quoted(name) + " is taken in " +
             Quoted(DirectoryShown(directory)) + ": use --name";
    case Failure::kHasContinuation:
      return "it records a continuation descriptor, whose sectors its run "
             "does not cover";
    case Failure::kNotEmpty:
      return "its data sectors still list members, which are no longer its "
             "own";
    case Failure::kNotFound:
      return "no directory " + Quoted(DirectoryShown(directory));
    case Failure::kDirectoryFull:
      return Quoted(DirectoryShown(directory)) +
             " is full: its first data "
             "sector lists 128 members";
    default:
      break;
  }
  return DescribeOutcome(outcome);
}

// The object a typed PATH or @ADDR names among the deleted ones; prints why
// and returns nullptr when it names none, or more than one.
const DeletedObject* Named(Streams streams, const UndeleteOptions& options,
                           const std::vector<DeletedObject>& deleted) {
  // The address form is tried first, so an object in the root directory whose name is itself "@40"
  // has to be typed as "/@40".
  if (std::optional<uint32_t> at = MemberAddress(options.what)) {
    for (const DeletedObject& object : deleted) {
      if (object.address == *at) return &object;
    }
    Fail(streams, options.image,
         "no deleted file or directory at sector " + std::to_string(*at));
    return nullptr;
  }
  std::optional<std::string> typed = VolumeText(options.what);
  if (!typed) {
    // The typed text is printed as it came: Quoted takes volume bytes, and this text has just
    // failed to convert to them.
    Fail(streams, options.image,
         "'" + options.what + "' " + std::string(kNotOnVolumeText));
    return nullptr;
  }
  // A path without a leading slash is taken from the root, so "DOCS/A" and "/DOCS/A" find the same
  // object.
  const std::string path = typed->starts_with('/') ? *typed : "/" + *typed;
  std::vector<const DeletedObject*> found;
  for (const DeletedObject& object : deleted) {
    // An object without a former path compares unequal to any string, so an orphan can be named
    // only by its address. The comparison is byte for byte, case included.
    if (FormerPath(object) == path) found.push_back(&object);
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    Fail(streams, options.image,
         "no deleted file or directory " + Quoted(path) +
             " (see 'vq2 ls --deleted')");
    return nullptr;
  }
  // The same path can have been deleted more than once. No choice is made between the candidates;
  // their addresses are listed in the form that PATH accepts, such as "@40, @52".
  std::string addresses;
  for (const DeletedObject* object : found) {
    addresses +=
        (addresses.empty() ? "@" : ", @") + std::to_string(object->address);
  }
  Fail(streams, options.image,
       Quoted(path) + " names " + std::to_string(found.size()) +
           " deleted objects: give one by its address (" + addresses + ")");
  return nullptr;
}

// The path a member of the directory top comes back under, top itself
// coming back as top_path: the names of its deleted parents down from top.
// nullopt when its parents do not lead to top.
std::optional<std::string> PathBelow(
    const std::map<uint32_t, const DeletedObject*>& by_address,
    const DeletedObject& member, uint32_t top, const std::string& top_path) {
  // Names are gathered from the member upwards and joined in reverse. With top at 13 coming back
  // as "/A", a member "C" whose parent "B" lies at 30 and was listed in 13 gives the names C, B
  // and the path "/A/B/C".
  std::vector<std::string> names{std::string(TrimBlanks(member.name))};
  uint32_t parent = member.former_parent.address;
  // Each step goes one directory up; more steps than objects is a loop.
  for (std::size_t steps = 0; steps <= by_address.size(); ++steps) {
    // Tested before the lookup, so top's own stored name is never added: top_path already holds
    // the name it comes back under, which --name may have changed.
    if (parent == top) {
      std::string path = top_path;
      for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path = JoinPath(path, *name);
      }
      return path;
    }
    auto above = by_address.find(parent);
    // The chain leads to something that is not among the deleted objects, so it cannot be followed
    // to top.
    if (above == by_address.end()) return std::nullopt;
    names.emplace_back(TrimBlanks(above->second->name));
    parent = above->second->former_parent.address;
  }
  return std::nullopt;
}

// Converts and checks the options, finds the object, has Undelete bring it back, then reports the
// members that did not come along. Text is converted to volume bytes first, since the request and
// the paths compared are in those bytes.
int RunUndelete(const UndeleteOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  UndeleteRequest request;
  if (options.to) {
    std::optional<std::string> to = VolumeText(*options.to);
    if (!to) {
      return Fail(streams, options.image,
                  "'" + *options.to + "' " + std::string(kNotOnVolumeText));
    }
    request.target = to->starts_with('/') ? *to : "/" + *to;
  }
  if (options.name) {
    std::optional<std::string> name = VolumeText(*options.name);
    if (!name) {
      return Fail(streams, options.image,
                  "'" + *options.name + "' " + std::string(kNotOnVolumeText));
    }
    // NameRefusal sees only a name given with --name; the object's own stored name does not pass
    // through here.
    if (std::string refusal = NameRefusal(*name); !refusal.empty()) {
      return Fail(streams, options.image, Quoted(*name) + ": " + refusal);
    }
    request.name = *name;
  }

  Result<std::vector<DeletedObject>> deleted = FindDeleted(volume);
  if (!deleted.ok()) {
    return Fail(streams, options.image, DescribeOutcome(deleted.outcome));
  }
  // object points into deleted.value, as by_address does later, so that vector must stay unchanged
  // until the function returns.
  const DeletedObject* object = Named(streams, options, deleted.value);
  if (!object) return kExitFailure;
  request.address = object->address;

  // name and directory hold the values in effect, for the path check and the messages. The request
  // keeps only what was typed, so Undelete can still tell a default from a choice.
  const std::string name =
      request.name.value_or(std::string(TrimBlanks(object->name)));
  const std::string directory =
      request.target.value_or(object->parent_path.value_or(""));
  const std::string shown = FormerPath(*object)
                                ? Quoted(*FormerPath(*object))
                                : "'@" + std::to_string(object->address) + "'";
  // The directory is empty when the former parent is gone and no --to was given. There is no path
  // to check then, and the refusal is left to Undelete, whose kParentGone becomes the advice to
  // use --to.
  if (!directory.empty()) {
    if (std::string refusal = PathRefusal(
            directory, name, object->kind == DeletedKind::kDirectory);
        !refusal.empty()) {
      return Fail(streams, options.image,
                  shown + " cannot be brought back: " + refusal);
    }
  }

  Result<UndeleteReport> undone = Undelete(volume, request);
  if (!undone.ok()) {
    return Fail(streams, options.image,
                shown + " cannot be brought back: " +
                    WhyNot(undone.outcome, object, directory, name));
  }

  // The members of a directory that stayed deleted, each under the path it
  // would have come back to.
  std::map<uint32_t, const DeletedObject*> by_address;
  // The list was read before Undelete ran, so it still describes the members by the names and
  // parents they had while deleted.
  for (const DeletedObject& each : deleted.value) {
    by_address[each.address] = &each;
  }
  const std::string top_path = JoinPath(directory, name);
  for (const LeftDeleted& left : undone.value.left_deleted) {
    auto found = by_address.find(left.address);
    // A member missing from the list is still reported, by its address and with the general words
    // of WhyNot.
    const DeletedObject* member =
        found == by_address.end() ? nullptr : found->second;
    std::optional<std::string> path =
        member ? PathBelow(by_address, *member, object->address, top_path)
               : std::nullopt;
    const std::string member_name =
        member ? std::string(TrimBlanks(member->name)) : std::string();
    // Cuts the name's length off the end of the path: "/A/B/C.TXT" less the five characters of
    // "C.TXT" leaves "/A/B/". Without a path the top directory stands in.
    const std::string member_directory =
        path ? path->substr(0, path->size() - member_name.size()) : top_path;
    // The return value is dropped on purpose: a member left behind does not stop the loop, so the
    // others are reported too.
    Fail(streams, options.image,
         (path ? Quoted(*path) : "'@" + std::to_string(left.address) + "'") +
             " (at sector " + std::to_string(left.address) +
             ") stays deleted: " +
             WhyNot(Outcome::Refused(left.why), member, member_directory,
                    member_name));
  }
  // Members left behind make the exit code a failure even though the object itself has been
  // brought back.
  return undone.value.left_deleted.empty() ? kExitOk : kExitFailure;
}

}  // namespace

int ListDeleted(Streams streams, const std::string& image, Volume& volume,
                const std::optional<std::string>& path, bool json) {
  // Stays nullopt when no path was given, which means no filter; address 0 from ResolveDirectory
  // means that the path names no directory.
  std::optional<uint32_t> directory;
  if (path) {
    std::optional<VolumePath> parsed = ParsePath(streams, image, *path);
    if (!parsed) return kExitFailure;
    directory = ResolveDirectory(volume, parsed->Full());
    if (*directory == 0) {
      return Fail(streams, image, "no directory '" + parsed->typed + "'");
    }
  }
  Result<std::vector<DeletedObject>> found = FindDeleted(volume);
  if (!found.ok()) return Fail(streams, image, DescribeOutcome(found.outcome));
  std::vector<DeletedObject>& objects = found.value;
  if (directory) {
    std::erase_if(objects, [&](const DeletedObject& object) {
      // The address alone is not enough: an orphan's former parent is gone, and its sector may now
      // hold a different directory. Objects without a parent path are therefore dropped from a
      // filtered listing.
      return !object.parent_path || object.former_parent.address != *directory;
    });
  }
  // Returns before the summary line, which would make the output invalid JSON.
  if (json) {
    PrintDeletedJson(streams.out, objects);
    return kExitOk;
  }
  std::map<DeletedState, std::size_t> counts;
  for (const DeletedObject& object : objects) {
    PrintDeleted(streams.out, object);
    ++counts[object.state];
  }
  // Indexing the map creates a zero for a state that did not occur, so the line has the same form
  // for an empty listing.
  streams.out << objects.size() << " deleted: " << counts[DeletedState::kWhole]
              << " whole, " << counts[DeletedState::kOverwritten]
              << " overwritten, " << counts[DeletedState::kOrphan]
              << " orphan\n";
  return kExitOk;
}

// CLI11 fills these fields while parsing, after this function has returned, so they live on the
// heap and the shared pointer is handed to Choose together with RunUndelete.
void AddUndeleteOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<UndeleteOptions>();
  command.add_option("IMAGE", options->image, "image file to change")
      ->required();
  command
      .add_option("PATH", options->what,
                  "the deleted object as 'ls --deleted' names it: its former "
                  "directory's path and its name, or @ADDR, its descriptor's "
                  "sector")
      ->required();
  command.add_option("--to", options->to,
                     "the directory to bring it back into (default: the one "
                     "it was deleted from)");
  command.add_option("--name", options->name,
                     "the name it takes there (default: its own)");
  Choose(command, chosen, options, RunUndelete);
}

}  // namespace vq2::cli
