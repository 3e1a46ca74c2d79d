// USB floppy drives: which block devices of a host tree count as one, and
// what selecting drive A: or B: does when its standard device is missing:
// one USB floppy drive stands in for it, several are only listed, none
// leaves the drive as it was.
#include "vq2/drive/usb_floppy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stand_in_device.h"
#include "test_support.h"
#include "vq2/drive/medium_device.h"

namespace vq2::drive {
namespace {

using test::PatternBytes;

// A host tree of its own: sys/block/NAME with its two attributes, and
// dev/NAME standing in for the node.
class FakeHostTree {
 public:
  HostTree tree() const { return {dir_ / "sys", dir_ / "dev"}; }
  std::filesystem::path Dev(const std::string& name) const {
    return dir_ / "dev" / name;
  }

  void AddBlock(const std::string& name, const std::string& removable,
                const std::string& size, bool node = true) {
    const std::filesystem::path block = dir_ / "sys" / "block" / name;
    std::filesystem::create_directories(block);
    std::ofstream(block / "removable") << removable << "\n";
    std::ofstream(block / "size") << size << "\n";
    if (node) AddNode(name, PatternBytes(1474560, 30));
  }
  void AddNode(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(dir_ / "dev");
    vq2::test::WriteFileBytes(Dev(name), bytes);
  }

 private:
  vq2::test::TempDir dir_;
};

TEST(FindUsbFloppiesTest, OnlyRemovableDisksOf2880SectorsWithANodeCount) {
  FakeHostTree host;
  host.AddBlock("sdc", "1", "2880");
  host.AddBlock("sda", "0", "2880");         // a fixed disk of that size
  host.AddBlock("sdd", "1", "2881");         // another size
  host.AddBlock("sde", "1", "2880", false);  // no node in dev
  host.AddBlock("sdb", "1", "2880");
  host.AddBlock("sr0", "1", "0");  // an empty optical drive

  EXPECT_EQ(
      FindUsbFloppies(host.tree()),
      (std::vector<std::filesystem::path>{host.Dev("sdb"), host.Dev("sdc")}));
}

TEST(FindUsbFloppiesTest, AMissingTreeFindsNothing) {
  vq2::test::TempDir empty;
  EXPECT_TRUE(FindUsbFloppies({empty / "sys", empty / "dev"}).empty());
}

class SelectDriveTest : public ::testing::Test {
 protected:
  SelectDriveTest() : medium_(RawDrive(StandardDevicePaths(host_.tree().dev))) {
    medium_.set_host_tree(host_.tree());
  }

  int32_t ReadSectorOne(std::vector<uint8_t>& sector) {
    sector.assign(512, 0);
    return medium_.ReadSector(medium_.selected_drive(), 1, 1, sector);
  }

  FakeHostTree host_;
  MediumDevice medium_;
};

TEST_F(SelectDriveTest, TheOneUsbFloppyDriveStandsInForAMissingDriveA) {
  const std::vector<uint8_t> usb = PatternBytes(1474560, 77);
  host_.AddBlock("sdb", "1", "2880", false);
  host_.AddNode("sdb", usb);

  EXPECT_EQ(medium_.SelectDrive("A:"), (DriveSelection{host_.Dev("sdb"), {}}));
  std::vector<uint8_t> sector;
  ASSERT_EQ(ReadSectorOne(sector), 0);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), usb.begin() + 512));
  // B: keeps its own device; A: keeps its stand-in when chosen again.
  EXPECT_EQ(DeviceFor(medium_.raw_drive().device_paths(), "B:"),
            host_.Dev("fd1"));
  EXPECT_EQ(medium_.SelectDrive("A:"), (DriveSelection{host_.Dev("sdb"), {}}));
}

TEST_F(SelectDriveTest, SeveralUsbFloppyDrivesAreListedAndNoneIsTaken) {
  host_.AddBlock("sdc", "1", "2880");
  host_.AddBlock("sdb", "1", "2880");

  EXPECT_EQ(medium_.SelectDrive("B:"),
            (DriveSelection{{}, {host_.Dev("sdb"), host_.Dev("sdc")}}));
  EXPECT_EQ(DeviceFor(medium_.raw_drive().device_paths(), "B:"),
            host_.Dev("fd1"));
  std::vector<uint8_t> sector;
  EXPECT_EQ(ReadSectorOne(sector), -1);
  EXPECT_EQ(medium_.last_fault().kind, DriveFaultKind::kNoDevice);
}

TEST_F(SelectDriveTest, NoSearchWhileTheStandardDeviceIsThereOrIsMapped) {
  // No USB floppy drive found: the drive stays as it was.
  host_.AddBlock("sda", "0", "2880");
  EXPECT_EQ(medium_.SelectDrive("B:"), DriveSelection{});
  EXPECT_EQ(DeviceFor(medium_.raw_drive().device_paths(), "B:"),
            host_.Dev("fd1"));

  host_.AddBlock("sdb", "1", "2880");

  // A: has its own device, so the USB floppy drive is not looked at.
  host_.AddNode("fd0", PatternBytes(1474560, 5));
  EXPECT_EQ(medium_.SelectDrive("A:"), DriveSelection{});
  EXPECT_EQ(DeviceFor(medium_.raw_drive().device_paths(), "A:"),
            host_.Dev("fd0"));

  // A drive mapped to another device (--drive-a) is left to it, there or
  // not.
  MediumDevice mapped(RawDrive(
      DevicePaths{{"A:", host_.Dev("gone")}, {"B:", host_.Dev("fd1")}}));
  mapped.set_host_tree(host_.tree());
  EXPECT_EQ(mapped.SelectDrive("A:"), DriveSelection{});
  EXPECT_EQ(DeviceFor(mapped.raw_drive().device_paths(), "A:"),
            host_.Dev("gone"));
}

}  // namespace
}  // namespace vq2::drive
