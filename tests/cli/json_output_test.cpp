// The values of vq2's --json outputs, read back with a JSON parser: info
// beside its text, the error object of a volume that does not mount, each
// finding of check with its sectors and repair, members with their ISO
// dates and the stored bytes of names text cannot show, the damage a rescue
// names, and the words of the finding kinds and repairs as the schema file
// lists them.
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "check_json.h"
#include "tree_bench.h"
#include "vq2/check.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"

namespace vq2 {
namespace {

using json = nlohmann::json;
using test::Bytes;
using test::Vq2;

// The fixed clock's moment, as every member made here is dated.
constexpr const char* kFixedIso = "2026-12-21T03:14:27";

class JsonOutputTest : public test::TreeBench {
 protected:
  void Put(const std::string& path, std::size_t size, uint8_t seed) {
    test::WriteFileBytes(Path("host"), Bytes(size, seed));
    Ok({"put", image_, Path("host"), path});
  }

  // vq2 with args, its standard output parsed; status is what it must exit
  // with.
  json Parsed(const std::vector<std::string>& args, int status = 0) {
    test::Vq2Result result = Vq2(args);
    EXPECT_EQ(result.status, status) << result;
    return json::parse(result.out, nullptr, false);
  }
};

// info --json says what the text says, as numbers; a volume that does not
// mount gives the error object with the message and status of the text.
TEST_F(JsonOutputTest, InfoGivesTheVolumeAndAnErrorWhenItCannotMount) {
  Ok({"mkfs", "--force", "--label", "  MY DISK ", "--serial", "12ab-CD34",
      image_});
  Put("/A.TXT", 1000, 1);
  const json info = Parsed({"info", "--json", image_});
  EXPECT_EQ(info, json::parse(R"({
      "schema": 1, "operation_system": "QM-CORVANE v1.0b",
      "label": "MY DISK", "serial": "12AB-CD34", "sector_size": 512,
      "volume_sectors": 2880, "volume_bytes": 1474560,
      "free_sectors": 2867, "free_bytes": 1467904,
      "mat_address": 1, "dat_address": 2, "dat_sectors": 6,
      "rdt_address": 8, "startup_address": null})"));
  EXPECT_NE(Vq2({"info", image_}).out.find("Free Sectors : 2867  ("),
            std::string::npos);

  test::WriteFileBytes(image_, std::vector<uint8_t>(kImageSize, 0));
  const test::Vq2Result text = Vq2({"info", image_});
  const test::Vq2Result as_json = Vq2({"info", "--json", image_});
  EXPECT_EQ(as_json.status, text.status);
  EXPECT_EQ(as_json.status, 1);
  EXPECT_EQ(as_json.err, text.err);
  EXPECT_EQ(
      json::parse(as_json.out),
      (json{{"schema", 1},
            {"error", image_ + ": not a VQ2 volume: the boot sector has no "
                               "55 AA signature"}}));
}

// A host path is any bytes: what is no UTF-8 in the message the error
// object carries becomes U+FFFD, and the rest is kept, so that the output
// stays JSON.
TEST_F(JsonOutputTest, AnErrorNamingAPathThatIsNoUtf8IsStillJson) {
  const std::string image = Path("caf\xC3\xA9-\xFF-\xED\xA0\x80-\xE2\x82.img");
  const test::Vq2Result result = Vq2({"info", "--json", image});
  EXPECT_EQ(result.status, 1);
  const json parsed = json::parse(result.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << result.out;
  const std::string message = parsed["error"];
  EXPECT_NE(
      message.find("caf\xC3\xA9-\uFFFD-\uFFFD\uFFFD\uFFFD-\uFFFD\uFFFD.img"),
      std::string::npos)
      << message;
}

// Each kind of damage is one finding naming its sectors, where its entry
// lies, the values found and expected, and the repair check would make.
TEST_F(JsonOutputTest, CheckFindingsNameTheirSectorsAndRepair) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>& image);
    // The members checked of the first finding, and how many findings the
    // damage makes in all (a sector marked in use leaves the MAT's count
    // wrong too, an entry cleared leaves its file's sectors orphaned).
    const char* finding;
    std::size_t findings;
  };
  const Case cases[] = {
      {"a sector in use that nothing holds",
       [](std::vector<uint8_t>& image) { test::DatByte(image, 100) = 0x0F; },
       R"({"kind": "leak", "severity": "error", "path": null,
           "sectors": [{"first": 100, "count": 1}], "holder": null,
           "slot": null, "found": null, "expected": null,
           "repair": {"action": "free_sectors", "safe": true, "done": false,
                      "new_name": null}})",
       2},
      {"the MAT's free count",
       [](std::vector<uint8_t>& image) {
         test::PutU32(image, kNewMatAddress, mat::kFreeSectorCount, 5);
       },
       R"({"kind": "mat_free_count", "sectors": [{"first": 1, "count": 1}],
           "found": 5, "expected": 2864, "holder": null,
           "repair": {"action": "set_free_count", "safe": true,
                      "done": false, "new_name": null}})",
       1},
      {"an entry past the volume's end",
       [](std::vector<uint8_t>& image) {
         test::PutU32(image, kNewRdtAddress + 1, dir::kSlotSize, 5000);
       },
       R"({"kind": "entry_past_end", "path": "/",
           "sectors": [{"first": 5000, "count": 1}], "holder": 9, "slot": 1,
           "repair": {"action": "clear_entry", "safe": false, "done": false,
                      "new_name": null}})",
       2},
      {"a descriptor naming another parent",
       [](std::vector<uint8_t>& image) {
         test::PutU32(image, 13, desc::kParentAddress, 10);
         test::PutU32(image, 13, desc::kParentSerialLow, 0x11112222);
       },
       R"({"kind": "wrong_parent", "path": "/B.TXT",
           "sectors": [{"first": 13, "count": 1}], "holder": 9, "slot": 1,
           "found": 10, "expected": 8, "found_serial": "1111-2222",
           "expected_serial": "4433-2211",
           "repair": {"action": "set_parent", "safe": false, "done": false,
                      "new_name": null}})",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ok({"mkfs", "--force", image_});
    Put("/A.TXT", 1000, 1);  // 10..12
    Put("/B.TXT", 600, 2);   // 13..15
    std::vector<uint8_t> image = Image();
    c.damage(image);
    test::WriteFileBytes(image_, image);
    const json report = Parsed({"check", "-n", "--json", image_}, 4);
    ASSERT_TRUE(report.is_object()) << report;
    EXPECT_EQ(report["status"], "checked");
    ASSERT_EQ(report["findings"].size(), c.findings) << report.dump(2);
    const json& finding = report["findings"][0];
    const json expected = json::parse(c.finding);
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ(finding[key], value) << key << " of " << finding.dump();
    }
    EXPECT_EQ(report["errors"], c.findings);
    EXPECT_EQ(report["repaired"], 0);
    EXPECT_FALSE(report["written"]);
    EXPECT_TRUE(report["errors_after_repair"].is_null());
  }
}

// A repair made is "done", and the check after it is given; the text's
// summary line is not printed beside the JSON.
TEST_F(JsonOutputTest, CheckTellsTheRepairsItMade) {
  Put("/A.TXT", 1000, 1);
  MarkInUse(100);
  test::Vq2Result result = Vq2({"check", "-p", "--json", image_});
  EXPECT_EQ(result.status, 1) << result;
  const json report = json::parse(result.out);
  EXPECT_EQ(report["findings"][0]["kind"], "leak");
  EXPECT_EQ(report["findings"][0]["repair"]["done"], true);
  EXPECT_EQ(report["findings"][1]["kind"], "mat_free_count");
  EXPECT_EQ(report["findings"][1]["repair"]["done"], true);
  EXPECT_EQ(report["repaired"], 2);
  EXPECT_TRUE(report["written"]);
  EXPECT_EQ(report["errors_after_repair"], json::array());
  EXPECT_EQ(report["counts"],
            json::parse(R"({"objects": 2, "directories": 1, "files": 1,
                            "used_sectors": 13, "free_sectors": 2867})"));
  EXPECT_EQ(result.err, "");
}

// ls, find and ls --deleted give a member's dates in ISO 8601 without an
// offset, and a name holding ESC both as text (which a parser turns back
// into the byte) and as its stored bytes.
TEST_F(JsonOutputTest, MembersGiveIsoDatesAndTheBytesOfOddNames) {
  test::WithImageVolume(image_, [&](Volume& volume) {
    Result<DirectoryRef> root = LookUpDirectory(volume, "/");
    ASSERT_TRUE(root.ok());
    for (const std::string name : {"e\x1b", "PLAIN", "gone\x1b"}) {
      RecordRequest request{
          test::BytesSource(Bytes(3, 4)), 3,           name, root.value,
          volume.profile().file,          std::nullopt};
      ASSERT_TRUE(RecordFile(volume, request).ok()) << name;
    }
  });
  Ok({"rm", image_, "/@14"});
  const json listed = Parsed({"ls", "--json", image_});
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0]["names"], json::array({"e\x1b"}));
  EXPECT_EQ(listed[0]["path"], "/e\x1b");
  EXPECT_EQ(listed[0]["raw_name"], "651B");
  EXPECT_EQ(listed[0]["created"], kFixedIso);
  EXPECT_EQ(listed[0]["modified"], kFixedIso);
  EXPECT_FALSE(listed[1].contains("raw_name"));
  // find gives the very member ls gives.
  EXPECT_EQ(Parsed({"find", "--json", image_, "/e*"}),
            json::array({listed[0]}));
  EXPECT_EQ(Parsed({"find", "--json", image_, "/NONE*"}, 1), json::array());

  const json deleted = Parsed({"ls", "--deleted", "--json", image_});
  ASSERT_EQ(deleted.size(), 1u) << deleted;
  EXPECT_EQ(deleted[0]["schema"], 1);
  EXPECT_EQ(deleted[0]["name"], "gone\x1b");
  EXPECT_EQ(deleted[0]["raw_name"], "676F6E651B");
  EXPECT_EQ(deleted[0]["raw_path"], "2F676F6E651B");
  EXPECT_FALSE(deleted[0].contains("raw_parent_path"));
  EXPECT_EQ(deleted[0]["created"], kFixedIso);
}

// Fails every read that touches one of the bad sectors.
cli::DeviceHook FailingReadsOf(std::set<uint32_t> bad) {
  return [bad](SectorDevice& device) {
    return std::make_unique<test::FailingDevice>(
        device, [bad](const test::Transfer& transfer) {
          const auto last =
              transfer.first + static_cast<uint32_t>(transfer.count);
          return transfer.kind == test::Transfer::kRead &&
                 std::any_of(bad.begin(), bad.end(), [&](uint32_t s) {
                   return s >= transfer.first && s < last;
                 });
        });
  };
}

// What unread sectors cost, as rescue --json and check --bad-map --json
// give it: /A's data sectors 12 and 13.
constexpr const char* kDamageOfA = R"({
    "volume": true, "structures": [],
    "members": [{"path": "/A", "kind": "file", "descriptor": 10,
                 "descriptor_unread": false, "sectors": 7,
                 "unread_sectors": 2, "unread": [{"first": 12, "count": 2}],
                 "members_unknown": false}]})";

// A rescue's summary names the bad sectors and the members they cost, and
// check of the copy with the rescue's map names the same losses.
TEST_F(JsonOutputTest, RescueAndCheckNameTheMembersTheBadSectorsCost) {
  Put("/A", 6 * 512, 1);  // 10, data 11..16
  const std::string copy = Path("out.img");
  const std::string map = Path("out.map");
  test::Vq2Result rescued =
      test::Vq2OnDevice({"rescue", "--json", image_, copy, "--map", map},
                        FailingReadsOf({12, 13}));
  EXPECT_EQ(rescued.status, 1) << rescued;
  json expected = json::parse(R"({"schema": 1, "rescued": 2878, "bad": 2})");
  expected["damage"] = json::parse(kDamageOfA);
  EXPECT_EQ(json::parse(rescued.out), expected);

  const json checked =
      Parsed({"check", "-n", "--json", "--bad-map", map, copy}, 4);
  EXPECT_EQ(checked["losses"], json::parse(kDamageOfA));
  EXPECT_TRUE(Parsed({"check", "-n", "--json", image_})["losses"].is_null());

  test::Vq2Result whole = Vq2({"rescue", "--json", image_, Path("whole.img")});
  EXPECT_EQ(whole.status, 0) << whole;
  EXPECT_EQ(json::parse(whole.out),
            json::parse(R"({"schema": 1, "rescued": 2880, "bad": 0,
                            "damage": null})"));
}

// Every finding kind and repair has one snake_case word, and the schema
// file lists exactly those words.
TEST(JsonWordsTest, FindingAndRepairWordsAreTheSchemasWords) {
  std::ifstream file(VQ2_SCHEMA);
  const json schema = json::parse(file);
  const std::regex snake("[a-z]+(_[a-z]+)*");
  std::set<std::string> kinds;
  std::set<std::string> actions;
  for (const FindingRule& rule : kFindingRules) {
    const std::string word(cli::FindingKindWord(rule.kind));
    EXPECT_TRUE(std::regex_match(word, snake)) << "'" << word << "'";
    EXPECT_TRUE(kinds.insert(word).second) << word << " twice";
    if (rule.repair != RepairAction::kNone) {
      actions.insert(std::string(cli::RepairActionWord(rule.repair)));
    }
  }
  EXPECT_EQ(
      kinds,
      schema["$defs"]["finding_kind"]["enum"].get<std::set<std::string>>());
  EXPECT_EQ(actions, schema["$defs"]["repair"]["properties"]["action"]["enum"]
                         .get<std::set<std::string>>());
  EXPECT_TRUE(std::all_of(
      actions.begin(), actions.end(),
      [&](const std::string& word) { return std::regex_match(word, snake); }));
}

}  // namespace
}  // namespace vq2
