#include "vq2/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sector_walk.h"
#include "vq2/directory_walk.h"
#include "vq2/entries.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

using Sector = std::array<uint8_t, kSectorSize>;

uint64_t DataSectorsFor(uint64_t length) {
  return length / kSectorSize + (length % kSectorSize != 0 ? 1 : 0);
}

// A step that moves no sector still tells the observer, so that a front end
// sees every step of an operation in its order.
void Begin(ProgressObserver* observer, Step step) {
  if (observer) observer->Begun(step);
}
void Finish(ProgressObserver* observer, Step step) {
  if (observer) observer->Done(step);
}

// Reads run (whole sectors from first) a sector a transfer: a sector the
// medium fails to give is zeros, and its index (from index_base) is added
// to zeroed. A transfer refused before any access still fails the read.
Outcome ReadSectorsAlone(Volume& volume, Step step, uint32_t first,
                         std::span<uint8_t> run, uint32_t index_base,
                         std::vector<uint32_t>& zeroed) {
  for (std::size_t at = 0; at < run.size(); at += kSectorSize) {
    const auto k = static_cast<uint32_t>(at / kSectorSize);
    std::span<uint8_t> sector = run.subspan(at, kSectorSize);
    Outcome read =
        internal::ReadSectors(volume, step, first + k, 1, sector, nullptr);
    if (read.ok()) continue;
    if (read.failure != Failure::kTransfer || read.code <= 0) return read;
    std::fill(sector.begin(), sector.end(), uint8_t{0});
    zeroed.push_back(index_base + k);
  }
  return Outcome::Success();
}

// Moves a file's data between data and the sectors from first on, in runs
// of as many sectors as the device takes a call (a raw drive takes 63), told
// to the observer as one step: a write from const bytes, a read into others.
// With zeroed, a read run that fails on the medium is read again a sector
// at a time, and each sector that still fails is left as zeros and its
// index in data listed there.
template <typename Byte>
Outcome MoveFileData(Volume& volume, Step step, uint32_t first,
                     std::span<Byte> data, ProgressObserver* observer,
                     std::vector<uint32_t>* zeroed = nullptr) {
  Begin(observer, step);
  const std::size_t per_call = static_cast<std::size_t>(
      std::max(volume.device().MaxSectorsPerTransfer(), int32_t{1}));
  const std::size_t sectors = DataSectorsFor(data.size());
  for (std::size_t k = 0; k < sectors; k += per_call) {
    const std::size_t count = std::min(per_call, sectors - k);
    std::span<Byte> run = data.subspan(
        k * kSectorSize,
        std::min(count * kSectorSize, data.size() - k * kSectorSize));
    const uint32_t address = first + static_cast<uint32_t>(k);
    const auto run_count = static_cast<int32_t>(count);
    Outcome moved;
    if constexpr (std::is_const_v<Byte>) {
      moved = internal::WriteSectors(volume, step, address, run_count, run,
                                     nullptr);
    } else {
      moved =
          internal::ReadSectors(volume, step, address, run_count, run, nullptr);
      if (!moved.ok() && zeroed && moved.failure == Failure::kTransfer &&
          moved.code > 0) {
        moved = ReadSectorsAlone(volume, step, address, run,
                                 static_cast<uint32_t>(k), *zeroed);
      }
    }
    if (!moved.ok()) return moved;
    if (observer) {
      observer->Moved(step, static_cast<uint32_t>(k + count),
                      static_cast<uint32_t>(sectors));
    }
  }
  Finish(observer, step);
  return Outcome::Success();
}

// Reads a descriptor that must be a file: the short or the full test.
Outcome ReadFdtSector(Volume& volume, Step step, uint32_t address,
                      bool full_test, Sector& sector,
                      ProgressObserver* observer) {
  if (Outcome read =
          internal::ReadSectors(volume, step, address, 1, sector, observer);
      !read.ok()) {
    return read;
  }
  bool passes =
      full_test ? IsValidFileDescriptor(sector) : IsFileDescriptor(sector);
  if (!passes) return Outcome::Refused(Failure::kNotAFile, step);
  return Outcome::Success();
}

// --- Recording ------------------------------------------------------------

// Takes the host file's bytes from the request's source into data,
// zero-filled to whole sectors.
Outcome TakeHostBytes(const RecordRequest& request, std::vector<uint8_t>& data,
                      ProgressObserver* observer) {
  constexpr Step kStep = Step::kReadHostFile;
  Begin(observer, kStep);
  if (!request.source) return Outcome::TransferFailed(kStep, EINVAL);
  HostFileBytes host = request.source();
  if (host.error != 0) return Outcome::TransferFailed(kStep, host.error);
  if (host.changed || host.bytes.size() != request.length) {
    return Outcome::Refused(Failure::kHostFileChanged, kStep);
  }
  data = std::move(host.bytes);
  data.resize(DataSectorsFor(request.length) * kSectorSize, 0);
  Finish(observer, kStep);
  return Outcome::Success();
}

FdtRecord SaveRecord(const RecordRequest& request, uint32_t first,
                     uint32_t total, const DateTimeStamp& now) {
  FdtRecord record;
  record.signature = desc::kFdt;
  record.format_byte = 0;
  record.sector_size = kSectorSize;
  record.self_address = first;
  record.next_descriptor = 0;
  record.data_sector_count = total - 1;
  record.parent_address = request.parent ? request.parent->address : 0;
  record.parent_serial = request.parent ? request.parent->serial : 0;
  record.file_size = request.length;
  record.format_word = 0;
  record.attributes = desc::kNewAttributes;
  record.mark_word = {desc::kMark, 0};
  record.created = now;
  record.modified = now;
  record.name = request.name;
  record.extra_text = desc::kNewExtraText;
  if (request.kept) {
    record.attributes = request.kept->attributes;
    record.created = request.kept->created;
    if (request.kept->modified) record.modified = *request.kept->modified;
  }
  return record;
}

// Where a file of request.length bytes goes: the first sector of a free run
// of SectorsForFile sectors from the MAT's first free sector.
// Refuses kNoFreeSpace and kNoFreeRun, reading and writing nothing.
Result<uint32_t> FindRunFor(Volume& volume, const RecordRequest& request) {
  uint64_t free_bytes =
      uint64_t{GetMatFreeSectorCount(volume.mat())} * kSectorSize;
  const uint32_t needed = SectorsForFile(request.length);
  if (free_bytes < uint64_t{request.length} + kSectorSize) {
    return {volume.NoSpaceFor(Failure::kNoFreeSpace, needed)};
  }
  uint32_t first =
      volume.FindFreeRun(GetMatFirstFreeSector(volume.mat()), needed);
  if (first == 0) return {volume.NoSpaceFor(Failure::kNoFreeRun, needed)};
  return {Outcome::Success(), first};
}

// Writes a file's FDT and data sectors at first and allocates its run, all
// before any directory lists it: a fault on the way leaves sectors nothing
// names, never an entry naming sectors the DAT calls free.
Outcome WriteUnlistedFile(Volume& volume, const RecordRequest& request,
                          uint32_t first, uint32_t total,
                          ProgressObserver* observer) {
  Sector fdt{};
  const LocalTime stamp =
      request.stamp ? *request.stamp : volume.services().clock.Now();
  EncodeFileDescriptor(
      SaveRecord(request, first, total, MakeDateTimeStamp(stamp)), fdt);
  if (Outcome write = internal::WriteSectors(volume, Step::kWriteFdt, first, 1,
                                             fdt, observer);
      !write.ok()) {
    return write;
  }
  std::vector<uint8_t> data;
  if (Outcome taken = TakeHostBytes(request, data, observer); !taken.ok()) {
    return taken;
  }
  if (Outcome write = MoveFileData(volume, Step::kWriteFileData, first + 1,
                                   std::span<const uint8_t>(data), observer);
      !write.ok()) {
    return write;
  }
  return volume.CommitRun(first, total, request.codes, observer);
}

// --- Copying out ----------------------------------------------------------

bool IsPlainHostName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

// --- Deleting -------------------------------------------------------------

// Whether the run of the FDT read from address lies on the volume. The run
// is taken from where the FDT lies: that is where its data sectors are,
// whatever a damaged SelfAddress says.
bool RunOnVolume(uint32_t address, ConstSectorBytes fdt) {
  uint32_t data_sectors = ReadU32(fdt, desc::kDataSectorCount);
  return address <= kLastSector && data_sectors <= kLastSector - address;
}

bool InChain(const FileChain& chain, uint32_t address) {
  return std::any_of(chain.links.begin(), chain.links.end(),
                     [address](const FileChain::Link& link) {
                       return link.address == address;
                     });
}

MemberKind KindOf(ConstSectorBytes descriptor) {
  if (IsFileDescriptor(descriptor)) return MemberKind::kFile;
  if (IsSubDirectoryDescriptor(descriptor)) return MemberKind::kDirectory;
  return MemberKind::kOther;
}

// A member's row, from its descriptor as read.
ListRow RowOf(uint32_t address, ConstSectorBytes descriptor) {
  ListRow row;
  row.address = address;
  row.name = DescriptorName(descriptor);
  row.kind = KindOf(descriptor);
  row.attributes = descriptor[desc::kAttributes];
  if (row.kind == MemberKind::kFile) {
    row.file_size = ReadU32(descriptor, desc::kFileSize);
  }
  std::copy_n(descriptor.begin() + desc::kModified, kDateTimeStampSize,
              row.modified.begin());
  std::copy_n(descriptor.begin() + desc::kCreated, kDateTimeStampSize,
              row.created.begin());
  return row;
}

}  // namespace

uint32_t SectorsForFile(uint64_t length) {
  uint64_t total = DataSectorsFor(length) + 1;
  return static_cast<uint32_t>(
      std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

Result<uint32_t> RecordFile(Volume& volume, const RecordRequest& request,
                            ProgressObserver* observer) {
  Result<uint32_t> first = FindRunFor(volume, request);
  if (!first.ok()) return first;
  if (request.parent) {
    if (Outcome reserved = ReserveEntry(volume, *request.parent, observer);
        !reserved.ok()) {
      return {reserved};
    }
  }
  const uint32_t total = SectorsForFile(request.length);
  if (Outcome written =
          WriteUnlistedFile(volume, request, first.value, total, observer);
      !written.ok()) {
    return {written};
  }
  if (request.parent) {
    if (Outcome added =
            AddEntry(volume, *request.parent, first.value, observer);
        !added.ok()) {
      return {AbandonRun(volume, first.value, total, added, observer)};
    }
  }
  return first;
}

Result<FdtRecord> ReadFileDescriptor(Volume& volume, uint32_t address,
                                     bool full_test) {
  Sector sector{};
  if (Outcome read = ReadFdtSector(volume, Step::kReadFdt, address, full_test,
                                   sector, nullptr);
      !read.ok()) {
    return {read};
  }
  return {Outcome::Success(), DecodeFileDescriptor(sector)};
}

namespace {

// The bytes of a file of size bytes that the zeroed data sectors (indexes
// in ascending order) held, adjacent ones merged.
std::vector<ByteRange> UnreadBytes(const std::vector<uint32_t>& zeroed,
                                   uint32_t size) {
  std::vector<ByteRange> ranges;
  for (uint32_t index : zeroed) {
    const uint32_t first = index * kSectorSize;
    const uint32_t count = std::min<uint32_t>(kSectorSize, size - first);
    if (!ranges.empty() && ranges.back().first + ranges.back().count == first) {
      ranges.back().count += count;
    } else {
      ranges.push_back({first, count});
    }
  }
  return ranges;
}

}  // namespace

bool IsSafeHostName(std::string_view name) {
  return IsPlainHostName(name) &&
         name.find_first_of("/\\:*?") == std::string_view::npos;
}

Result<FileCopy> ReadFileForCopy(Volume& volume, uint32_t address,
                                 std::string_view given_name,
                                 ProgressObserver* observer,
                                 UnreadData unread_data) {
  Sector fdt{};
  if (Outcome read =
          ReadFdtSector(volume, Step::kReadFdt, address, true, fdt, observer);
      !read.ok()) {
    return {read};
  }
  FdtRecord record = DecodeFileDescriptor(fdt);
  FileCopy copy;
  if (given_name.empty()) {
    std::string_view name = TrimBlanks(record.name);
    if (!IsSafeHostName(name)) {
      return {Outcome::Refused(Failure::kUnsafeName, Step::kWriteHostFile)};
    }
    copy.host_name = VolumeToUtf8(name);
  } else {
    if (!IsPlainHostName(given_name)) {
      return {Outcome::Refused(Failure::kUnsafeName, Step::kWriteHostFile)};
    }
    copy.host_name = given_name;
  }

  // Only the sectors the size needs are read, so that a damaged count never
  // reads more than the volume holds.
  uint64_t sectors = std::min<uint64_t>(record.data_sector_count,
                                        DataSectorsFor(record.file_size));
  if (sectors > 0) {
    if (address >= kLastSector || sectors > kLastSector - address) {
      return {Outcome::Refused(Failure::kDamaged, Step::kReadFileData)};
    }
    copy.bytes.resize(sectors * kSectorSize);
  }
  std::vector<uint32_t> zeroed;
  if (Outcome read =
          MoveFileData(volume, Step::kReadFileData, address + 1,
                       std::span<uint8_t>(copy.bytes), observer,
                       unread_data == UnreadData::kZeros ? &zeroed : nullptr);
      !read.ok()) {
    return {read};
  }
  if (copy.bytes.size() < record.file_size) {
    return {Outcome::Refused(Failure::kSizeMismatch, Step::kReadFileData)};
  }
  copy.bytes.resize(record.file_size);
  copy.unread = UnreadBytes(zeroed, record.file_size);
  return {Outcome::Success(), std::move(copy)};
}

Result<FileChain> ReadFileChain(Volume& volume, uint32_t address,
                                ProgressObserver* observer) {
  Result<FileChain> chain;
  FileChain::Link link{address, {}};
  if (Outcome read = ReadFdtSector(volume, Step::kReadFdt, address, false,
                                   link.fdt, observer);
      !read.ok()) {
    return {read};
  }
  ContinuationTest continuation(volume);
  Step read_step = Step::kReadFdt;
  for (;;) {
    if (!RunOnVolume(link.address, link.fdt)) {
      return {Outcome::Refused(Failure::kDamaged, read_step)};
    }
    const uint32_t next = ReadU32(link.fdt, desc::kNextDescriptor);
    chain.value.links.push_back(link);
    if (next == dir::kEndOfList) return chain;

    read_step = Step::kReadNextFdt;
    const Outcome damaged = Outcome::Refused(Failure::kDamaged, read_step);
    // A link the chain holds already loops; one the volume holds in its own
    // right belongs to another object, which freeing it would destroy.
    if (next > kLastSector || InChain(chain.value, next) ||
        chain.value.links.size() >= kMaxDescriptorChain) {
      return {damaged};
    }
    if (Outcome live = continuation.Check(next, read_step, observer);
        !live.ok()) {
      return {live};
    }
    link.address = next;
    if (Outcome read = internal::ReadSectors(volume, read_step, next, 1,
                                             link.fdt, observer);
        !read.ok()) {
      return {read};
    }
    // Whatever the continuation points at, only an FDT is part of the file.
    if (!IsFileDescriptor(link.fdt)) return chain;
  }
}

Outcome ReleaseFileChain(Volume& volume, FileChain& chain,
                         ProgressObserver* observer,
                         std::vector<SectorRun>* freed_later) {
  for (FileChain::Link& link : chain.links) {
    link.fdt[desc::kSignature + 2] = desc::kDeletedMark;
    if (Outcome write = internal::WriteSectors(
            volume, Step::kWriteFdt, link.address, 1, link.fdt, observer);
        !write.ok()) {
      return write;
    }
    uint32_t data_sectors = ReadU32(link.fdt, desc::kDataSectorCount);
    if (freed_later) {
      freed_later->push_back({link.address, data_sectors + 1});
      continue;
    }
    if (Outcome released =
            volume.ReleaseRun(link.address, data_sectors + 1, observer);
        !released.ok()) {
      return released;
    }
  }
  return Outcome::Success();
}

namespace {

// What DeleteFile found before its first write.
struct Deletion {
  FileChain chain;
  ParentSlot slot;
};

// DeleteFile's reads and refusals, writing nothing.
Result<Deletion> PlanDeletion(Volume& volume, uint32_t address,
                              ProgressObserver* observer) {
  Result<FileChain> chain = ReadFileChain(volume, address, observer);
  if (!chain.ok()) return {chain.outcome};
  // The parent is checked and the slot found before anything is written, so
  // that a bad parent never leaves an entry pointing at freed sectors.
  const Sector& fdt = chain.value.links.front().fdt;
  Result<ParentSlot> parent =
      FindParentSlot(volume, ReadU32(fdt, desc::kParentAddress),
                     ReadU32(fdt, desc::kParentSerialLow), address, observer);
  if (!parent.ok()) return {parent.outcome};
  return {Outcome::Success(),
          Deletion{std::move(chain.value), std::move(parent.value)}};
}

}  // namespace

Outcome CheckDeleteFile(Volume& volume, uint32_t address,
                        ProgressObserver* observer) {
  return PlanDeletion(volume, address, observer).outcome;
}

Outcome DeleteFile(Volume& volume, uint32_t address, ProgressObserver* observer,
                   std::vector<SectorRun>* freed_later) {
  Result<Deletion> deletion = PlanDeletion(volume, address, observer);
  if (!deletion.ok()) return deletion.outcome;
  // Unlisted before it is freed: a fault between the two leaves sectors no
  // directory lists, never an entry naming sectors the DAT calls free.
  if (Outcome removed = RemoveEntry(volume, deletion.value.slot, observer);
      !removed.ok()) {
    return removed;
  }
  return ReleaseFileChain(volume, deletion.value.chain, observer, freed_later);
}

Outcome RenameFile(Volume& volume, uint32_t address, std::string_view new_name,
                   ProgressObserver* observer) {
  Sector fdt{};
  if (Outcome read =
          ReadFdtSector(volume, Step::kReadFdt, address, false, fdt, observer);
      !read.ok()) {
    return read;
  }
  SetDescriptorName(fdt, new_name);
  return internal::WriteSectors(volume, Step::kWriteFdt, address, 1, fdt,
                                observer);
}

Result<uint32_t> ReplaceFile(Volume& volume, uint32_t old_address,
                             const RecordRequest& request,
                             ProgressObserver* observer) {
  if (!request.parent) {
    return {Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData)};
  }
  const DirectoryRef& parent = *request.parent;
  Result<uint32_t> first = FindRunFor(volume, request);
  if (!first.ok()) return first;
  // The old file and its slot are checked before anything is written, so
  // that nothing is recorded that cannot take its place.
  Result<FileChain> chain = ReadFileChain(volume, old_address, observer);
  if (!chain.ok()) return {chain.outcome};
  Result<ParentSlot> slot = FindParentSlot(
      volume, parent.address, parent.serial, old_address, observer);
  if (!slot.ok()) return {slot.outcome};

  const uint32_t total = SectorsForFile(request.length);
  if (Outcome written =
          WriteUnlistedFile(volume, request, first.value, total, observer);
      !written.ok()) {
    return {written};
  }
  // One write takes the listing from the old file to the new: a fault before
  // it leaves the old file listed and the new one's sectors unowned, a fault
  // after it the old one's; never both under one name, never neither.
  if (Outcome relinked =
          ReplaceEntry(volume, parent, slot.value, first.value, observer);
      !relinked.ok()) {
    return {AbandonRun(volume, first.value, total, relinked, observer)};
  }
  return {ReleaseFileChain(volume, chain.value, observer), first.value};
}

Result<std::vector<ListRow>> ListDirectory(
    Volume& volume, uint32_t address,
    std::vector<UnreadableMember>* unreadable) {
  if (internal::DataSectorsOnVolume(address, 1) == 0) {
    return {Outcome::Refused(Failure::kDamaged, Step::kReadDirectoryData)};
  }
  // Only the first data sector is listed, whatever the descriptor says.
  WalkPosition first;
  first.descriptor = address;
  first.data_sector_count = 1;
  WalkRules rules;
  rules.read_members = true;
  std::vector<ListRow> rows;
  WalkResult walked =
      WalkDirectory(volume, first, rules, {[&](const WalkedSlot& slot) {
                      if (slot.kind != EntryKind::kMember)
                        return WalkAction::kContinue;
                      // A member whose descriptor cannot be read is left out.
                      if (slot.member_read.ok()) {
                        rows.push_back(RowOf(slot.entry, slot.member));
                      } else if (unreadable) {
                        unreadable->push_back({slot.entry, slot.member_read});
                      }
                      return WalkAction::kContinue;
                    }});
  if (walked.end == WalkEnd::kReadFailed) return {walked.outcome};
  return {Outcome::Success(), std::move(rows)};
}

Result<ListRow> ReadMember(Volume& volume, uint32_t address) {
  Sector descriptor{};
  if (Outcome read = internal::ReadOneSector(volume, Step::kReadDescriptor,
                                             address, descriptor);
      !read.ok()) {
    return {read};
  }
  return {Outcome::Success(), RowOf(address, descriptor)};
}

}  // namespace vq2
