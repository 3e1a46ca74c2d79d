// What the file command tests share: one program session over a volume made
// by the core, held in memory behind a device that fails the transfers a
// test picks, the file commands registered, host files in one folder and
// copies going to another, and a fresh mount of the medium for the
// assertions.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripted_dialogs.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/ui/file_commands.h"
#include "vq2/volume.h"

namespace vq2::test {

inline constexpr std::size_t kDatOffset = 1024;  // the DAT's first byte
inline constexpr uint8_t kFreeCode = 0x90;
// The fixed clock's 21/12/2026 03:14:27 as it lies on disk.
inline constexpr uint8_t kStamp[8] = {0x20, 0x26, 0x12, 0x21,
                                      0x03, 0x14, 0x27, 0x00};
// The root of a new volume built with the fixed services.
inline constexpr uint32_t kRootAddress = 8;
inline constexpr uint32_t kRootSerial = 0x44332211;

inline std::function<bool(const Transfer&)> Fails(Transfer::Kind kind,
                                                  uint32_t first) {
  return [kind, first](const Transfer& t) {
    return t.kind == kind && t.first == first;
  };
}

// Names a parameterised case after the name field of its parameter.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& case_info) const {
    return case_info.param.name;
  }
};

// Host bytes that differ from sector to sector.
inline std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + seed) % 251 + 1);
  }
  return bytes;
}

class FileCommandBench {
 public:
  explicit FileCommandBench(
      const Profile& profile = kKivoProfile,
      std::vector<uint8_t> image = NewVolumeBytes("", "Data Disk"))
      : profile_(profile),
        medium(std::move(image)),
        device(medium,
               [this](const Transfer& t) { return fail_on && fail_on(t); }),
        session(profile, dialogs, Services{clock, random}, device) {
    // Host file dates are shown in local time.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ui::RegisterFileCommands(registry);
    std::filesystem::create_directory(out_folder());
    session.set_working_folder(out_folder());
    // The sectors come from medium; the path only makes KIVO's image test
    // see a loaded image.
    session.set_image_path(host.path() / "disk.img");
    if (!profile.mount_reads_boot_sector) {
      EXPECT_TRUE(session.volume().ReadBootSector().ok());
    }
    EXPECT_TRUE(session.volume().Mount().ok());
    Mark();
  }

  void Run(std::string_view name) {
    EXPECT_TRUE(registry.Run(name, session)) << name;
  }

  // Where OpenFile puts its copies.
  std::filesystem::path out_folder() const { return host.path() / "out"; }

  std::filesystem::path HostFile(const std::string& name,
                                 const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = host.path() / name;
    WriteFileBytes(path, bytes);
    SetModified(path, {2026, 12, 20, 18, 30, 5});
    return path;
  }

  // Loads a host file holding bytes through "Open Windows File".
  std::filesystem::path Load(const std::string& name,
                             const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = HostFile(name, bytes);
    dialogs.ChooseFile(path.string());
    Run("WinOpenFile");
    return path;
  }

  // Records bytes as name in the current directory through "Open Windows
  // File" and "Save as FS File"; returns the new FDT's address, 0 when the
  // save did not end in its notice.
  uint32_t Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    const uint32_t first = session.volume().FindFreeRun(
        GetMatFirstFreeSector(session.volume().mat()),
        SectorsForFile(bytes.size()));
    const uint32_t free = session.volume().state().free_sector_count;
    Load("host-" + name, bytes);
    dialogs.Type(name);
    Run("fsSaveFile");
    Mark();
    return session.volume().state().free_sector_count < free ? first : 0;
  }

  // Makes a sub-directory of the root through the core.
  uint32_t MakeSubDirectory(const std::string& name) {
    Result<uint32_t> made =
        MakeDirectory(session.volume(), {kRootAddress, kRootSerial}, name);
    EXPECT_TRUE(made.ok());
    Mark();
    return made.value;
  }

  // Starts a new stretch of what was shown and transferred.
  void Mark() {
    shown_from_ = dialogs.transcript().size();
    device.passed.clear();
  }
  // The transcript since the last Mark.
  std::vector<std::string> Shown() const {
    return {dialogs.transcript().begin() + static_cast<long>(shown_from_),
            dialogs.transcript().end()};
  }
  bool Wrote() const {
    for (const Transfer& transfer : device.passed) {
      if (transfer.kind == Transfer::kWrite) return true;
    }
    return false;
  }

  // A fresh mount of the medium, as the next program run sees it.
  std::unique_ptr<Volume> Remount() {
    auto volume = std::make_unique<Volume>(medium, profile_, fixed_.services());
    EXPECT_TRUE(volume->ReadBootSector().ok());
    EXPECT_TRUE(volume->Mount().ok());
    return volume;
  }

  std::span<uint8_t, kSectorSize> sector(uint32_t n) {
    return medium.sector(n);
  }
  uint8_t dat(uint32_t n) const { return medium.bytes[kDatOffset + n]; }
  uint32_t free_count() { return ReadU32(sector(1), 20); }
  uint32_t first_free() { return ReadU32(sector(1), 24); }
  uint32_t slot(uint32_t data_sector, std::size_t index) {
    return ReadSlot(sector(data_sector), index);
  }
  // The names in a folder.
  static std::vector<std::string> FolderNames(
      const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  Profile profile_;
  FixedServices fixed_;
  std::size_t shown_from_ = 0;

 public:
  TempDir host;
  FixedClock clock;
  FixedRandom random;
  ScriptedDialogs dialogs{&clock};
  MemoryDevice medium;
  std::function<bool(const Transfer&)> fail_on;
  FailingDevice device;
  ui::Session session;
  ui::CommandRegistry registry;
};

}  // namespace vq2::test
