/*
 * Scans one image into an ImageReport and renders that report as a JSON line or as text. ScanImage
 * goes through open, mount, check and, if asked, digests, in that order; a stage that fails before
 * the digests ends the scan with a state, a reason and an exit status, leaving the volume's fields
 * at their defaults. The renderers read only the report: the JSON one tells a volume by its state,
 * the text one by an empty reason, so a volume's report must keep its reason empty.
 */
#include "image_scan.h"

#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "json_text.h"
#include "messages.h"
#include "sha256.h"
#include "terminal_names.h"
#include "volume_paths.h"
#include "vq2/check.h"
#include "vq2/descriptors.h"
#include "vq2/files.h"
#include "vq2/host/image_device.h"
#include "vq2/text.h"
#include "vq2/volume.h"
#include "vq2/words/field_text.h"
#include "vq2/words/volume_text.h"

namespace vq2::cli {
namespace {

// The exit statuses of vq2 check -n that a scan reports.
constexpr int kCheckClean = 0;
constexpr int kCheckUncorrected = 4;
constexpr int kCheckOperational = 8;

// Both tables are indexed by the value of ImageState, so their order must follow the enum's:
// kNotVq2 is 2 and picks "not_vq2" here, "not VQ2" below. StateWord returns data() as a C string,
// which needs each entry to view a whole literal.
constexpr std::string_view kStateWords[] = {"clean", "damaged", "not_vq2",
                                            "unreadable"};
constexpr std::string_view kStateTexts[] = {"clean", "damaged", "not VQ2",
                                            "unreadable"};

// Takes the report by value and hands it back, so what the caller has already filled in, such as
// the path, is kept.
ImageReport Unreadable(ImageReport report, std::string reason) {
  report.state = ImageState::kUnreadable;
  report.reason = std::move(reason);
  report.check_exit = kCheckOperational;
  return report;
}

// Adds every file below the directory at address (known as path) to files,
// depth first in slot order; listed holds the directories walked already,
// so that a damaged volume listing one twice, or one it is in, ends.
void DigestBelow(Volume& volume, uint32_t address, const std::string& path,
                 std::set<uint32_t>& listed, std::vector<ScannedFile>& files) {
  // The address goes in before the members are walked, so a directory that lists itself or a
  // parent stops here. A repeated visit adds no row, not even an error.
  if (!listed.insert(address).second) return;
  Result<std::vector<ListRow>> rows = ListDirectory(volume, address);
  if (!rows.ok()) {
    // The failure becomes a row of its own with listed left false. Only this level returns, so the
    // caller goes on with the next sibling.
    ScannedFile unlisted;
    unlisted.path = path;
    unlisted.error = DescribeOutcome(rows.outcome);
    files.push_back(std::move(unlisted));
    return;
  }
  for (const ListRow& row : rows.value) {
    std::string member = JoinPath(path, TrimBlanks(row.name));
    if (row.kind == MemberKind::kDirectory) {
      DigestBelow(volume, row.address, member, listed, files);
      continue;
    }
    if (row.kind != MemberKind::kFile) continue;
    ScannedFile file;
    file.path = member;
    file.listed = true;
    file.size = row.file_size;
    file.created = row.created;
    file.modified = row.modified;
    // "-" stands for the copy's name: a name the host could not take is
    // still digested.
    Result<FileCopy> copy = ReadFileForCopy(volume, row.address, "-");
    // A failed copy keeps its row, with the size and dates from the listing. An empty file still
    // gets a digest, so an empty sha256 means failure and not zero bytes.
    if (copy.ok()) {
      file.sha256 = Sha256Hex(copy.value.bytes);
    } else {
      file.error = DescribeOutcome(copy.outcome);
    }
    files.push_back(std::move(file));
  }
}

std::string TransferWords(int32_t code) {
  // kTransferRefused is tested first because strerror explains only the host's error numbers.
  return code == kTransferRefused ? "refused" : std::strerror(code);
}

std::string StampText(const DateTimeStamp& stamp) {
  return words::StampIsoText(stamp).value_or("none");
}

// The singular is for exactly 1: "1 error", but "0 errors" and "2 errors".
std::string Count(uint32_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

const char* StateWord(ImageState state) {
  return kStateWords[static_cast<int>(state)].data();
}

ImageReport ScanImage(const std::filesystem::path& path,
                      const Services& services, bool hash) {
  ImageReport report;
  report.path = path.string();
  // Declared before the volume that works on it, so it is destroyed after it.
  host::OpenImage device;
  host::OpenResult opened = device.Open(path, host::ImageAccess::kRead);
  if (!opened.ok()) {
    return Unreadable(
        std::move(report),
        DescribeOpenProblem(path, opened, host::ImageAccess::kRead));
  }
  Volume volume(device, kKivoProfile, services);
  const Outcome mounted = volume.Mount();
  // Asked before the plain test of mounted: a failed mount can also mean that the image holds no
  // volume, and testing ok() first would report such an image as unreadable.
  if (std::optional<std::string> why =
          words::NotAVolumeReason(volume, mounted)) {
    report.state = ImageState::kNotVq2;
    report.reason = *why;
    report.check_exit = kCheckOperational;
    return report;
  }
  if (!mounted.ok()) {
    return Unreadable(std::move(report), DescribeOutcome(mounted));
  }
  // The check works on the device, not on the mounted volume, and may reject as no volume what
  // Mount accepted; kNotVq2 therefore has two sources.
  CheckReport check =
      CheckVolume(device, CheckOptions{.services = services}, nullptr);
  if (check.status == CheckStatus::kNotAVolume) {
    report.state = ImageState::kNotVq2;
    report.reason =
        "not a VQ2 volume: the check finds its fixed structures unusable "
        "(vq2 check -n says which)";
    report.check_exit = kCheckOperational;
    return report;
  }
  if (check.status != CheckStatus::kChecked) {
    return Unreadable(std::move(report),
                      "reading sector " + std::to_string(check.failed_sector) +
                          " failed: " + TransferWords(check.code));
  }
  const VolumeState& state = volume.state();
  const DdtRecord root = DecodeDirectoryDescriptor(volume.rdt());
  report.label = std::string(TrimBlanks(state.volume_name));
  report.serial = state.volume_serial;
  report.created = root.created;
  report.modified = root.modified;
  // The root is among the objects counted, so 12 objects give 11 members.
  report.members = check.counts.objects() - 1;
  report.errors = check.errors();
  report.notes = check.notes();
  // Notes alone do not make a volume damaged: 0 errors and 3 notes give kClean and exit 0, while a
  // single error gives kDamaged and exit 4.
  report.state = report.errors == 0 ? ImageState::kClean : ImageState::kDamaged;
  report.check_exit = report.errors == 0 ? kCheckClean : kCheckUncorrected;
  // Damaged volumes are digested too, which is why the walk has to withstand directory loops.
  if (hash) {
    std::set<uint32_t> listed;
    DigestBelow(volume, state.rdt_address, "/", listed, report.files);
    report.hashed = true;
  }
  return report;
}

std::string ImageJsonLine(const ImageReport& report) {
  const bool volume = report.state == ImageState::kClean ||
                      report.state == ImageState::kDamaged;
  std::string line = "{" + std::string(kJsonSchemaMember) +
                     ", \"path\": " + JsonText(report.path) +
                     ", \"vq2\": " + (volume ? "true" : "false") +
                     ", \"state\": \"" + StateWord(report.state) +
                     "\", \"reason\": " +
                     (report.reason.empty() ? "null" : JsonText(report.reason));
  if (volume) {
    line += ", " + JsonNameMember("label", report.label) + ", \"serial\": \"" +
            words::SerialText(report.serial) +
            "\", \"created\": " + JsonStamp(report.created) +
            ", \"modified\": " + JsonStamp(report.modified) +
            ", \"members\": " + std::to_string(report.members);
  } else {
    line +=
        ", \"label\": null, \"serial\": null, \"created\": null, "
        "\"modified\": null, \"members\": null";
  }
  line += ", \"check\": {\"exit\": " + std::to_string(report.check_exit) +
          ", \"errors\": " + std::to_string(report.errors) +
          ", \"notes\": " + std::to_string(report.notes) + "}, \"files\": ";
  // Null says that no digests were asked for or that the scan ended before them; a hashed volume
  // without files gives an empty array instead.
  if (!report.hashed) return line + "null}\n";
  line += "[";
  const char* separator = "";
  for (const ScannedFile& file : report.files) {
    line += separator;
    separator = ", ";
    line += "{" + JsonNameMember("path", file.path);
    // Decided by listed and not by the digest: a file whose bytes could not be read still shows
    // its size and dates.
    if (file.listed) {
      line += ", \"size\": " + std::to_string(file.size) +
              ", \"created\": " + JsonStamp(file.created) +
              ", \"modified\": " + JsonStamp(file.modified);
    } else {
      line += ", \"size\": null, \"created\": null, \"modified\": null";
    }
    line +=
        ", \"sha256\": " +
        (file.sha256.empty() ? "null" : "\"" + file.sha256 + "\"") +
        ", \"error\": " + (file.error.empty() ? "null" : JsonText(file.error)) +
        "}";
  }
  return line + "]}\n";
}

std::string ImageTextLines(const ImageReport& report) {
  std::string text = HostQuoted(report.path) + ": " +
                     std::string(kStateTexts[static_cast<int>(report.state)]);
  // Images without a usable volume end here; they have no file rows to lose, since ScanImage
  // returns before the walk for them.
  if (!report.reason.empty()) return text + ": " + report.reason + "\n";
  text += ", label " + Quoted(report.label) + ", serial " +
          words::SerialText(report.serial) + ", created " +
          StampText(report.created) + ", modified " +
          StampText(report.modified) + ", " +
          Count(report.members, "member", "members") + ", check " +
          Count(report.errors, "error", "errors") + ", " +
          Count(report.notes, "note", "notes") + " (exit " +
          std::to_string(report.check_exit) + ")\n";
  for (const ScannedFile& file : report.files) {
    // Takes in both unreadable files and directories that could not be listed, as neither has a
    // digest.
    if (file.sha256.empty()) {
      text += "  " + Shown(file.path) + ": " + file.error + "\n";
    } else {
      text += "  " + file.sha256 + "  " + std::to_string(file.size) + "  " +
              StampText(file.modified) + "  " + Shown(file.path) + "\n";
    }
  }
  return text;
}

}  // namespace vq2::cli
