// The fault-injecting device the reliability tests run on: which transfers
// each kind of fault fails, that a failed write never reaches the medium,
// and that a failed read leaves junk where the sectors would have gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::FailingDevice;
using test::Fault;
using test::MemoryDevice;
using test::Transfer;

struct DeviceCase {
  const char* label;
  Fault fault;
  // The transfers made, in order: 'r' a read, 'w' a write, the i-th of them
  // on sector 100 + i.
  const char* script;
  // For each transfer: '.' passed on, 'x' failed.
  const char* expected;
};
void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.label; }

const DeviceCase kCases[] = {
    {"OnceAtTheSecondWrite",
     {Fault::kWrites, Fault::kOnce, 2},
     "rwrwrw",
     "...x.."},
    {"FromThenOnAtTheSecondWrite",
     {Fault::kWrites, Fault::kFromThenOn, 2},
     "rwrwrw",
     "...x.x"},
    {"PowerCutAtTheSecondWrite",
     {Fault::kWrites, Fault::kPowerCut, 2},
     "rwrwrw",
     "...xxx"},
    {"OnceAtTheFirstRead",
     {Fault::kReads, Fault::kOnce, 1},
     "rwrwrw",
     "x....."},
    {"FromThenOnAtTheSecondRead",
     {Fault::kReads, Fault::kFromThenOn, 2},
     "rwrwrw",
     "..x.x."},
    {"PowerCutAtTheSecondRead",
     {Fault::kReads, Fault::kPowerCut, 2},
     "rwrwrw",
     "..xxxx"},
    {"OnceAtTheThirdTransfer",
     {Fault::kBoth, Fault::kOnce, 3},
     "rwrwrw",
     "..x..."},
    {"FromThenOnAtTheFifthTransfer",
     {Fault::kBoth, Fault::kFromThenOn, 5},
     "rwwwrr",
     "....xx"},
    {"PastTheLastWrite",
     {Fault::kWrites, Fault::kPowerCut, 4},
     "rwrwrw",
     "......"},
};

class FaultDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(FaultDeviceTest, FailsTheTransfersItsFaultHits) {
  const DeviceCase& c = GetParam();
  MemoryDevice medium;
  for (uint32_t s = 0; s < kVolumeSectors; ++s) medium.sector(s)[0] = 0x5A;
  FailingDevice device(medium, c.fault, 19);

  std::string outcomes;
  std::vector<Transfer> passed;
  std::vector<Transfer> failed;
  const std::string script = c.script;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const uint32_t sector = 100 + static_cast<uint32_t>(i);
    std::vector<uint8_t> buffer(kSectorSize, static_cast<uint8_t>(i + 1));
    const bool read = script[i] == 'r';
    const int32_t code =
        read ? device.Read(sector, 1, buffer) : device.Write(sector, 1, buffer);
    const bool ok = code == kTransferOk;
    EXPECT_TRUE(ok || code == 19) << "transfer " << i << " gave " << code;
    outcomes += ok ? '.' : 'x';
    (ok ? passed : failed)
        .push_back({read ? Transfer::kRead : Transfer::kWrite, sector, 1});
    // A read gets the medium's bytes or junk; a write reaches the medium
    // only when it passed.
    const uint8_t expected =
        read ? (ok ? 0x5A : 0xE5) : (ok ? static_cast<uint8_t>(i + 1) : 0x5A);
    EXPECT_EQ(read ? buffer[0] : medium.sector(sector)[0], expected)
        << "transfer " << i;
  }
  EXPECT_EQ(outcomes, c.expected);
  EXPECT_EQ(device.passed, passed);
  EXPECT_EQ(device.failed, failed);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultDeviceTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) {
                           return std::string(row.param.label);
                         });

TEST(PowerCutTest, FailsEveryTransferAfterItOfEitherKind) {
  MemoryDevice medium;
  FailingDevice device(medium, Fault{Fault::kWrites, Fault::kPowerCut, 1});
  std::vector<uint8_t> buffer(3 * kSectorSize, 0x33);
  EXPECT_EQ(device.Write(10, 3, buffer), 5);
  EXPECT_TRUE(test::AllBytesAre(
      std::span(medium.bytes).subspan(10 * kSectorSize, 3 * kSectorSize), 0));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(device.Read(static_cast<uint32_t>(i), 3, buffer), 5);
    EXPECT_TRUE(test::AllBytesAre(buffer, 0xE5));
  }
  EXPECT_TRUE(device.passed.empty());
  EXPECT_EQ(device.failed.size(), 5u);
}

}  // namespace
}  // namespace vq2
