#include "vq2/volume_diff.h"

#include <algorithm>
#include <map>
#include <span>
#include <tuple>
#include <utility>

#include "live_objects.h"
#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

using internal::HeldRun;
using internal::LiveKind;
using internal::LiveObject;

// What makes an object the same one in both volumes: the root is always
// itself; a directory is its address and serial, a file its address and
// Created stamp.
struct Identity {
  DiffObjectKind kind = DiffObjectKind::kRoot;
  uint32_t address = 0;
  uint64_t tag = 0;
  friend auto operator<=>(const Identity&, const Identity&) = default;
};

DiffObjectKind KindOf(LiveKind kind) {
  switch (kind) {
    case LiveKind::kRoot:
      return DiffObjectKind::kRoot;
    case LiveKind::kDirectory:
      return DiffObjectKind::kDirectory;
    case LiveKind::kFile:
      return DiffObjectKind::kFile;
    case LiveKind::kStartup:
      break;
  }
  return DiffObjectKind::kStartup;
}

uint64_t StampTag(const DateTimeStamp& stamp) {
  uint64_t tag = 0;
  for (uint8_t byte : stamp) tag = tag << 8 | byte;
  return tag;
}

// The directory part of a member's path ("/" for a member of the root);
// empty for the root, the startup file and a path too long to keep.
std::string ParentPath(const DiffObject& object) {
  if (object.kind == DiffObjectKind::kRoot ||
      object.kind == DiffObjectKind::kStartup) {
    return {};
  }
  const std::size_t slash = object.path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : object.path.substr(0, slash);
}

// One volume, read whole, and its live objects.
class Side {
 public:
  explicit Side(Volume& volume) : volume_(volume) {}

  Outcome Read() {
    image_.resize(std::size_t{kVolumeSectors} * kSectorSize);
    const uint32_t most = static_cast<uint32_t>(
        std::max<int32_t>(1, volume_.device().MaxSectorsPerTransfer()));
    for (uint32_t first = 0; first < kVolumeSectors; first += most) {
      const uint32_t count = std::min(most, kVolumeSectors - first);
      Outcome read = internal::ReadSectors(
          volume_, Step::kReadVolume, first, static_cast<int32_t>(count),
          std::span(image_).subspan(std::size_t{first} * kSectorSize,
                                    std::size_t{count} * kSectorSize),
          nullptr);
      if (!read.ok()) return read;
    }
    Result<std::vector<LiveObject>> live =
        internal::WalkLiveObjects(volume_, Step::kReadTree, nullptr);
    if (!live.ok()) return live.outcome;
    live_ = std::move(live.value);
    for (std::size_t at = 0; at < live_.size(); ++at) {
      objects_.push_back(Describe(live_[at]));
      identities_.push_back(IdentityOf(objects_.back()));
      by_identity_.emplace(identities_.back(), at);
      if (!objects_.back().path.empty() &&
          objects_.back().kind != DiffObjectKind::kStartup) {
        by_path_.emplace(objects_.back().path, at);
      }
    }
    return Outcome::Success();
  }

  VolumeFields Fields() const {
    return {std::string(TrimBlanks(volume_.state().volume_name)),
            volume_.state().volume_serial};
  }

  std::size_t size() const { return objects_.size(); }
  const DiffObject& object(std::size_t at) const { return objects_[at]; }
  const Identity& identity(std::size_t at) const { return identities_[at]; }
  const std::string& name(std::size_t at) const { return names_[at]; }

  std::optional<std::size_t> Find(const Identity& identity) const {
    auto found = by_identity_.find(identity);
    if (found == by_identity_.end()) return std::nullopt;
    return found->second;
  }

  // The identity of the directory that lists the object, when its path
  // tells it.
  std::optional<Identity> ParentOf(std::size_t at) const {
    const std::string parent = ParentPath(objects_[at]);
    auto found = by_path_.find(parent);
    if (parent.empty() || found == by_path_.end()) return std::nullopt;
    return identities_[found->second];
  }

  // A file's FileSize bytes from its runs' data sectors, in chain order.
  std::vector<uint8_t> Content(std::size_t at) const {
    std::vector<uint8_t> bytes;
    const uint32_t size = objects_[at].file_size;
    for (const HeldRun& run : live_[at].runs) {
      for (uint32_t s = run.first + 1;
           s < run.first + run.count && bytes.size() < size; ++s) {
        const auto sector = Sector(s);
        const std::size_t take =
            std::min<std::size_t>(kSectorSize, size - bytes.size());
        bytes.insert(bytes.end(), sector.begin(), sector.begin() + take);
      }
    }
    return bytes;
  }

  std::span<const uint8_t, kSectorSize> Sector(uint32_t sector) const {
    return std::span<const uint8_t, kSectorSize>(
        image_.data() + std::size_t{sector} * kSectorSize, kSectorSize);
  }

 private:
  DiffObject Describe(const LiveObject& live) {
    DiffObject object;
    object.kind = KindOf(live.kind);
    object.address = live.address;
    object.path = live.path;
    object.serial = live.serial;
    const auto sector = Sector(live.address);
    if (object.kind == DiffObjectKind::kFile ||
        object.kind == DiffObjectKind::kStartup) {
      const FdtRecord fdt = DecodeFileDescriptor(sector);
      object.file_size = fdt.file_size;
      SetShared(object, fdt);
    } else {
      SetShared(object, DecodeDirectoryDescriptor(sector));
    }
    return object;
  }

  void SetShared(DiffObject& object, const DescriptorFields& fields) {
    object.attributes = fields.attributes;
    object.created = fields.created;
    object.modified = fields.modified;
    names_.emplace_back(TrimBlanks(fields.name));
  }

  static Identity IdentityOf(const DiffObject& object) {
    switch (object.kind) {
      case DiffObjectKind::kRoot:
        return {};
      case DiffObjectKind::kDirectory:
        return {object.kind, object.address, object.serial};
      case DiffObjectKind::kFile:
      case DiffObjectKind::kStartup:
        break;
    }
    return {object.kind, object.address, StampTag(object.created)};
  }

  Volume& volume_;
  std::vector<uint8_t> image_;
  std::vector<LiveObject> live_;
  std::vector<DiffObject> objects_;
  std::vector<Identity> identities_;
  std::vector<std::string> names_;
  std::map<Identity, std::size_t> by_identity_;
  std::map<std::string, std::size_t> by_path_;
};

// The differences of one object both volumes hold.
void ComparePair(const Side& first, std::size_t a, const Side& second,
                 std::size_t b, std::vector<Difference>& out) {
  const DiffObject& one = first.object(a);
  const DiffObject& two = second.object(b);
  auto add = [&](DifferenceKind kind) { out.push_back({kind, one, two}); };
  if (one.kind != DiffObjectKind::kRoot) {
    const std::optional<Identity> parent_one = first.ParentOf(a);
    const std::optional<Identity> parent_two = second.ParentOf(b);
    const bool named_alike = first.name(a) == second.name(b);
    if (parent_one && parent_two && *parent_one != *parent_two) {
      add(DifferenceKind::kMoved);
    } else if (!named_alike) {
      add(DifferenceKind::kRenamed);
    }
  }
  if ((one.kind == DiffObjectKind::kFile ||
       one.kind == DiffObjectKind::kStartup) &&
      (one.file_size != two.file_size ||
       first.Content(a) != second.Content(b))) {
    add(DifferenceKind::kContent);
  }
  if (one.attributes != two.attributes) add(DifferenceKind::kAttributes);
  if (one.created != two.created || one.modified != two.modified) {
    add(DifferenceKind::kDates);
  }
}

std::optional<std::size_t> StartupOf(const Side& side) {
  for (std::size_t at = 0; at < side.size(); ++at) {
    if (side.object(at).kind == DiffObjectKind::kStartup) return at;
  }
  return std::nullopt;
}

std::vector<Difference> CompareObjects(const Side& first, const Side& second) {
  std::vector<Difference> out;
  for (std::size_t a = 0; a < first.size(); ++a) {
    if (first.object(a).kind == DiffObjectKind::kStartup) continue;
    if (std::optional<std::size_t> b = second.Find(first.identity(a))) {
      ComparePair(first, a, second, *b, out);
    } else {
      out.push_back({DifferenceKind::kRemoved, first.object(a), std::nullopt});
    }
  }
  for (std::size_t b = 0; b < second.size(); ++b) {
    if (second.object(b).kind == DiffObjectKind::kStartup) continue;
    if (!first.Find(second.identity(b))) {
      out.push_back({DifferenceKind::kAdded, std::nullopt, second.object(b)});
    }
  }
  const std::optional<std::size_t> a = StartupOf(first);
  const std::optional<std::size_t> b = StartupOf(second);
  if (a && b && first.identity(*a) == second.identity(*b)) {
    ComparePair(first, *a, second, *b, out);
  } else if (a || b) {
    out.push_back({DifferenceKind::kStartup,
                   a ? std::optional(first.object(*a)) : std::nullopt,
                   b ? std::optional(second.object(*b)) : std::nullopt});
  }
  auto key = [](const Difference& difference) {
    const DiffObject& object =
        difference.first ? *difference.first : *difference.second;
    return std::tuple(object.kind != DiffObjectKind::kStartup,
                      std::string_view(object.path), difference.kind);
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const Difference& x, const Difference& y) {
                     return key(x) < key(y);
                   });
  return out;
}

bool SameHolder(const SectorCell& x, const SectorCell& y) {
  return x.kind == y.kind && x.owner == y.owner;
}

std::vector<SectorDifference> CompareSectors(const Side& first,
                                             const SectorMap& first_map,
                                             const Side& second,
                                             const SectorMap& second_map) {
  std::vector<SectorDifference> out;
  for (uint32_t s = 0; s < kVolumeSectors; ++s) {
    const auto one = first.Sector(s);
    const auto two = second.Sector(s);
    if (std::equal(one.begin(), one.end(), two.begin())) continue;
    const SectorCell& in_first = first_map.cells[s];
    const SectorCell& in_second = second_map.cells[s];
    if (!out.empty() && out.back().first + out.back().count == s &&
        SameHolder(out.back().in_first, in_first) &&
        SameHolder(out.back().in_second, in_second)) {
      ++out.back().count;
    } else {
      out.push_back({s, 1, in_first, in_second});
    }
  }
  return out;
}

}  // namespace

DiffResult DiffVolumes(Volume& first, Volume& second, bool sectors) {
  DiffResult result;
  Side one(first);
  Side two(second);
  auto fail = [&result](DiffSide side, const Outcome& outcome) {
    result.outcome = outcome;
    result.failed_side = side;
    return result;
  };
  if (Outcome read = one.Read(); !read.ok()) {
    return fail(DiffSide::kFirst, read);
  }
  if (Outcome read = two.Read(); !read.ok()) {
    return fail(DiffSide::kSecond, read);
  }
  result.value.first = one.Fields();
  result.value.second = two.Fields();
  result.value.differences = CompareObjects(one, two);
  if (!sectors) return result;
  Result<SectorMap> first_map = MapSectors(first);
  if (!first_map.ok()) return fail(DiffSide::kFirst, first_map.outcome);
  Result<SectorMap> second_map = MapSectors(second);
  if (!second_map.ok()) return fail(DiffSide::kSecond, second_map.outcome);
  result.value.sectors =
      CompareSectors(one, first_map.value, two, second_map.value);
  return result;
}

}  // namespace vq2
