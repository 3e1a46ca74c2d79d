// The consistency checker: reads a whole volume from its sector device, finds
// what does not hold together, and repairs what the caller agrees to.
//
// The checker does its own analysis over the raw sectors instead of going
// through the Volume's operations, because it must see what they refuse:
// entries after a failed delete, looping continuation chains, runs that leave
// the volume. It makes no text for people: a finding is a kind and numbers,
// and each front end words it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vq2/lookup.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/volume.h"

namespace vq2 {

// What a finding is about. Paths below are the object's path on the volume.
enum class FindingKind : uint8_t {
  // The fixed structures. The fatal ones end the check: without them the
  // volume cannot be read as a VQ2 volume.
  kMatPastEnd,      // boot sector: the MAT address lies past sector 2879
  kNoMat,           // the sector the boot sector names has no "MAT"
  kRdtPastEnd,      // boot sector: the RDT address lies past sector 2879
  kNoRdt,           // the sector the boot sector names has no "RDT"
  kDatPastEnd,      // MAT: the six DAT sectors run past sector 2879
  kDatOverlaps,     // MAT: the DAT covers the boot sector, the MAT or the RDT
  kBootSignature,   // boot sector: bytes 510, 511 are not 55 AA
  kVolumeSize,      // MAT: the volume size is not 2880
  kDatSectorCount,  // MAT: the DAT sector count is not 6
  kRootDataCount,   // the RDT's data sectors are none, or leave the volume
  kSystemCode,      // a sector of the volume's own has the wrong DAT code
  // Directory entries and the objects they name.
  kEntryPastEnd,       // an entry names a sector past 2879
  kEntryNoDescriptor,  // an entry names a sector without "DDT" or "FDT"
  kEntryDeleted,       // an entry names a deleted descriptor ("DDE", "FDE")
  kEntryWrongSelf,     // the descriptor records another self address
  kRunPastEnd,         // the object's data sectors run past sector 2879
  kSharedSector,       // the object's run covers a sector already held
  kNoDataSectors,      // a sub-directory's descriptor has no data sectors
  kWrongParent,        // the descriptor records another parent or serial
  kRunFree,            // sectors of a whole object are free in the DAT
  // Continuation chains (NextDescriptor) of directories and files.
  kChainLoop,     // the continuation points back into the object itself
  kChainDeadEnd,  // the continuation is past the volume, or no descriptor
  kChainShared,   // the continuation's run covers a sector already held
  // Names of the members of one directory, compared with blanks trimmed.
  // Both are notices: the desktop programs make a second member of a name on
  // purpose, and a name is only unsafe for a copy on the host.
  kDuplicateName,  // a later member has the name of an earlier one
  kUnsafeName,     // no safe host file name: empty, ".", "..", holding "/",
                   // "\", ":", "*", "?" or a control character, or ending in
                   // a dot or a blank
  // The startup pointer, boot-sector bytes 20..23.
  kStartupPastEnd,  // it names a sector past 2879
  kStartupNoFile,   // no whole "FDT" lies there
  kStartupListed,   // a directory lists that file
  kStartupShared,   // the file's run covers a sector already held
  // Allocation.
  kLeak,          // sectors in use in the DAT that nothing holds
  kMatFreeCount,  // MAT: the free count differs from the DAT's
  kMatFirstFree,  // MAT: the first free sector skips a free sector
  // Found after the kinds above were numbered.
  kMatSignature,   // the MAT has no "MAT", but the boot sector and DAT hold
  kMemberCode,     // an object's sector has a DAT code no program writes there
  kCountPastSize,  // a file's data-sector count reaches past its size into
                   // another object's descriptor
  kOrphanData,     // sectors in use that nothing holds, holding data
  kListedTwice,    // an entry names a descriptor another entry listed
};

enum class Severity : uint8_t {
  kFatal,  // the check cannot go on
  kError,  // the volume is inconsistent
  kNote,   // reported only; not an error
};

// What a repair does.
enum class RepairAction : uint8_t {
  kNone,
  kWriteBootSignature,  // 55 AA into bytes 510, 511
  kSetVolumeSize,       // MAT volume size 2880
  kSetDatSectorCount,   // MAT DAT sector count 6
  kSetRootDataCount,    // RDT DataSectorCount 1
  kSetDatCode,          // the sector's expected code into the DAT
  kClearEntry,          // 0xFFFFFFFF into the entry's slot
  kSetParent,           // the listing directory's address and serial
  kMarkRunUsed,         // the free sectors get the profile's codes
  kCutChain,            // NextDescriptor 0 on the last good descriptor
  kRename,              // the later member takes new_name
  kClearStartup,        // boot-sector bytes 20..23 set to 0
  kFreeSectors,         // the sectors get the free code 0x90
  kSetFreeCount,        // MAT free count from the DAT
  kSetFirstFree,        // MAT first free sector: the lowest free one, or 0
  kRebuildMat,          // a new MAT: its fields from the DAT
  kTrimCount,           // DataSectorCount to the sectors FileSize needs
  kRecordFound,         // the sectors' bytes recorded as a file in /FOUND,
                        // then the sectors freed
};

// One row of the checker's table: how grave a kind is, whether its repair
// can be made without asking (it keeps every object and only brings the
// tables in line with them), and what the repair does.
struct FindingRule {
  FindingKind kind;
  Severity severity;
  bool safe;
  RepairAction repair;
};

inline constexpr std::array kFindingRules = {
    FindingRule{FindingKind::kMatPastEnd, Severity::kFatal, false,
                RepairAction::kNone},
    FindingRule{FindingKind::kNoMat, Severity::kFatal, false,
                RepairAction::kNone},
    FindingRule{FindingKind::kRdtPastEnd, Severity::kFatal, false,
                RepairAction::kNone},
    FindingRule{FindingKind::kNoRdt, Severity::kFatal, false,
                RepairAction::kNone},
    FindingRule{FindingKind::kDatPastEnd, Severity::kFatal, false,
                RepairAction::kNone},
    FindingRule{FindingKind::kDatOverlaps, Severity::kFatal, false,
                RepairAction::kNone},
    FindingRule{FindingKind::kBootSignature, Severity::kError, false,
                RepairAction::kWriteBootSignature},
    FindingRule{FindingKind::kVolumeSize, Severity::kError, true,
                RepairAction::kSetVolumeSize},
    FindingRule{FindingKind::kDatSectorCount, Severity::kError, false,
                RepairAction::kSetDatSectorCount},
    FindingRule{FindingKind::kRootDataCount, Severity::kError, false,
                RepairAction::kSetRootDataCount},
    FindingRule{FindingKind::kSystemCode, Severity::kError, true,
                RepairAction::kSetDatCode},
    FindingRule{FindingKind::kEntryPastEnd, Severity::kError, false,
                RepairAction::kClearEntry},
    FindingRule{FindingKind::kEntryNoDescriptor, Severity::kError, false,
                RepairAction::kClearEntry},
    FindingRule{FindingKind::kEntryDeleted, Severity::kError, false,
                RepairAction::kClearEntry},
    FindingRule{FindingKind::kEntryWrongSelf, Severity::kError, false,
                RepairAction::kClearEntry},
    FindingRule{FindingKind::kRunPastEnd, Severity::kError, false,
                RepairAction::kClearEntry},
    // Two claims to one sector, neither better: both are kept, so that
    // nothing is lost, and the finding is left for a person.
    FindingRule{FindingKind::kSharedSector, Severity::kError, false,
                RepairAction::kNone},
    FindingRule{FindingKind::kNoDataSectors, Severity::kError, false,
                RepairAction::kClearEntry},
    FindingRule{FindingKind::kWrongParent, Severity::kError, false,
                RepairAction::kSetParent},
    FindingRule{FindingKind::kRunFree, Severity::kError, true,
                RepairAction::kMarkRunUsed},
    FindingRule{FindingKind::kChainLoop, Severity::kError, false,
                RepairAction::kCutChain},
    FindingRule{FindingKind::kChainDeadEnd, Severity::kError, false,
                RepairAction::kCutChain},
    FindingRule{FindingKind::kChainShared, Severity::kError, false,
                RepairAction::kCutChain},
    // Renamed only when CheckOptions::rename_duplicates asks for it.
    FindingRule{FindingKind::kDuplicateName, Severity::kNote, false,
                RepairAction::kRename},
    FindingRule{FindingKind::kUnsafeName, Severity::kNote, false,
                RepairAction::kNone},
    FindingRule{FindingKind::kStartupPastEnd, Severity::kError, false,
                RepairAction::kClearStartup},
    FindingRule{FindingKind::kStartupNoFile, Severity::kError, false,
                RepairAction::kClearStartup},
    FindingRule{FindingKind::kStartupListed, Severity::kError, false,
                RepairAction::kClearStartup},
    FindingRule{FindingKind::kStartupShared, Severity::kError, false,
                RepairAction::kClearStartup},
    FindingRule{FindingKind::kLeak, Severity::kError, true,
                RepairAction::kFreeSectors},
    FindingRule{FindingKind::kMatFreeCount, Severity::kError, true,
                RepairAction::kSetFreeCount},
    FindingRule{FindingKind::kMatFirstFree, Severity::kError, true,
                RepairAction::kSetFirstFree},
    FindingRule{FindingKind::kMatSignature, Severity::kError, false,
                RepairAction::kRebuildMat},
    FindingRule{FindingKind::kMemberCode, Severity::kError, true,
                RepairAction::kSetDatCode},
    FindingRule{FindingKind::kCountPastSize, Severity::kError, false,
                RepairAction::kTrimCount},
    FindingRule{FindingKind::kOrphanData, Severity::kError, false,
                RepairAction::kRecordFound},
    // The object stays listed where it was met first: clearing the later
    // entry loses nothing.
    FindingRule{FindingKind::kListedTwice, Severity::kError, false,
                RepairAction::kClearEntry},
};

// The row of kFindingRules for kind.
const FindingRule& RuleOf(FindingKind kind);

// One thing found. Which numbers are set depends on the kind:
//   sector    the sector the finding names: what an entry or pointer points
//             at, the descriptor, the first sector of a leak or of the free
//             sectors of a run, the DAT's first sector, a system sector;
//   holder    where the entry or pointer lies: the directory data sector of
//             an entry, the descriptor whose NextDescriptor it is;
//   slot      the entry's slot in holder, 0 to 127;
//   found     the value on the volume: a count, a code, an address, a
//             signature (bytes 510, 511 as byte 510 * 256 + byte 511);
//   expected  the value it should have, or the address a parent should be;
//   found_serial, expected_serial   for kWrongParent;
//   count     sectors in a leak, or free sectors in a run;
//   shared    the first sector already held, for the kinds about sharing.
// kMemberCode: sector the first wrong one, found its code, expected the
// code set, count how many of the object's sectors are wrong. kCountPastSize:
// found the count, expected the sectors the size needs, shared the
// descriptor it reached into. kOrphanData: sector and count as for a leak;
// new_name the path of the file recorded, once it is.
// The longest path a finding spells out: the longest the commands take.
inline constexpr std::size_t kMaxReportedPath = kMaxPathLength;

struct Finding {
  FindingKind kind{};
  uint32_t sector = 0;
  uint32_t holder = 0;
  uint32_t slot = 0;
  uint32_t found = 0;
  uint32_t expected = 0;
  uint32_t found_serial = 0;
  uint32_t expected_serial = 0;
  uint32_t count = 0;
  uint32_t shared = 0;
  // The object's path as Latin-1 bytes, names trimmed ("/", "/DOCS/A.TXT");
  // for an entry that names no readable descriptor, the directory's path;
  // for the startup file, its name. Empty for the volume's own structures.
  // A path longer than kMaxReportedPath keeps its last part after "...", so
  // that a tree nested thousands deep still makes a report of bounded size;
  // the sectors name the object then.
  std::string path;
  bool startup_file = false;  // path is the startup file's name
  // Who held the shared sector first: a path, or empty for the volume itself.
  std::string other_path;
  // kDuplicateName: the name the repair gives; kOrphanData: the path of the
  // file its bytes were recorded as.
  std::string new_name;
  bool repaired = false;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// Whether the finding is an error: of severity kError or kFatal, not a note.
bool IsError(const Finding& finding);

// Whether the checker has a repair for the finding's kind (its rule's
// repair is not kNone).
bool HasRepair(const Finding& finding);

// Asked, for each finding that has a repair, as the checker meets it and
// before anything is written, whether to repair it.
class RepairDecider {
 public:
  virtual ~RepairDecider() = default;
  virtual bool Repair(const Finding& finding) = 0;
};

// Agrees to every repair it is asked about.
class RepairAll final : public RepairDecider {
 public:
  bool Repair(const Finding& finding) override;
};

// Agrees only to the repairs its rule calls safe: those that keep every
// object and only bring the tables in line with them.
class RepairSafe final : public RepairDecider {
 public:
  bool Repair(const Finding& finding) override;
};

struct CheckOptions {
  // The codes given to the runs of whole objects found free in the DAT, and
  // of the files recorded in /FOUND.
  Profile profile = kKivoProfile;
  // Offers the renaming of later members of one name (kDuplicateName) to
  // the decider; without it they are only reported.
  bool rename_duplicates = false;
  // The clock and random source of the directory and files made in /FOUND.
  Services services = SystemServices();
};

enum class CheckStatus : uint8_t {
  kChecked,      // the check ran to its end
  kNotAVolume,   // a fatal finding: the last of the findings says which
  kReadFailed,   // a sector could not be read: failed_sector, code
  kWriteFailed,  // a repair could not be written: failed_sector, code
};

// How the volume stands: objects held, sectors in use and free in the DAT.
struct VolumeCounts {
  uint32_t directories = 0;  // the root included
  uint32_t files = 0;        // the startup file included
  uint32_t used_sectors = 0;
  uint32_t free_sectors = 0;
  uint32_t objects() const { return directories + files; }
  friend bool operator==(const VolumeCounts&, const VolumeCounts&) = default;
};

struct CheckReport {
  CheckStatus status = CheckStatus::kChecked;
  uint32_t failed_sector = 0;
  int32_t code = 0;               // the transfer's result
  std::vector<Finding> findings;  // in the order found
  // Whether repairs were written; then the volume was checked again, and
  // errors_after_repair holds the errors that check found.
  bool written = false;
  std::vector<Finding> errors_after_repair;
  // The volume at the end: after repairs, as the second check saw it.
  VolumeCounts counts;

  uint32_t errors() const;    // findings of severity kError or kFatal
  uint32_t notes() const;     // findings of severity kNote
  uint32_t repaired() const;  // findings repaired
};

// Checks the volume on device and repairs what decider agrees to; a null
// decider repairs nothing and writes nothing.
//
// Reads every sector once, 18 to a transfer (a sector at a time again to
// name the one that fails), and checks, in this order: the boot signature;
// the MAT and RDT addresses and signatures (fatal); the MAT's volume size;
// the DAT's place (fatal) and sector count; the RDT's data sectors; the DAT
// codes of sectors 0..9 and of the MAT, DAT and RDT wherever they lie; the
// directory tree from the root, each directory's data sectors slot by slot
// up to its end of list and then its continuation; each listed object's
// descriptor, run, parent and continuations; the names in each directory;
// the startup pointer; sectors in use that nothing holds; the MAT counters.
// Objects are held in the order they are met, so of two that claim a
// sector the later one is the finding; but a file whose count reaches past
// what its size needs into another claim is trimmed (kCountPastSize), and
// two equal claims are both kept (kSharedSector has no repair). Every
// finding is judged on the volume as read, so that the findings are the same
// whatever the decider answers; what a repair changes in the DAT the MAT's
// counters follow when written. Sectors in use that nothing holds are split
// before each whole file descriptor ("FDT" or "FDE") at its own address;
// a piece whose data sectors hold only kNewDataFill is a leak (freed), any
// other an orphan (kOrphanData), which only its recording in /FOUND frees. An
// object kept with a finding that was not repaired still holds what it covers,
// so that no repair frees a sector an entry still names.
//
// Refuses: nothing; a volume it cannot read as VQ2 ends with kNotAVolume.
//
// Writes, in order, only when something was repaired:
//   1. the DAT with every sector marked in use that the repairs mark, and
//      no sector freed yet;
//   2. every changed descriptor, directory data sector and the boot sector
//      (entries cleared, chains cut, parents set, names changed, startup
//      pointer cleared, RDT data count), one sector a transfer;
//   3. the DAT with the repairs' freed sectors;
//   4. the MAT;
//   5. for the orphans agreed to, through the Volume's own operations (so
//      their write orders hold): /FOUND made in the root when it has no
//      member of that name (MakeDirectory), then for each orphan its bytes
//      recorded there (RecordFile; its descriptor's name when one heads it
//      and /FOUND has none of it, else FILE0001.REC, FILE0002.REC, ...;
//      the descriptor's size, else whole sectors) and only then its sectors
//      freed (ReleaseRun). One that cannot be recorded (no room, /FOUND a
//      file or full) stays in use and is not repaired.
// A fault at any write therefore leaves at worst sectors in use that
// nothing holds. Then the volume is read and checked once more, with no
// repairs, to confirm.
CheckReport CheckVolume(SectorDevice& device, const CheckOptions& options,
                        RepairDecider* decider);

}  // namespace vq2
