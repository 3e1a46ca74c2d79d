/*
 * Builds a session over scripted dialogs, runs registered commands on it and lets a test look at
 * what one stretch of work did. Load and Save queue the answers a command will ask for and then
 * run it by name, so those commands must be registered first. Mark sets the starting point for
 * Shown, Boxes and WritesPassed; Save and MakeSubDirectory call it at their end, which keeps their
 * own work out of later checks. Only the in-memory constructor mounts a volume itself.
 */
#include "session_bench.h"

#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/templates.h"

namespace vq2::test {
namespace {

// Host file dates are shown in local time.
void UseUtc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace

std::function<bool(const Transfer&)> Fails(Transfer::Kind kind,
                                           uint32_t first) {
  // Captured by value, so the predicate can outlive this call. It compares starting sectors only:
  // Fails(Transfer::kWrite, 8) does not pick a two-sector write that starts at 7.
  return [kind, first](const Transfer& t) {
    return t.kind == kind && t.first == first;
  };
}

bool AnyWrite(const std::vector<Transfer>& transfers) {
  for (const Transfer& transfer : transfers) {
    if (transfer.kind == Transfer::kWrite) return true;
  }
  return false;
}

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Values run from 1 to 251, so no byte looks like zero fill. With seed 1, byte 0 is 1 % 251 +
    // 1 = 2 and byte 512 is 67080 % 251 + 1 = 64, so neighbouring sectors differ.
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + seed) % 251 + 1);
  }
  return bytes;
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

SessionBench::SessionBench(Families families, const Profile& profile)
    : profile_(profile),
      random(kLoadThenBuildRandom),
      session(profile, dialogs, Services{clock, random}) {
  // TZ belongs to the whole process, so it stays UTC after this bench is gone.
  UseUtc();
  session.set_working_folder(folder.path());
  for (Registration add : families) add(registry);
}

SessionBench::SessionBench(InMemory image, Families families)
    : profile_(image.profile),
      random(std::move(image.random)),
      medium(std::move(image.image)),
      session(profile_, dialogs, Services{clock, random}, device) {
  UseUtc();
  for (Registration add : families) add(registry);
  std::filesystem::create_directory(out_folder());
  session.set_working_folder(out_folder());
  session.set_image_path(folder.path() / "disk.img");
  if (!profile_.mount_reads_boot_sector) {
    EXPECT_TRUE(session.volume().ReadBootSector().ok());
  }
  // fail_on is still empty here, so no picked failure can hit the mount; a test sets it
  // afterwards.
  EXPECT_TRUE(session.volume().Mount().ok());
  Mark();
}

SessionBench::SessionBench(const Profile& profile, SectorDevice& sectors)
    : profile_(profile),
      random(kLoadThenBuildRandom),
      session(profile, dialogs, Services{clock, random}, sectors) {
  UseUtc();
}

void SessionBench::Run(std::string_view name) {
  EXPECT_TRUE(registry.Run(name, session))
      << "no command is registered under " << name;
}

std::filesystem::path SessionBench::HostFile(
    const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::path path = folder / name;
  WriteFileBytes(path, bytes);
  // Has to follow the write, which would otherwise replace this date with the present time.
  SetModified(path, {2026, 12, 20, 18, 30, 5});
  return path;
}

std::filesystem::path SessionBench::Load(const std::string& name,
                                         const std::vector<uint8_t>& bytes) {
  std::filesystem::path path = HostFile(name, bytes);
  // Queued before the run, since the command asks for the file while it is running.
  dialogs.ChooseFile(path.string());
  Run("WinOpenFile");
  return path;
}

std::filesystem::path SessionBench::LoadHostFile(
    const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::path path = folder / name;
  WriteFileBytes(path, bytes);
  // The date is fixed text; the file on disk keeps the time it was really written.
  session.loaded_host_file() = {path, static_cast<uint32_t>(bytes.size()),
                                "21/12/2026 03:00:00"};
  return path;
}

uint32_t SessionBench::Save(const std::string& name,
                            const std::vector<uint8_t>& bytes) {
  // Predicts the address before the command runs, while the run that the file should take is still
  // free.
  const uint32_t first = session.volume().FindFreeRun(
      GetMatFirstFreeSector(session.volume().mat()),
      SectorsForFile(bytes.size()));
  const uint32_t free = session.volume().state().free_sector_count;
  Load("host-" + name, bytes);
  dialogs.Type(name);
  Run("fsSaveFile");
  Mark();
  // A lower free count is the sign that the save took sectors; otherwise the prediction is dropped
  // for 0.
  return session.volume().state().free_sector_count < free ? first : 0;
}

uint32_t SessionBench::MakeSubDirectory(const std::string& name) {
  Result<uint32_t> made =
      MakeDirectory(session.volume(), {kRootAddress, kRootSerial}, name);
  // EXPECT_TRUE does not stop here, so made.value is returned even after a failure.
  EXPECT_TRUE(made.ok());
  Mark();
  return made.value;
}

void SessionBench::Mark() {
  // The dialog records are kept whole and only their lengths noted, whereas the device's list is
  // emptied.
  shown_from_ = dialogs.transcript().size();
  boxes_from_ = dialogs.boxes().size();
  device.passed.clear();
}

std::vector<std::string> SessionBench::Shown() const {
  return {dialogs.transcript().begin() + static_cast<long>(shown_from_),
          dialogs.transcript().end()};
}

std::vector<ScriptedDialogs::Box> SessionBench::Boxes() const {
  return {dialogs.boxes().begin() + static_cast<long>(boxes_from_),
          dialogs.boxes().end()};
}

std::vector<uint32_t> SessionBench::WritesPassed() const {
  std::vector<uint32_t> sectors;
  for (const Transfer& transfer : device.passed) {
    // A write of several sectors adds one entry, its first sector.
    if (transfer.kind == Transfer::kWrite) sectors.push_back(transfer.first);
  }
  return sectors;
}

std::unique_ptr<Volume> SessionBench::Remount() {
  // Mounts medium directly, not device, so fail_on does not apply and the passed transfers stay as
  // they were.
  auto volume = std::make_unique<Volume>(medium, profile_, fixed_.services());
  EXPECT_TRUE(volume->ReadBootSector().ok());
  EXPECT_TRUE(volume->Mount().ok());
  return volume;
}

}  // namespace vq2::test
