// "Sector Map...": when the entry may be chosen, what the window is given of
// the open volume (kinds, owners, legend counts, the head line), the status
// line of a sector, and the window drawn again only after a command that
// changed the volume.
#include "vq2/ui/sector_map_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/ui/file_commands.h"

namespace vq2::test {
namespace {

// Keeps what it is given, shown until Hide.
class FakeMapView final : public ui::SectorMapView {
 public:
  void ShowMap(const ui::SectorMapPicture& picture) override {
    pictures.push_back(picture);
    shown_ = true;
  }
  bool shown() const override { return shown_; }
  const ui::SectorMapPicture* drawn() const override {
    return pictures.empty() ? nullptr : &pictures.back();
  }
  void Hide() { shown_ = false; }

  std::vector<ui::SectorMapPicture> pictures;

 private:
  bool shown_ = false;
};

class SectorMapTest : public ::testing::Test {
 protected:
  SectorMapTest()
      : bench(InMemory{},
              {ui::RegisterSectorMapCommands, ui::RegisterDirectoryCommands,
               ui::RegisterFileCommands}) {
    bench.session.set_sector_map_view(&view);
  }

  FakeMapView view;
  SessionBench bench;
};

TEST_F(SectorMapTest, TheMapOfTheOpenVolumeGoesToTheWindow) {
  ASSERT_EQ(bench.Save("A.TXT", Pattern(1000)), 10u);
  bench.Run("kivoSectorMap");

  ASSERT_EQ(view.pictures.size(), 1u);
  const ui::SectorMapPicture& picture = view.pictures[0];
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.head_line,
            "Volume 'Data Disk', serial 4433-2211: 2867 of 2880 sectors free");
  ASSERT_EQ(picture.cells.size(), 2880u);
  const struct {
    uint32_t sector;
    SectorKind kind;
    const char* owner;
  } cells[] = {
      {0, SectorKind::kBootSector, ""},
      {1, SectorKind::kMat, ""},
      {7, SectorKind::kDat, ""},
      {8, SectorKind::kRootDescriptor, "/"},
      {10, SectorKind::kFileDescriptor, "/A.TXT"},
      {12, SectorKind::kFileData, "/A.TXT"},
      {13, SectorKind::kFree, ""},
      {2879, SectorKind::kFree, ""},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(c.sector);
    EXPECT_EQ(picture.cells[c.sector].kind, c.kind);
    EXPECT_EQ(picture.cells[c.sector].owner.path, c.owner);
  }
  // The legend: every kind, in vq2 map's order and fills, with its count.
  ASSERT_EQ(picture.legend.size(), 16u);
  EXPECT_EQ(picture.legend[0].text, "boot sector: 1");
  EXPECT_EQ(picture.legend[0].fill, "#b03fb0");
  EXPECT_EQ(picture.legend[2].text, "DAT: 6");
  EXPECT_EQ(picture.legend[8].text, "file data: 2");
  EXPECT_EQ(picture.legend[11].text, "free: 2867");
  EXPECT_TRUE(bench.Shown().empty());
}

// A worn disk: the sectors that do not read are shown as unread, with their
// count in the legend, and the rest of the disk as it is.
TEST_F(SectorMapTest, ADiskWithSectorsThatDoNotReadGivesThePartialMap) {
  ASSERT_EQ(bench.Save("A.TXT", Pattern(1000)), 10u);
  ASSERT_EQ(bench.Save("B.TXT", Pattern(600)), 13u);
  bench.fail_on = [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first <= 10 &&
           10 < t.first + static_cast<uint32_t>(t.count);
  };
  bench.Run("kivoSectorMap");

  ASSERT_EQ(view.pictures.size(), 1u);
  const ui::SectorMapPicture& picture = view.pictures[0];
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.head_line,
            "Volume 'Data Disk', serial 4433-2211: 2864 of 2880 sectors free");
  EXPECT_EQ(picture.cells[10].kind, SectorKind::kUnread);
  EXPECT_EQ(picture.cells[10].owner, SectorOwner{});
  EXPECT_EQ(picture.cells[11].kind, SectorKind::kUnowned);
  EXPECT_EQ(picture.cells[13].kind, SectorKind::kFileDescriptor);
  EXPECT_EQ(picture.cells[15].owner.path, "/B.TXT");
  EXPECT_EQ(picture.cells[16].kind, SectorKind::kFree);
  ASSERT_EQ(picture.legend.size(), 16u);
  EXPECT_EQ(picture.legend.back().kind, SectorKind::kUnread);
  EXPECT_EQ(picture.legend.back().text, "could not be read for this map: 1");
  EXPECT_EQ(ui::SectorStatusText(picture, 10),
            "Sector 10 (cylinder 0, head 0, sector 11): could not be read for "
            "this map");
  EXPECT_TRUE(bench.Shown().empty());
}

TEST_F(SectorMapTest, TheStatusLineNamesTheSectorsPlaceAndOwner) {
  ASSERT_EQ(bench.Save("A.TXT", Pattern(1000)), 10u);
  bench.Run("kivoSectorMap");
  const ui::SectorMapPicture& picture = view.pictures.at(0);
  const struct {
    uint32_t sector;
    const char* text;
  } rows[] = {
      {0, "Sector 0 (cylinder 0, head 0, sector 1): boot sector"},
      {11, "Sector 11 (cylinder 0, head 0, sector 12): file data, /A.TXT"},
      {18, "Sector 18 (cylinder 0, head 1, sector 1): free"},
      {36, "Sector 36 (cylinder 1, head 0, sector 1): free"},
      {2879, "Sector 2879 (cylinder 79, head 1, sector 18): free"},
      {2880, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ui::SectorStatusText(picture, row.sector), row.text);
  }
}

TEST_F(SectorMapTest, ItIsDrawnAgainOnlyAfterTheVolumeChanged) {
  bench.Run("kivoSectorMap");
  ASSERT_EQ(view.pictures.size(), 1u);

  // A command that only reads leaves the picture as it is.
  bench.Run("fsCurDir");
  ui::RefreshSectorMap(bench.session);
  EXPECT_EQ(view.pictures.size(), 1u);

  // A new directory is drawn.
  bench.dialogs.Type("DOCS");
  bench.Run("fsMkDir");
  ui::RefreshSectorMap(bench.session);
  ASSERT_EQ(view.pictures.size(), 2u);
  EXPECT_EQ(view.pictures[1].cells[10].kind, SectorKind::kDirectoryDescriptor);
  EXPECT_EQ(view.pictures[1].cells[10].owner.path, "/DOCS");

  // A closed window is not drawn.
  view.Hide();
  bench.dialogs.Type("MORE");
  bench.Run("fsMkDir");
  ui::RefreshSectorMap(bench.session);
  EXPECT_EQ(view.pictures.size(), 2u);
}

TEST(SectorMapEntryTest, EnabledOnlyWithAVolumeOpen) {
  // KIVO before an image is loaded.
  SessionBench kivo({ui::RegisterSectorMapCommands});
  FakeMapView view;
  kivo.session.set_sector_map_view(&view);
  EXPECT_FALSE(ui::VolumeOpen(kivo.session));
  EXPECT_FALSE(ui::EntryEnabled("kivoSectorMap", kivo.session));
  EXPECT_TRUE(ui::EntryEnabled("kivoOpenImage", kivo.session));
  // Chosen all the same (a key, a script): it says why and draws nothing.
  kivo.Run("kivoSectorMap");
  EXPECT_THAT(kivo.dialogs.transcript(),
              ::testing::ElementsAre(WarningLine(
                  " FS Sector Map",
                  "No FS volume is open !\r\nOpen or build one first.")));
  EXPECT_TRUE(view.pictures.empty());

  // A disk whose MAT lacks its signature holds no volume to map.
  InMemory blank{kDiskKivoProfile};
  blank.image[kSectorSize] = 'X';
  SessionBench disk(blank, {});
  EXPECT_FALSE(ui::VolumeOpen(disk.session));

  SessionBench open(InMemory{}, {});
  EXPECT_TRUE(ui::EntryEnabled("kivoSectorMap", open.session));
}

}  // namespace
}  // namespace vq2::test
