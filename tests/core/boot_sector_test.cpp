// The boot sector's assembly source, core/boot/boot_sector.asm, against the
// table every new volume is written from: the assembled bytes are the
// template's, and the source's fields and constants sit where layout.h puts
// them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

// Where the BIOS loads the sector; the source's labels are addresses there.
constexpr uint32_t kLoadAddress = 0x7C00;

TEST(BootSectorSourceTest, AssemblesToTheTemplateByteForByte) {
  std::vector<uint8_t> assembled =
      test::ReadFileBytes(VQ2_ASSEMBLED_BOOT_SECTOR);
  std::array<uint8_t, kSectorSize> table{};
  BuildBootSector(table);
  EXPECT_TRUE(test::BytesEqual(assembled, table));
}

// The symbols of nasm's map file: each line that ends in a name after one
// or more hexadecimal numbers gives the name the last of those numbers (for
// a label, its virtual address).
std::map<std::string, uint32_t> ReadSymbols(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::map<std::string, uint32_t> symbols;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string token; words >> token;) tokens.push_back(token);
    if (tokens.size() < 2) continue;
    const std::string& value = tokens[tokens.size() - 2];
    if (value.find_first_not_of("0123456789ABCDEFabcdef") !=
        std::string::npos) {
      continue;
    }
    symbols[tokens.back()] =
        static_cast<uint32_t>(std::stoul(value, nullptr, 16));
  }
  return symbols;
}

struct SymbolCase {
  const char* name;
  uint32_t value;  // an offset in the sector for labels
  bool label;
};

// The fields the programs read or write, and the numbers the boot code
// shares with the core.
constexpr SymbolCase kSymbols[] = {
    {"sector_size", boot::kSectorSizeField, true},
    {"volume_size", boot::kVolumeSize, true},
    {"startup_fdt", boot::kStartupFdtAddress, true},
    {"mat_address", boot::kMatAddress, true},
    {"rdt_address", boot::kRdtAddress, true},
    {"operating_system_name", boot::kOperationSystemName, true},
    {"boot", boot::kBootCode, true},
    {"boot_signature", boot::kSignature, true},
    {"STARTUP_MAGIC", boot::kStartupMagic, false},
    {"MAX_SECTORS", boot::kMaxLoadableSectors, false},
    {"FDT_SIGNATURE", desc::kSignature, false},
    {"FDT_SECTOR_SIZE", desc::kSectorSize, false},
    {"FDT_NEXT", desc::kNextDescriptor, false},
    {"FDT_DATA_COUNT", desc::kDataSectorCount, false},
};

TEST(BootSectorSourceTest, NamesItsFieldsWhereTheLayoutPutsThem) {
  std::map<std::string, uint32_t> symbols =
      ReadSymbols(VQ2_ASSEMBLED_BOOT_SECTOR_MAP);
  for (const SymbolCase& c : kSymbols) {
    SCOPED_TRACE(c.name);
    auto symbol = symbols.find(c.name);
    ASSERT_NE(symbol, symbols.end());
    EXPECT_EQ(symbol->second, c.label ? kLoadAddress + c.value : c.value);
  }
}

}  // namespace
}  // namespace vq2
