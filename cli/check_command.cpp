// vq2 check IMAGE [-n | -y | -p]: checks a volume and repairs it, with the
// exit status of the fsck family.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check_json.h"
#include "command_table.h"
#include "damage_words.h"
#include "messages.h"
#include "rescue_map_file.h"
#include "terminal_names.h"
#include "vq2/check.h"
#include "vq2/check_unread.h"
#include "vq2/damage_report.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/sector_device.h"
#include "vq2/templates.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

// Exit status, as fsck gives it.
constexpr int kCheckClean = 0;
// Errors were found and none is left, by the second check when something was written.
constexpr int kCheckCorrected = 1;
// Errors remain, or a rescue map shows data lost to unread sectors.
constexpr int kCheckUncorrected = 4;
// The check could not be carried through: an unusable map, an image that does not open, no volume
// in it, or a failed transfer.
constexpr int kCheckOperational = 8;
// Returned through Usage for what the parse left over, a missing IMAGE, or more than one of -n, -y
// and -p.
constexpr int kCheckUsage = 16;

struct CheckCommandOptions {
  std::string image;
  std::vector<std::string> extras;  // what the parse left: a usage error
  bool no_changes = false;          // -n
  bool yes = false;                 // -y
  bool preen = false;               // -p
  bool rename_duplicates = false;   // --rename-duplicates
  std::string bad_map;              // --bad-map: the rescue map of the image
  bool json = false;                // --json
};

std::string N(uint32_t value) { return std::to_string(value); }

// Only the low byte is shown, so 0x155 prints as 0x55. The longest text is four characters and its
// terminator, which fits the buffer.
std::string Code(uint32_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code & 0xFF);
  return text;
}

std::string Serial(uint32_t serial) { return words::SerialText(serial); }

std::string Plural(uint32_t count, const char* one, const char* many) {
  return N(count) + " " + (count == 1 ? one : many);
}

// Whom a finding is about: the object's path, or the startup file.
std::string Subject(const Finding& f) {
  return f.startup_file ? "startup file " + Shown(f.path) : Shown(f.path);
}
// An empty other_path means that no listed object holds the sector, so the volume itself is named
// as the holder.
std::string Other(const Finding& f) {
  return f.other_path.empty() ? "the volume" : Shown(f.other_path);
}
// The common start of the entry findings, such as "PATH: slot 3 of sector 40 points at sector 97";
// the caller adds what is wrong with the target.
std::string Entry(const Finding& f) {
  return Subject(f) + ": slot " + N(f.slot) + " of sector " + N(f.holder) +
         " points at sector " + N(f.sector);
}

// The words of each kind of finding, and what its repair did.
struct FindingWords {
  FindingKind kind;
  std::string (*words)(const Finding&);
  // What the repair did; "{name}" stands for the new name.
  const char* repaired;
};

// WordsOf searches this table by kind, so the order of rows is free, but every kind that a check
// can report needs one. The lambdas capture nothing, which lets them be stored as plain function
// pointers. A row whose repaired is null never gets a repair remark from FindingLine.
const std::vector<FindingWords> kFindingWords = {
    {FindingKind::kMatPastEnd,
     [](const Finding& f) -> std::string {
       return "the boot sector puts the MAT at sector " + N(f.sector) +
              ", past the volume end";
     },
     nullptr},
    {FindingKind::kNoMat,
     [](const Finding& f) -> std::string {
       return "the boot sector puts the MAT at sector " + N(f.sector) +
              ", which has no MAT signature";
     },
     nullptr},
    {FindingKind::kRdtPastEnd,
     [](const Finding& f) -> std::string {
       return "the boot sector puts the RDT at sector " + N(f.sector) +
              ", past the volume end";
     },
     nullptr},
    {FindingKind::kNoRdt,
     [](const Finding& f) -> std::string {
       return "the boot sector puts the RDT at sector " + N(f.sector) +
              ", which has no RDT signature";
     },
     nullptr},
    {FindingKind::kDatPastEnd,
     [](const Finding& f) -> std::string {
       return "the MAT puts the DAT at sector " + N(f.sector) +
              ", too near the volume end for its 6 sectors";
     },
     nullptr},
    {FindingKind::kDatOverlaps,
     [](const Finding& f) -> std::string {
       // The range includes its last sector: a DAT of 6 sectors that starts at 10 prints as 10-15.
       return "the MAT puts the DAT at sectors " + N(f.sector) + "-" +
              N(f.sector + kDatSectors - 1) +
              ", over the boot sector, the MAT or the RDT";
     },
     nullptr},
    {FindingKind::kBootSignature,
     [](const Finding& f) -> std::string {
       // found holds both signature bytes, the first in the high half. Code takes one byte at a
       // time and substr(2) drops its 0x, so 0x1234 prints as "12 34".
       return "boot sector: signature " + Code(f.found >> 8).substr(2) + " " +
              Code(f.found).substr(2) + ", not 55 AA";
     },
     "rewritten"},
    {FindingKind::kVolumeSize,
     [](const Finding& f) -> std::string {
       return "MAT: volume size " + N(f.found) + " sectors, the medium has " +
              N(f.expected);
     },
     "set"},
    {FindingKind::kDatSectorCount,
     [](const Finding& f) -> std::string {
       return "MAT: " + N(f.found) + " DAT sectors, a volume of " +
              N(kVolumeSectors) + " sectors has " + N(f.expected);
     },
     "set"},
    {FindingKind::kRootDataCount,
     [](const Finding& f) -> std::string {
       return "/: the root directory descriptor gives " + N(f.found) +
              " data sectors";
     },
     "set to 1"},
    {FindingKind::kSystemCode,
     [](const Finding& f) -> std::string {
       return "sector " + N(f.sector) + ": DAT code " + Code(f.found) +
              ", the volume's own sector has " + Code(f.expected);
     },
     "set"},
    {FindingKind::kEntryPastEnd,
     [](const Finding& f) -> std::string {
       return Entry(f) + ", past the volume end";
     },
     "cleared"},
    {FindingKind::kEntryNoDescriptor,
     [](const Finding& f) -> std::string {
       return Entry(f) + ", which holds no descriptor";
     },
     "cleared"},
    {FindingKind::kEntryDeleted,
     [](const Finding& f) -> std::string {
       return Entry(f) + ", a deleted descriptor";
     },
     "cleared"},
    {FindingKind::kEntryWrongSelf,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": the descriptor at sector " + N(f.sector) +
              " gives its own address as " + N(f.found);
     },
     "entry cleared"},
    {FindingKind::kRunPastEnd,
     [](const Finding& f) -> std::string {
       // found is here the number of data sectors, not a sector address; sector is the descriptor
       // that they follow.
       return Subject(f) + ": " + N(f.found) + " data sectors behind sector " +
              N(f.sector) + " run past the volume end";
     },
     "entry cleared"},
    {FindingKind::kSharedSector,
     [](const Finding& f) -> std::string {
       // The clash is at shared, which may be any sector of the object, so the line names that one
       // and not f.sector.
       return Subject(f) + ": sector " + N(f.shared) + " is held by " +
              Other(f) + " already";
     },
     nullptr},
    {FindingKind::kNoDataSectors,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": the directory descriptor gives no data sectors";
     },
     "entry cleared"},
    {FindingKind::kWrongParent,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": records parent sector " + N(f.found) +
              " serial " + Serial(f.found_serial) +
              ", but is listed by sector " + N(f.expected) + " serial " +
              Serial(f.expected_serial);
     },
     "set"},
    {FindingKind::kRunFree,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": " +
              Plural(f.count, "sector of its run is",
                     "sectors of its run are") +
              " free in the DAT, from sector " + N(f.sector);
     },
     "marked in use"},
    {FindingKind::kChainLoop,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": the continuation in sector " + N(f.holder) +
              " points back at sector " + N(f.sector);
     },
     "cut"},
    {FindingKind::kChainDeadEnd,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": the continuation in sector " + N(f.holder) +
              " points at sector " + N(f.sector) +
              ", which holds no continuation descriptor";
     },
     "cut"},
    {FindingKind::kChainShared,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": the continuation at sector " + N(f.sector) +
              " covers sector " + N(f.shared) + ", held by " + Other(f) +
              " already";
     },
     "cut"},
    {FindingKind::kDuplicateName,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": a second member of this name, at sector " +
              N(f.sector) + " (note)";
     },
     "renamed to {name}"},
    {FindingKind::kUnsafeName,
     [](const Finding& f) -> std::string {
       return Subject(f) +
              ": the name cannot be used as a host file name (note)";
     },
     nullptr},
    {FindingKind::kStartupPastEnd,
     [](const Finding& f) -> std::string {
       return "boot sector: the startup file is at sector " + N(f.sector) +
              ", past the volume end";
     },
     "cleared"},
    {FindingKind::kStartupNoFile,
     [](const Finding& f) -> std::string {
       return "boot sector: the startup file is at sector " + N(f.sector) +
              ", which holds no whole file descriptor";
     },
     "cleared"},
    {FindingKind::kStartupListed,
     [](const Finding& f) -> std::string {
       return "boot sector: the startup file is at sector " + N(f.sector) +
              ", the file " + Other(f) + " of a directory";
     },
     "cleared"},
    {FindingKind::kStartupShared,
     [](const Finding& f) -> std::string {
       return "boot sector: the startup file at sector " + N(f.sector) +
              " covers sector " + N(f.shared) + ", held by " + Other(f) +
              " already";
     },
     "cleared"},
    {FindingKind::kLeak,
     [](const Finding& f) -> std::string {
       // A run of one sector is named alone; sector 9 with a count of 3 prints as "sectors 9-11".
       return (f.count == 1 ? "sector " + N(f.sector)
                            : "sectors " + N(f.sector) + "-" +
                                  N(f.sector + f.count - 1)) +
              ": in use in the DAT, held by nothing";
     },
     "freed"},
    {FindingKind::kMatFreeCount,
     [](const Finding& f) -> std::string {
       return "MAT: free count " + N(f.found) + ", the DAT has " +
              N(f.expected) + " free sectors";
     },
     "set"},
    {FindingKind::kMatFirstFree,
     [](const Finding& f) -> std::string {
       return "MAT: first free sector " + N(f.found) + ", expected " +
              N(f.expected);
     },
     "set"},
    {FindingKind::kMatSignature,
     [](const Finding& f) -> std::string {
       // expected holds the sector of the DAT here, not a value that found should have had.
       return "the boot sector puts the MAT at sector " + N(f.sector) +
              ", which has no MAT signature; the DAT at sector " +
              N(f.expected) + " tells its fields";
     },
     "rebuilt"},
    {FindingKind::kMemberCode,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": " +
              Plural(f.count, "sector of its run has",
                     "sectors of its run have") +
              " a DAT code no program writes there, from sector " +
              N(f.sector) + " (" + Code(f.found) + ", expected " +
              Code(f.expected) + ")";
     },
     "set"},
    {FindingKind::kCountPastSize,
     [](const Finding& f) -> std::string {
       // found and expected are numbers of data sectors, while shared is the sector that the
       // surplus runs into. With no other_path to name, that sector is described as another
       // object's descriptor.
       return Subject(f) + ": " + N(f.found) +
              " data sectors for a size that needs " + N(f.expected) +
              " reach sector " + N(f.shared) +
              (f.other_path.empty() ? ", another object's descriptor"
                                    : ", held by " + Other(f));
     },
     "count trimmed"},
    {FindingKind::kListedTwice,
     [](const Finding& f) -> std::string {
       return Subject(f) + ": slot " + N(f.slot) + " of sector " + N(f.holder) +
              " lists it again, as " + Other(f) + " lists it already";
     },
     "entry cleared"},
    {FindingKind::kOrphanData,
     [](const Finding& f) -> std::string {
       // Prints its range as a leak does, but its repair records the sectors under a name, which
       // FindingLine takes from new_name.
       return (f.count == 1 ? "sector " + N(f.sector)
                            : "sectors " + N(f.sector) + "-" +
                                  N(f.sector + f.count - 1)) +
              ": in use in the DAT, held by nothing, holding data";
     },
     "recorded as {name}"},
};

// The result of the search is dereferenced without a test for the end, so the kind must have a row
// in kFindingWords.
const FindingWords& WordsOf(FindingKind kind) {
  auto row = std::find_if(
      kFindingWords.begin(), kFindingWords.end(),
      [kind](const FindingWords& words) { return words.kind == kind; });
  return *row;
}

// The line of a finding: its words, and what was done when it was repaired,
// or that it was left because it rests on sectors a rescue did not read.
std::string FindingLine(const Finding& finding,
                        const UnreadKeeper* keeper = nullptr) {
  // The keeper's remark comes first: a finding it keeps is shown as left even before its repaired
  // flag is looked at. Without a keeper, as when RepairAsking prints the question, only the words
  // and any repair already done are shown.
  const FindingWords& words = WordsOf(finding.kind);
  std::string line = words.words(finding);
  if (keeper && words.repaired && keeper->Keeps(finding)) {
    line += " (on unread sectors: left as it is)";
  } else if (finding.repaired && words.repaired) {
    std::string done = words.repaired;
    if (auto at = done.find("{name}"); at != std::string::npos) {
      // 6 is the length of "{name}". A duplicate renamed to B thus ends in " (renamed to B)", with
      // the name written as Shown gives it.
      done.replace(at, 6, Shown(finding.new_name));
    }
    line += " (" + done + ")";
  }
  return line;
}

// Asks on the terminal before each repair, again until the answer is yes or
// no; an end of input answers no to this and every later question.
class RepairAsking final : public RepairDecider {
 public:
  RepairAsking(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  // Returns true only for an answer that kAnswers lists as yes. Any other text, an empty line
  // included, repeats the question, so there is no default answer.
  bool Repair(const Finding& finding) override {
    // Once input has ended no question is printed at all, and the finding is left unrepaired.
    if (ended_) return false;
    out_ << FindingLine(finding) << "\n";
    for (;;) {
      out_ << "Repair? [y/n] " << std::flush;
      std::string answer;
      if (!std::getline(in_, answer)) {
        ended_ = true;
        out_ << "\n";
        return false;
      }
      // Strips spaces, and at the end a carriage return too, so "  yes \r" becomes "yes". For a
      // line of spaces the search gives npos and everything is erased; the next line then erases
      // from npos + 1, which is 0, and the answer stays empty.
      answer.erase(0, answer.find_first_not_of(' '));
      answer.erase(answer.find_last_not_of(" \r") + 1);
      for (const auto& [word, yes] : kAnswers) {
        if (answer == word) return yes;
      }
    }
  }

 private:
  // The match is exact: "Yes" is known, but "YES" is not and brings the question again.
  static constexpr std::pair<std::string_view, bool> kAnswers[] = {
      {"y", true},  {"Y", true},  {"yes", true}, {"Yes", true},
      {"n", false}, {"N", false}, {"no", false}, {"No", false}};
  // Held by reference, so both streams must outlive this object.
  std::istream& in_;
  std::ostream& out_;
  // Set at the first end of input and never reset.
  bool ended_ = false;
};

// Returns the status as well as printing, so that RunCheck can report and leave in one statement.
int Usage(Streams streams, const std::string& message) {
  streams.err << "vq2: check: " << message << "\n"
              << "Run 'vq2 check --help' for usage.\n";
  return kCheckUsage;
}

// The line that ends a check's report; losses: what unread sectors lose.
void PrintSummary(std::ostream& out, const std::string& image,
                  const CheckReport& report, uint32_t losses) {
  // Gives a line such as "IMAGE: 5 objects (2 directories, 3 files), 40 sectors used, 200 free, 1
  // finding, 0 repaired". The findings figure is report.errors(); notes and losses are added only
  // when there are some.
  const VolumeCounts& counts = report.counts;
  out << image << ": " << Plural(counts.objects(), "object", "objects") << " ("
      << Plural(counts.directories, "directory", "directories") << ", "
      << Plural(counts.files, "file", "files") << "), " << counts.used_sectors
      << " sectors used, " << counts.free_sectors << " free, "
      << Plural(report.errors(), "finding", "findings") << ", "
      << report.repaired() << " repaired";
  if (report.notes() > 0) {
    out << ", " << Plural(report.notes(), "note", "notes");
  }
  if (losses > 0) {
    out << ", " << Plural(losses, "loss", "losses") << " to unread sectors";
  }
  out << "\n";
}

// Checks the arguments, picks a decider, opens the image, runs CheckVolume, prints the report and
// turns the result into an exit status. Each early return gives a usage or operational status.
// Reports go to standard output and failures through Fail, so a script can keep them apart.
int RunCheck(const CheckCommandOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const std::vector<std::string>& extras = options.extras;
  if (!extras.empty()) return Usage(streams, "unexpected '" + extras[0] + "'");
  if (options.image.empty()) return Usage(streams, "IMAGE is required");
  // The three flags are added as 0 or 1, so -n with -y gives 2 and is refused.
  if (options.no_changes + options.yes + options.preen > 1) {
    return Usage(streams, "only one of -n, -y and -p may be given");
  }
  const std::string& image = options.image;
  bool interactive = !options.no_changes && !options.yes && !options.preen &&
                     context.input_is_terminal;
  // All three deciders live until the function returns, because decider points at one of them
  // throughout the check.
  RepairAll all;
  RepairSafe safe;
  // With --json, standard output holds the report alone.
  RepairAsking asking(streams.in, options.json ? streams.err : streams.out);
  // Stays null for -n, and without flags when input is no terminal. A null decider means that
  // nothing is repaired, and it also makes the image open for reading only.
  RepairDecider* decider = nullptr;
  if (options.yes) {
    decider = &all;
  } else if (options.preen) {
    decider = &safe;
  } else if (interactive) {
    decider = &asking;
  }
  // Opened, and locked, for the whole check as every command opens its
  // image: shared for a report, to itself for repairs, which are refused
  // here, before anything is found, when the image cannot be written.
  // A map that is no map is told before the image is opened.
  std::optional<SectorSet> unread;
  // Without --bad-map, unread stays empty and the steps for rescued images below are skipped.
  if (!options.bad_map.empty()) {
    unread = ReadUnreadSectors(streams, options.bad_map);
    if (!unread) return kCheckOperational;
  }
  host::ImageAccess access =
      decider ? host::ImageAccess::kWrite : host::ImageAccess::kRead;
  host::OpenImage device;
  if (host::OpenResult opened = device.Open(image, access); !opened.ok()) {
    Fail(streams, image, DescribeOpenProblem(image, opened, access));
    return kCheckOperational;
  }
  // The context may put a device of its own in front of the image. It is declared after device and
  // so destroyed before it.
  std::unique_ptr<SectorDevice> hooked =
      context.image_device ? context.image_device(device) : nullptr;
  SectorDevice& checked = hooked ? *hooked : device;
  // On a rescued image: what its unread sectors lose, and a decider that
  // repairs nothing resting on them.
  std::vector<std::string> losses;
  std::optional<UnreadKeeper> keeper;
  std::optional<DamageReport> damage;
  if (unread) {
    // Worked out before CheckVolume runs, so the losses describe the image as it was before any
    // repair.
    damage = ReportDamage(checked, *unread);
    losses = DamageLines(*damage);
    keeper.emplace(decider, *unread, *damage);
  }
  const UnreadKeeper* kept = keeper ? &*keeper : nullptr;
  CheckOptions check_options{.rename_duplicates = options.rename_duplicates,
                             .services = context.services};
  // The keeper stands in front of the decider only when there is one. Passing it without a decider
  // would turn a plain report into a run that has something to ask about repairs.
  CheckReport report = CheckVolume(checked, check_options,
                                   keeper && decider ? &*keeper : decider);

  if (options.json) {
    // Printed before the status is looked at, so that with --json even a failed check leaves a
    // whole object on standard output. The failure is still told through Fail.
    streams.out << CheckJson(image, report, damage ? &*damage : nullptr);
  } else {
    for (const std::string& line : losses) streams.out << line << "\n";
  }
  // Takes the last finding as the reason, so a report with this status must hold at least one. The
  // findings are not listed in this case.
  if (report.status == CheckStatus::kNotAVolume) {
    Fail(streams, image,
         "not a VQ2 volume: " + FindingLine(report.findings.back()));
    return kCheckOperational;
  }
  if (!options.json) {
    // Comes before the test for a failed transfer, so what was found up to the failure is still
    // shown.
    for (const Finding& finding : report.findings) {
      streams.out << FindingLine(finding, kept) << "\n";
    }
  }
  // Only a failed read or write is left at this point, which is why everything but kReadFailed is
  // called writing.
  if (report.status != CheckStatus::kChecked) {
    Fail(streams, image,
         std::string(report.status == CheckStatus::kReadFailed ? "reading"
                                                               : "writing") +
             " sector " + N(report.failed_sector) +
             " failed: " + TransferWords(report.code));
    return kCheckOperational;
  }
  if (!options.json) {
    PrintSummary(streams.out, image, report,
                 static_cast<uint32_t>(losses.size()));
  }

  uint32_t left = report.errors() - report.repaired();
  if (report.written && report.errors_after_repair.size() > left) {
    Fail(streams, image,
         "the check after the repairs still finds " +
             Plural(static_cast<uint32_t>(report.errors_after_repair.size()),
                    "error", "errors") +
             "; run vq2 check again");
  }
  // Counts only errors that have a repair and that the keeper would not hold back, so the hint
  // below is not given when a repair run could do nothing.
  bool repairable = std::any_of(
      report.findings.begin(), report.findings.end(), [kept](const Finding& f) {
        return IsError(f) && HasRepair(f) && !(kept && kept->Keeps(f));
      });
  // Without -n, a null decider means that there was nobody to ask. The message explains this and
  // does not change the exit status.
  if (!decider && !options.no_changes && repairable) {
    Fail(streams, image,
         "nothing repaired: standard input is not a terminal to ask on; use "
         "-p to repair what is safe, -y to repair everything");
  }
  // Data lost to unread sectors is an error no repair corrects.
  if (!losses.empty()) return kCheckUncorrected;
  // Notes do not count against a volume: one with only notes, and nothing repaired, is clean.
  if (report.errors() == 0 && report.repaired() == 0) return kCheckClean;
  // After writing, the second check decides, not the number of repairs. Otherwise 3 errors with 0
  // repaired are not settled, and the status is 4.
  bool settled = report.written ? report.errors_after_repair.empty()
                                : report.repaired() == report.errors();
  return settled ? kCheckCorrected : kCheckUncorrected;
}

}  // namespace

void AddCheckOptions(CLI::App& command, Chosen& chosen) {
  // Shared by the parser's references, the callback that collects the extras and the chosen run,
  // so it must live beyond this function.
  auto options = std::make_shared<CheckCommandOptions>();
  command.footer(
      "With none of -n, -y and -p, check asks before each repair when its "
      "standard input is a terminal, and otherwise repairs nothing.\n"
      "Exit status: 0 clean, 1 errors corrected, 4 errors left uncorrected, "
      "8 operational error, 16 usage error.");
  // Usage errors of check are found after parsing, so that they end with
  // check's own status.
  command.allow_extras();
  // Not marked as required, because the parser would then end with its own status; RunCheck finds
  // an empty image itself.
  command.add_option("IMAGE", options->image, "image file to check");
  // The parser does not exclude -n, -y and -p from one another; RunCheck counts them, so that the
  // error ends with check's status.
  command.add_flag("-n", options->no_changes,
                   "report only; open the image read-only");
  command.add_flag("-y", options->yes, "repair every finding");
  command.add_flag("-p", options->preen,
                   "repair only what is safe without a question");
  command.add_flag("--rename-duplicates", options->rename_duplicates,
                   "offer to rename later members of a name already met "
                   "(a notice otherwise left as it is)");
  command
      .add_option("--bad-map", options->bad_map,
                  "the image is a rescue's: name the members that lose "
                  "data to the sectors this rescue map (ddrescue mapfile) "
                  "has not read, and repair nothing that rests on them")
      ->type_name("MAP");
  command.add_flag("--json", options->json,
                   "print the report as one JSON object instead (questions, "
                   "if asked, go to standard error)");
  // Taken before the callback that binds the run, which reads them.
  command.parse_complete_callback(
      [options, &command] { options->extras = command.remaining(); });
  // RunCheck is only bound here; it runs later with the filled options.
  Choose(command, chosen, options, RunCheck);
}

}  // namespace vq2::cli
