// What disk_kivo's tests run against: stand-in device files for drives A:
// and B: in a temporary folder, with the medium over them, and a session
// bench of disk_kivo's profile over that medium.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk_kivo_program.h"
#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/drive/medium_device.h"
#include "vq2/drive/raw_drive.h"
#include "vq2/layout.h"
#include "vq2/volume.h"

namespace vq2::test {

// "A:" opens the file fd0 of the folder and "B:" the file fd1, which does
// not exist until a test writes it.
class StandInMedium {
 public:
  StandInMedium()
      : medium(drive::RawDrive(drive::DevicePaths{{"A:", folder / "fd0"},
                                                  {"B:", folder / "fd1"}})) {}

  std::filesystem::path DevicePath(std::string_view drive) const {
    return folder / (drive == "A:" ? "fd0" : "fd1");
  }
  void FillDrive(std::string_view drive, std::span<const uint8_t> bytes) {
    WriteFileBytes(DevicePath(drive), bytes);
  }
  std::vector<uint8_t> DriveBytes(std::string_view drive) const {
    return ReadFileBytes(DevicePath(drive));
  }

  TempDir folder;
  drive::MediumDevice medium;
};

// A disk_kivo session over the stand-in medium with every command disk_kivo
// registers (see SessionBench for its clock, random bytes and local time).
// The medium and folder meant are the stand-in's.
class DiskKivoBench : public StandInMedium, public SessionBench {
 public:
  DiskKivoBench() : SessionBench(kDiskKivoProfile, StandInMedium::medium) {
    disk_kivo::RegisterDiskKivoCommands(registry, StandInMedium::medium);
  }

  using StandInMedium::folder;
  using StandInMedium::medium;

  // What the chooser leaves after a good "Open": drive A: or B: selected
  // over the bytes given, or an image file of those bytes accepted; sector
  // 0 of the medium in the boot-sector buffer.
  void ChooseDrive(std::string_view drive, std::span<const uint8_t> bytes) {
    FillDrive(drive, bytes);
    medium.set_selected_drive(std::string(drive));
    ReadBootSector();
  }
  std::filesystem::path ChooseImage(std::span<const uint8_t> bytes) {
    std::filesystem::path path = folder / "chosen.img";
    WriteFileBytes(path, bytes);
    EXPECT_EQ(
        medium.ChooseImageFile({drive::ImageDialogAnswer::End::kChosen, path}),
        drive::ImageChoice::kAccepted);
    ReadBootSector();
    return path;
  }

 private:
  void ReadBootSector() {
    ASSERT_EQ(
        medium.Read(kBootSectorAddress, 1, session.volume().boot_sector()), 0);
  }
};

}  // namespace vq2::test
