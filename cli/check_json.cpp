/*
 * Turns the report of a check into one JSON object, built as text by joining strings. CheckJson is
 * the entry: it writes the status, totals and lists, and calls FindingsJson, which calls
 * FindingJson for each finding. Small constant tables give the words for kinds, repairs,
 * severities and statuses, and the row of a kind also says which numbers of a finding have a
 * meaning. Keys are written in a fixed order and are present even when they do not apply, with
 * null as their value. Nothing here keeps state between calls.
 */
#include "check_json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "json_text.h"
#include "vq2/layout.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

// Which of a finding's numbers its kind sets (check.h says what each
// holds); the others are printed as null, so that a zero never reads as a
// sector.
enum Uses : uint16_t {
  kCount = 1 << 0,     // sector heads a run of count sectors
  kDatRun = 1 << 1,    // sector heads the DAT's six sectors
  kEntry = 1 << 2,     // holder and slot: where the entry lies
  kHolder = 1 << 3,    // holder only: the descriptor naming a continuation
  kShared = 1 << 4,    // shared, and other_path who held it first
  kFound = 1 << 5,     // found
  kExpected = 1 << 6,  // expected
  kSerials = 1 << 7,   // found_serial, expected_serial
  kOther = 1 << 8,     // other_path without shared
};

// Ties a kind to its word in the report and to the Uses bits that decide which of its numbers
// FindingJson prints.
struct KindRow {
  FindingKind kind;
  std::string_view word;
  // Sixteen bits wide because kOther is bit 8, which a byte could not hold.
  uint16_t uses;
};

// A row with 0 prints its sector alone, with null for holder, slot, found, expected and the
// serials. Bits are joined with |: wrong_parent has 4 + 32 + 64 + 128 = 228, so all of those are
// printed. A new kind needs a row here, or its word comes out empty and its numbers as null.
constexpr KindRow kKindRows[] = {
    {FindingKind::kMatPastEnd, "mat_past_end", 0},
    {FindingKind::kNoMat, "no_mat", 0},
    {FindingKind::kRdtPastEnd, "rdt_past_end", 0},
    {FindingKind::kNoRdt, "no_rdt", 0},
    {FindingKind::kDatPastEnd, "dat_past_end", 0},
    {FindingKind::kDatOverlaps, "dat_overlaps", kDatRun},
    {FindingKind::kBootSignature, "boot_signature", kFound | kExpected},
    {FindingKind::kVolumeSize, "volume_size", kFound | kExpected},
    {FindingKind::kDatSectorCount, "dat_sector_count", kFound | kExpected},
    {FindingKind::kRootDataCount, "root_data_count", kFound | kExpected},
    {FindingKind::kSystemCode, "system_code", kFound | kExpected},
    {FindingKind::kEntryPastEnd, "entry_past_end", kEntry},
    {FindingKind::kEntryNoDescriptor, "entry_no_descriptor", kEntry},
    {FindingKind::kEntryDeleted, "entry_deleted", kEntry},
    {FindingKind::kEntryWrongSelf, "entry_wrong_self", kEntry | kFound},
    {FindingKind::kRunPastEnd, "run_past_end", kEntry | kFound},
    {FindingKind::kSharedSector, "shared_sector", kEntry | kShared},
    {FindingKind::kNoDataSectors, "no_data_sectors", kEntry},
    {FindingKind::kWrongParent, "wrong_parent",
     kEntry | kFound | kExpected | kSerials},
    {FindingKind::kRunFree, "run_free", kCount | kFound | kExpected},
    {FindingKind::kChainLoop, "chain_loop", kHolder},
    {FindingKind::kChainDeadEnd, "chain_dead_end", kHolder},
    {FindingKind::kChainShared, "chain_shared", kHolder | kShared},
    {FindingKind::kDuplicateName, "duplicate_name", 0},
    {FindingKind::kUnsafeName, "unsafe_name", 0},
    {FindingKind::kStartupPastEnd, "startup_past_end", 0},
    {FindingKind::kStartupNoFile, "startup_no_file", 0},
    {FindingKind::kStartupListed, "startup_listed", kOther},
    {FindingKind::kStartupShared, "startup_shared", kShared},
    {FindingKind::kLeak, "leak", kCount},
    {FindingKind::kMatFreeCount, "mat_free_count", kFound | kExpected},
    {FindingKind::kMatFirstFree, "mat_first_free", kFound | kExpected},
    {FindingKind::kMatSignature, "mat_signature", kExpected},
    {FindingKind::kMemberCode, "member_code", kCount | kFound | kExpected},
    {FindingKind::kCountPastSize, "count_past_size",
     kEntry | kFound | kExpected | kShared},
    {FindingKind::kOrphanData, "orphan_data", kCount},
    {FindingKind::kListedTwice, "listed_twice", kEntry | kOther},
};

// kNone has no row, since RepairOf answers null before it looks for a word.
constexpr std::pair<RepairAction, std::string_view> kActionWords[] = {
    {RepairAction::kWriteBootSignature, "write_boot_signature"},
    {RepairAction::kSetVolumeSize, "set_volume_size"},
    {RepairAction::kSetDatSectorCount, "set_dat_sector_count"},
    {RepairAction::kSetRootDataCount, "set_root_data_count"},
    {RepairAction::kSetDatCode, "set_dat_code"},
    {RepairAction::kClearEntry, "clear_entry"},
    {RepairAction::kSetParent, "set_parent"},
    {RepairAction::kMarkRunUsed, "mark_run_used"},
    {RepairAction::kCutChain, "cut_chain"},
    {RepairAction::kRename, "rename"},
    {RepairAction::kClearStartup, "clear_startup"},
    {RepairAction::kFreeSectors, "free_sectors"},
    {RepairAction::kSetFreeCount, "set_free_count"},
    {RepairAction::kSetFirstFree, "set_first_free"},
    {RepairAction::kRebuildMat, "rebuild_mat"},
    {RepairAction::kTrimCount, "trim_count"},
    {RepairAction::kRecordFound, "record_found"},
};

constexpr std::pair<Severity, std::string_view> kSeverityWords[] = {
    {Severity::kFatal, "fatal"},
    {Severity::kError, "error"},
    {Severity::kNote, "note"},
};

constexpr std::pair<CheckStatus, std::string_view> kStatusWords[] = {
    {CheckStatus::kChecked, "checked"},
    {CheckStatus::kNotAVolume, "not_a_volume"},
    {CheckStatus::kReadFailed, "read_failed"},
    {CheckStatus::kWriteFailed, "write_failed"},
};

// Searches any of the pair tables above; the array's length is deduced, so rows can be added
// freely. A key without a row gives an empty view, which would print as an empty string.
template <typename Key, std::size_t N>
std::string_view WordOf(const std::pair<Key, std::string_view> (&rows)[N],
                        Key key) {
  for (const auto& [row_key, word] : rows) {
    if (row_key == key) return word;
  }
  return {};
}

// Gives null for a kind that has no row, so callers must test the result before using it.
const KindRow* RowOf(FindingKind kind) {
  const auto* row = std::find_if(
      std::begin(kKindRows), std::end(kKindRows),
      [kind](const KindRow& candidate) { return candidate.kind == kind; });
  return row == std::end(kKindRows) ? nullptr : row;
}

// The number is written without quotes, and so is null. A real 0 therefore stays apart from a
// number that the kind does not set.
std::string Number(bool set, uint32_t value) {
  return set ? std::to_string(value) : "null";
}

// A finding's path, or null for one it leaves empty.
std::string PathMember(std::string_view key, const std::string& path) {
  // Only emptiness decides here; the bits in uses are not looked at.
  return JsonNameOrNull(
      key, path.empty() ? std::nullopt : std::optional<std::string>(path));
}

// The sectors a finding names: the sector (with the run it heads), then the
// sector already held by another.
std::string SectorsOf(const Finding& f, uint16_t uses) {
  // A finding names a single sector unless its kind says that it heads a run. A leak at sector 20
  // with a count of 3 gives the run of 20 with length 3; a kind with kShared adds the run of the
  // shared sector with length 1.
  uint32_t count = 1;
  if (uses & kCount) count = f.count;
  if (uses & kDatRun) count = kDatSectors;
  std::string text = "[" + JsonRun(f.sector, count);
  if (uses & kShared) text += ", " + JsonRun(f.shared, 1);
  return text + "]";
}

// Describes the repair that the rule of the kind offers, whether or not it was made; done tells
// that. A kind without a repair gives null in place of the object.
std::string RepairOf(const Finding& f) {
  const FindingRule& rule = RuleOf(f.kind);
  if (rule.repair == RepairAction::kNone) return "null";
  // Only renaming and recording found data give an object a name. For other repairs new_name is
  // null, even if the field holds something.
  const bool named = rule.repair == RepairAction::kRename ||
                     rule.repair == RepairAction::kRecordFound;
  return "{\"action\": \"" + std::string(WordOf(kActionWords, rule.repair)) +
         "\", \"safe\": " + (rule.safe ? "true" : "false") +
         ", \"done\": " + (f.repaired ? "true" : "false") + ", " +
         PathMember("new_name",
                    named && !f.new_name.empty() ? f.new_name : std::string()) +
         "}";
}

// A kind without a row still gives a whole object, with uses taken as 0. The path and other_path
// depend on being empty, the numbers on the bits in uses.
std::string FindingJson(const Finding& f) {
  const KindRow* row = RowOf(f.kind);
  const uint16_t uses = row ? row->uses : 0;
  // An entry finding prints both holder and slot; one with kHolder prints the holder alone and
  // leaves slot null.
  const bool entry = uses & kEntry;
  const bool serials = uses & kSerials;
  // A serial is printed as quoted text, unlike the plain numbers, so the quotes are added only
  // when there is a value and null stays bare.
  auto serial = [serials](uint32_t value) {
    return serials ? "\"" + words::SerialText(value) + "\"" : "null";
  };
  return "{\"kind\": \"" + std::string(FindingKindWord(f.kind)) +
         "\", \"severity\": \"" +
         std::string(WordOf(kSeverityWords, RuleOf(f.kind).severity)) + "\", " +
         PathMember("path", f.path) +
         ", \"startup_file\": " + (f.startup_file ? "true" : "false") +
         ", \"sectors\": " + SectorsOf(f, uses) +
         ", \"holder\": " + Number(entry || (uses & kHolder), f.holder) +
         ", \"slot\": " + Number(entry, f.slot) +
         ", \"found\": " + Number(uses & kFound, f.found) +
         ", \"expected\": " + Number(uses & kExpected, f.expected) +
         ", \"found_serial\": " + serial(f.found_serial) +
         ", \"expected_serial\": " + serial(f.expected_serial) + ", " +
         PathMember("other_path", f.other_path) +
         ", \"repair\": " + RepairOf(f) + "}";
}

// The length of text tells whether a finding was written yet: it is 1 while only the bracket
// stands. So the first finding gets no comma, later ones do, and an empty list closes at once as
// [].
std::string FindingsJson(const std::vector<Finding>& findings) {
  std::string text = "[";
  for (const Finding& finding : findings) {
    text += (text.size() > 1 ? ",\n    " : "\n    ") + FindingJson(finding);
  }
  return text + (text.size() > 1 ? "\n  ]" : "]");
}

std::string CountsJson(const VolumeCounts& counts) {
  return "{\"objects\": " + std::to_string(counts.objects()) +
         ", \"directories\": " + std::to_string(counts.directories) +
         ", \"files\": " + std::to_string(counts.files) +
         ", \"used_sectors\": " + std::to_string(counts.used_sectors) +
         ", \"free_sectors\": " + std::to_string(counts.free_sectors) + "}";
}

}  // namespace

// The view points into the constant table and stays valid for the whole run; it is empty for a
// kind without a row.
std::string_view FindingKindWord(FindingKind kind) {
  const KindRow* row = RowOf(kind);
  return row ? row->word : std::string_view();
}

std::string_view RepairActionWord(RepairAction action) {
  return WordOf(kActionWords, action);
}

// A refused transfer has a code of its own and gets a fixed word; any other code is taken as an
// errno value. RunCheck uses the same words in its message.
std::string TransferWords(int32_t code) {
  return code == kTransferRefused ? "refused" : std::strerror(code);
}

// losses may be null, which prints as null; RunCheck passes it only when a rescue map was given.
std::string CheckJson(std::string_view image, const CheckReport& report,
                      const DamageReport* losses) {
  // Counts are printed only for a check that ran to its end; for any other status they are null.
  const bool checked = report.status == CheckStatus::kChecked;
  // failed_sector and failure have a meaning only after a failed read or write.
  const bool transfer = report.status == CheckStatus::kReadFailed ||
                        report.status == CheckStatus::kWriteFailed;
  // Starts as a bare null and becomes quoted text only after a failed transfer, so the code is not
  // turned into words otherwise.
  std::string failure = "null";
  if (transfer) {
    failure = JsonText(TransferWords(report.code));
  }
  // errors_after_repair is null when nothing was written, and [] when something was written and no
  // error was left. A reader can thus tell a missing second check from one that found nothing.
  return "{\n  " + std::string(kJsonSchemaMember) +
         ",\n  \"image\": " + JsonText(image) + ",\n  \"status\": \"" +
         std::string(WordOf(kStatusWords, report.status)) +
         "\",\n  \"failed_sector\": " + Number(transfer, report.failed_sector) +
         ",\n  \"failure\": " + failure +
         ",\n  \"findings\": " + FindingsJson(report.findings) +
         ",\n  \"errors\": " + std::to_string(report.errors()) +
         ",\n  \"notes\": " + std::to_string(report.notes()) +
         ",\n  \"repaired\": " + std::to_string(report.repaired()) +
         ",\n  \"written\": " + (report.written ? "true" : "false") +
         ",\n  \"errors_after_repair\": " +
         (report.written ? FindingsJson(report.errors_after_repair) : "null") +
         ",\n  \"counts\": " + (checked ? CountsJson(report.counts) : "null") +
         ",\n  \"losses\": " + (losses ? JsonDamage(*losses) : "null") +
         "\n}\n";
}

}  // namespace vq2::cli
