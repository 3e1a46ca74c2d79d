// What disk_kivo's tests run against: stand-in device files for drives A:
// and B: in a temporary folder, with the medium over them as the program
// wires it, and a session bench of disk_kivo's profile over that medium.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drive_medium.h"
#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/drive/medium_device.h"
#include "vq2/drive/raw_drive.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/disk_kivo_commands.h"
#include "vq2/volume.h"

namespace vq2::test {

// "A:" opens the file fd0 of the folder and "B:" the file fd1, which does
// not exist until a test writes it. chooser_medium is the medium as the
// chooser acts on it.
class StandInMedium {
 public:
  StandInMedium()
      : medium(drive::RawDrive(drive::DevicePaths{{"A:", folder / "fd0"},
                                                  {"B:", folder / "fd1"}}),
               {host::ReadImageSectors, host::WriteImageSectors}) {}

  std::filesystem::path DevicePath(std::string_view drive) const {
    return folder / (drive == "A:" ? "fd0" : "fd1");
  }
  void FillDrive(std::string_view drive, std::span<const uint8_t> bytes) {
    WriteFileBytes(DevicePath(drive), bytes);
  }
  std::vector<uint8_t> DriveBytes(std::string_view drive) const {
    return ReadFileBytes(DevicePath(drive));
  }

  // Makes a USB floppy drive of bytes: folder/NAME, described in
  // folder/sys/block/NAME, the tree the medium looks in.
  void AddUsbFloppy(const std::string& name, std::span<const uint8_t> bytes) {
    const std::filesystem::path block = folder / "sys" / "block" / name;
    std::filesystem::create_directories(block);
    auto text = [](std::string_view line) {
      return std::vector<uint8_t>(line.begin(), line.end());
    };
    WriteFileBytes(block / "removable", text("1\n"));
    WriteFileBytes(block / "size", text("2880\n"));
    WriteFileBytes(folder / name, bytes);
    medium.set_host_tree({folder / "sys", folder.path()});
  }

  TempDir folder;
  drive::MediumDevice medium;
  disk_kivo::DriveMedium chooser_medium{medium};
};

// A disk_kivo session over the stand-in medium with every command disk_kivo
// registers (see SessionBench for its clock, random bytes and local time);
// the commands see the medium as chosen. The medium and folder meant are
// the stand-in's.
class DiskKivoBench : public StandInMedium, public SessionBench {
 public:
  DiskKivoBench() : SessionBench(kDiskKivoProfile, StandInMedium::medium) {
    ui::RegisterDiskKivoCommands(registry, chosen);
  }

  using StandInMedium::folder;
  using StandInMedium::medium;

  // What the chooser leaves after a good "Open": drive A: or B: selected
  // over the bytes given, or an image file of those bytes accepted; sector
  // 0 of the medium as the volume's boot sector; the medium as chosen.
  void ChooseDrive(std::string_view drive, std::span<const uint8_t> bytes) {
    FillDrive(drive, bytes);
    SelectDrive(drive);
  }
  // The same over whatever device the drive has (a USB floppy drive that
  // stands in for it).
  void SelectDrive(std::string_view drive) {
    chooser_medium.SelectDrive(drive);
    ReadBootSector();
  }
  std::filesystem::path ChooseImage(std::span<const uint8_t> bytes) {
    std::filesystem::path path = folder / "chosen.img";
    WriteFileBytes(path, bytes);
    EXPECT_EQ(chooser_medium.ChooseImageFile(
                  ui::FileDialogOutcome::Chosen(path.string())),
              ui::ImageChoice::kAccepted);
    ReadBootSector();
    return path;
  }

  // What the commands take the medium for.
  ui::MediumInfo chosen;

 private:
  void ReadBootSector() {
    std::array<uint8_t, kSectorSize> boot{};
    ASSERT_EQ(chooser_medium.ReadBootSector(boot), 0);
    session.volume().UseBootSector(boot);
    chosen = chooser_medium.Info();
  }
};

}  // namespace vq2::test
