// What the desktop command tests run against: one program session over
// scripted dialogs and the fixed clock (21/12/2026 03:14:27), a fixed random
// source, a temporary folder and a registry holding the command families a
// test names; and the small helpers and box texts those tests share.
//
// A session gets its sectors in one of three ways:
//  - from its own image file, which the commands load (KIVO's image
//    commands);
//  - from an image held in memory behind a device that fails the transfers
//    fail_on picks, mounted before the test starts (InMemory);
//  - from a device the caller owns (disk_kivo's stand-in drives).
// Local time is UTC, so host file dates are known.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scripted_dialogs.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/layout.h"
#include "vq2/sector_device.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"
#include "vq2/volume.h"

namespace vq2::test {

// --- Box and label texts several command tests expect -----------------------

inline constexpr char kNoImage[] =
    "There is not a loaded CORVANE FS Image file !";
inline constexpr char kNoHostFile[] = "There is not a loaded Windows file !";
inline constexpr char kRecordedTitle[] =
    " Save Open/Windows File as Corvane FS File";
inline constexpr char kFileNamePrompt[] = "FS File Name :";
inline constexpr char kInvalidChars[] =
    "Invalid file name chars ('/','?','*',':','\\') !...";
inline constexpr char kFdtTitle[] = " Reading File Descriptor Table";
inline constexpr char kFdtError[] = "File Descriptor Table Reading Error !";
inline constexpr char kWritingFdt[] = "\r\nWriting FDT Sector...";
inline constexpr char kWritingData[] = "\r\nWriting File Data...";
inline constexpr char kOk[] = " OK.";
inline constexpr char kNewFsTitle[] = " New Corvane File System";

// --- Bytes of a new volume --------------------------------------------------

inline constexpr std::size_t kDatOffset = 1024;  // the DAT's first byte
inline constexpr uint8_t kFreeCode = 0x90;
// The fixed clock's 21/12/2026 03:14:27 as it lies on disk.
inline constexpr uint8_t kStamp[8] = {0x20, 0x26, 0x12, 0x21,
                                      0x03, 0x14, 0x27, 0x00};
// The root of a new volume built with the fixed services.
inline constexpr uint32_t kRootAddress = 8;
inline constexpr uint32_t kRootSerial = 0x44332211;

// --- Small helpers ----------------------------------------------------------

// Picks the transfers of kind that start at sector first.
std::function<bool(const Transfer&)> Fails(Transfer::Kind kind, uint32_t first);

// Whether any of transfers is a write.
bool AnyWrite(const std::vector<Transfer>& transfers);

// Host bytes that differ from sector to sector.
std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed = 1);

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);

// Names a parameterised case after the name field of its parameter.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& case_info) const {
    return case_info.param.name;
  }
};

// --- The bench --------------------------------------------------------------

// The random bytes a session's load step draws (11 22 33 44), then those a
// volume built afterwards gets (A1 B2 C3 D4).
inline const std::vector<uint8_t> kLoadThenBuildRandom = {
    0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0xC3, 0xD4};

// An image held in memory for a bench: the profile the session runs, the
// image's bytes and the random source's bytes.
struct InMemory {
  const Profile& profile = kKivoProfile;
  std::vector<uint8_t> image = NewVolumeBytes("", "Data Disk");
  std::vector<uint8_t> random = {0x11, 0x22, 0x33, 0x44};
};

class SessionBench {
 public:
  using Registration = void (*)(ui::CommandRegistry&);
  using Families = std::initializer_list<Registration>;

  // A session that keeps its image in a file the commands load, with the
  // folder as its working folder and kLoadThenBuildRandom as its random
  // bytes.
  explicit SessionBench(Families families = {},
                        const Profile& profile = kKivoProfile);

  // A session over medium, which holds the image's bytes, behind device.
  // The working folder is out_folder(), made empty; the image path is the
  // folder's "disk.img" (the sectors still come from medium; the path only
  // makes KIVO's image test see a loaded image). The volume is mounted
  // (after reading the boot sector when the profile's mount does not) and
  // Mark() called.
  SessionBench(InMemory image, Families families);

  // A session over sectors, a device that must outlive the bench, with
  // kLoadThenBuildRandom as its random bytes; registers nothing.
  SessionBench(const Profile& profile, SectorDevice& sectors);

  SessionBench(const SessionBench&) = delete;
  SessionBench& operator=(const SessionBench&) = delete;

  // Runs the command registered under name; fails the test when there is
  // none.
  void Run(std::string_view name);

  // The folder's path of name.
  std::filesystem::path Path(const std::string& name) const {
    return folder / name;
  }
  // Where OpenFile puts its copies over an image in memory.
  std::filesystem::path out_folder() const { return folder / "out"; }

  // Writes bytes to the folder's file name, dated 20/12/2026 18:30:05 UTC.
  std::filesystem::path HostFile(const std::string& name,
                                 const std::vector<uint8_t>& bytes);
  // Loads a host file holding bytes through "Open Windows File".
  std::filesystem::path Load(const std::string& name,
                             const std::vector<uint8_t>& bytes);
  // A host file holding bytes, loaded as "Open Windows File" leaves it
  // (dated 21/12/2026 03:00:00), without running the command.
  std::filesystem::path LoadHostFile(const std::string& name,
                                     const std::vector<uint8_t>& bytes);
  // Records bytes as name in the current directory through "Open Windows
  // File" and "Save as FS File"; returns the new FDT's address, 0 when the
  // save did not end in its notice. Needs the file commands registered.
  uint32_t Save(const std::string& name, const std::vector<uint8_t>& bytes);
  // Makes a sub-directory of the root through the core.
  uint32_t MakeSubDirectory(const std::string& name);

  // Starts a new stretch of what was shown and transferred.
  void Mark();
  // The transcript and boxes since the last Mark.
  std::vector<std::string> Shown() const;
  std::vector<ScriptedDialogs::Box> Boxes() const;
  // Whether the device let a write through since the last Mark.
  bool Wrote() const { return AnyWrite(device.passed); }
  // The first sectors of the writes the device let through since the last
  // Mark.
  std::vector<uint32_t> WritesPassed() const;

  // A fresh mount of the medium, as the next program run sees it.
  std::unique_ptr<Volume> Remount();

  // The medium's bytes.
  std::span<uint8_t, kSectorSize> sector(uint32_t n) {
    return medium.sector(n);
  }
  uint8_t dat(uint32_t n) const { return medium.bytes[kDatOffset + n]; }
  uint32_t startup_field() { return ReadU32(sector(0), 20); }
  uint32_t free_count() { return ReadU32(sector(1), 20); }
  uint32_t first_free() { return ReadU32(sector(1), 24); }
  uint32_t slot(uint32_t data_sector, std::size_t index) {
    return ReadSlot(sector(data_sector), index);
  }

 private:
  Profile profile_;
  FixedServices fixed_;
  std::size_t shown_from_ = 0;
  std::size_t boxes_from_ = 0;

 public:
  TempDir folder;
  FixedClock clock;
  FixedRandom random;
  ScriptedDialogs dialogs{&clock};
  // The image in memory; unused by the other two kinds of session.
  MemoryDevice medium;
  std::function<bool(const Transfer&)> fail_on;
  FailingDevice device{
      medium, [this](const Transfer& t) { return fail_on && fail_on(t); }};
  ui::Session session;
  ui::CommandRegistry registry;
};

}  // namespace vq2::test
