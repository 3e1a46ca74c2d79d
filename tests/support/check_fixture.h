// The checker's test volume: a busy tree made by the core's own operations,
// the files it holds with their bytes, and the helpers that damage it byte
// by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/startup.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::test {

// Bytes that differ from sector to sector.
inline std::vector<uint8_t> CheckPattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + seed) % 251 + 1);
  }
  return bytes;
}

// A file of the busy volume: where its entry and FDT lie and what it holds.
struct FixtureFile {
  std::string path;  // "/DOCS/B.TXT"; the startup file's name alone
  uint32_t parent;   // the parent's data sector holding the entry; 0 for
                     // the startup file
  uint32_t fdt;
  std::vector<uint8_t> bytes;
};

// The busy volume, recorded with KIVO's codes under a fixed clock and
// random source:
//   /A.TXT            1000 bytes, sectors 10-12
//   /DOCS             sectors 13-14
//   /DOCS/B.TXT       600 bytes, sectors 15-17
//   /DOCS/SUB         sectors 18-19
//   /DOCS/SUB/C.BIN   0 bytes, sector 20
//   /E.TXT            513 bytes, sectors 21-23
//   BOOT.BIN          300 bytes, the startup file, sectors 24-25
// The root lists A.TXT, DOCS, E.TXT in slots 0 to 2; DOCS lists B.TXT and
// SUB. 3 directories and 5 files; 26 sectors used, 2854 free, first free 26.
class BusyVolume {
 public:
  BusyVolume() {
    MemoryDevice device(NewVolumeBytes());
    FixedServices fixed;
    Volume volume(device, kKivoProfile, fixed.services());
    EXPECT_TRUE(volume.Mount().ok());
    DirectoryRef root{kNewRdtAddress, ReadU32(volume.rdt(), desc::kSerial)};

    Record(volume, root, "/A.TXT", CheckPattern(1000, 1), 10);
    Result<uint32_t> docs = MakeDirectory(volume, root, "DOCS");
    EXPECT_EQ(docs.value, 13u);
    DirectoryRef docs_ref{13, ReadU32(device.sector(13), desc::kSerial)};
    Record(volume, docs_ref, "/DOCS/B.TXT", CheckPattern(600, 2), 15);
    Result<uint32_t> sub = MakeDirectory(volume, docs_ref, "SUB");
    EXPECT_EQ(sub.value, 18u);
    DirectoryRef sub_ref{18, ReadU32(device.sector(18), desc::kSerial)};
    Record(volume, sub_ref, "/DOCS/SUB/C.BIN", {}, 20);
    Record(volume, root, "/E.TXT", CheckPattern(513, 3), 21);

    std::vector<uint8_t> boot = CheckPattern(300, 4);
    Result<uint32_t> startup = SaveStartupFile(
        volume, Host(boot), static_cast<uint32_t>(boot.size()), "BOOT.BIN");
    EXPECT_EQ(startup.value, 24u);
    files_.push_back({"BOOT.BIN", 0, 24, boot});
    image_ = device.bytes;
  }

  const std::vector<uint8_t>& image() const { return image_; }
  const std::vector<FixtureFile>& files() const { return files_; }
  const FixtureFile& file(const std::string& path) const {
    for (const FixtureFile& f : files_) {
      if (f.path == path) return f;
    }
    ADD_FAILURE() << "no fixture file " << path;
    return files_.front();
  }

 private:
  static HostBytesSource Host(const std::vector<uint8_t>& bytes) {
    return [bytes] { return HostFileBytes{bytes}; };
  }

  void Record(Volume& volume, const DirectoryRef& parent,
              const std::string& path, const std::vector<uint8_t>& bytes,
              uint32_t expected_fdt) {
    RecordRequest request{Host(bytes), static_cast<uint32_t>(bytes.size()),
                          path.substr(path.rfind('/') + 1), parent,
                          volume.profile().file};
    Result<uint32_t> recorded = RecordFile(volume, request);
    EXPECT_TRUE(recorded.ok()) << path;
    EXPECT_EQ(recorded.value, expected_fdt) << path;
    files_.push_back({path, parent.address + 1, recorded.value, bytes});
  }

  std::vector<uint8_t> image_;
  std::vector<FixtureFile> files_;
};

// Damage, byte by byte, on an image held in memory.
inline uint8_t& DatByte(std::vector<uint8_t>& image, uint32_t sector) {
  return image[kNewDatAddress * kSectorSize + sector];
}
inline void PutU32(std::vector<uint8_t>& image, uint32_t sector,
                   std::size_t offset, uint32_t value) {
  WriteU32(SectorOf(image, sector), offset, value);
}
inline uint32_t GetU32(std::vector<uint8_t>& image, uint32_t sector,
                       std::size_t offset) {
  return ReadU32(SectorOf(image, sector), offset);
}
// The stored name of the descriptor at sector.
inline std::string NameOf(std::vector<uint8_t>& image, uint32_t sector) {
  return ReadTextField(SectorOf(image, sector), desc::kName, desc::kNameWidth);
}
// Frees sectors in the DAT and counts them free in the MAT.
inline void FreeInDat(std::vector<uint8_t>& image, uint32_t first,
                      uint32_t count) {
  for (uint32_t s = first; s < first + count; ++s) {
    DatByte(image, s) = dat::kFree;
  }
  PutU32(image, kNewMatAddress, mat::kFreeSectorCount,
         GetU32(image, kNewMatAddress, mat::kFreeSectorCount) + count);
}
// Writes a minimal whole FDT at sector fdt: its own address, count data
// sectors, the parent's address and serial, the name; marks its run in use.
inline void PutFdt(std::vector<uint8_t>& image, uint32_t fdt, uint32_t count,
                   uint32_t parent, const std::string& name) {
  FdtRecord record;
  record.signature = desc::kFdt;
  record.self_address = fdt;
  record.data_sector_count = count;
  record.parent_address = parent;
  record.parent_serial = parent ? GetU32(image, parent, desc::kSerial) : 0;
  record.file_size = count * kSectorSize;
  record.name = name;
  ClearSectorBuffer(SectorOf(image, fdt));
  EncodeFileDescriptor(record, SectorOf(image, fdt));
}

// Whether the file is whole on the image: its entry still lists it (or the
// boot sector points at it), its FDT passes the full test and records its
// size, its run is in use in the DAT, and its data sectors hold its bytes.
inline ::testing::AssertionResult FileIsWhole(std::vector<uint8_t>& image,
                                              const FixtureFile& file) {
  if (file.parent == 0) {
    if (GetU32(image, 0, boot::kStartupFdtAddress) != file.fdt) {
      return ::testing::AssertionFailure()
             << file.path << ": the boot sector no longer points at it";
    }
  } else if (!FindSlotOf(SectorOf(image, file.parent), file.fdt)) {
    return ::testing::AssertionFailure() << file.path << ": no entry lists it";
  }
  if (!IsValidFileDescriptor(SectorOf(image, file.fdt)) ||
      GetU32(image, file.fdt, desc::kFileSize) != file.bytes.size()) {
    return ::testing::AssertionFailure() << file.path << ": FDT damaged";
  }
  uint32_t count = GetU32(image, file.fdt, desc::kDataSectorCount);
  for (uint32_t s = file.fdt; s <= file.fdt + count; ++s) {
    if (DatByte(image, s) == dat::kFree) {
      return ::testing::AssertionFailure()
             << file.path << ": sector " << s << " is free";
    }
  }
  std::span<const uint8_t> data(image.data() + (file.fdt + 1) * kSectorSize,
                                file.bytes.size());
  return BytesEqual(data, file.bytes) << " (" << file.path << ")";
}

}  // namespace vq2::test
