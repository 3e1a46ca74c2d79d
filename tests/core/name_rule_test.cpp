// The one rule for members' names, reason by reason, in the order the front
// ends warn.
#include <gtest/gtest.h>

#include <string>

#include "vq2/text.h"

namespace vq2 {
namespace {

TEST(CheckMemberNameTest, GivesTheFirstProblemInOrder) {
  struct Case {
    std::string name;
    NameProblem problem;
  };
  const Case cases[] = {
      {"", NameProblem::kEmpty},
      {"A", NameProblem::kNone},
      {"MY DIR", NameProblem::kNone},  // blanks inside stay
      // Lookups trim stored names: one padded would be found as another.
      {" A", NameProblem::kEdgeBlank},
      {"A ", NameProblem::kEdgeBlank},
      {"   ", NameProblem::kEdgeBlank},
      {" " + std::string(64, 'N'), NameProblem::kEdgeBlank},
      // A member named "." or ".." could be named by no path and copied out
      // under no name; other dots are ordinary letters.
      {".", NameProblem::kDotName},
      {"..", NameProblem::kDotName},
      {"...", NameProblem::kNone},
      {".A", NameProblem::kNone},
      {"A.", NameProblem::kNone},
      {"A.TXT", NameProblem::kNone},
      {"\xC4rger", NameProblem::kNone},  // any byte of the code page
      {"\x80\x85\x99", NameProblem::kNone},
      {std::string(64, 'N'), NameProblem::kNone},
      {std::string(65, 'N'), NameProblem::kTooLong},
      // Too long is told before a forbidden character.
      {std::string(64, 'N') + "*", NameProblem::kTooLong},
      {"A/B", NameProblem::kForbiddenCharacter},
      {"A?", NameProblem::kForbiddenCharacter},
      {"*", NameProblem::kForbiddenCharacter},
      {"C:", NameProblem::kForbiddenCharacter},
      {"A\\B", NameProblem::kForbiddenCharacter},
      {std::string(63, 'N') + "?", NameProblem::kForbiddenCharacter},
      {"./", NameProblem::kForbiddenCharacter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckMemberName(c.name), c.problem) << "'" << c.name << "'";
  }
}

// Windows-1252 both ways: every byte from 0x80 to 0x9F that it defines, the
// Latin-1 range around them, and what cannot be a byte of it.
TEST(VolumeTextTest, ConvertsWindows1252BothWays) {
  struct Case {
    std::string volume;
    std::string utf8;
  };
  const Case cases[] = {
      {"A", "A"},
      {"\x7F", "\x7F"},
      {"\x80", "\u20AC"},
      {"\x82", "\u201A"},
      {"\x83", "\u0192"},
      {"\x84", "\u201E"},
      {"\x85", "\u2026"},
      {"\x86", "\u2020"},
      {"\x87", "\u2021"},
      {"\x88", "\u02C6"},
      {"\x89", "\u2030"},
      {"\x8A", "\u0160"},
      {"\x8B", "\u2039"},
      {"\x8C", "\u0152"},
      {"\x8E", "\u017D"},
      {"\x91", "\u2018"},
      {"\x92", "\u2019"},
      {"\x93", "\u201C"},
      {"\x94", "\u201D"},
      {"\x95", "\u2022"},
      {"\x96", "\u2013"},
      {"\x97", "\u2014"},
      {"\x98", "\u02DC"},
      {"\x99", "\u2122"},
      {"\x9A", "\u0161"},
      {"\x9B", "\u203A"},
      {"\x9C", "\u0153"},
      {"\x9E", "\u017E"},
      {"\x9F", "\u0178"},
      {"\xA0", "\u00A0"},
      {"\xE9", "\u00E9"},
      {"\xFF", "\u00FF"},
      {"caf\xE9 \x80", "caf\u00E9 \u20AC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VolumeToUtf8(c.volume), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToVolume(c.utf8), c.volume) << c.utf8;
  }
  // The five undefined bytes read as the controls of their own value, which
  // no typed text turns back into.
  for (unsigned char byte : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_TRUE(IsUndefinedVolumeByte(byte));
    const std::string shown = VolumeToUtf8(std::string(1, char(byte)));
    EXPECT_EQ(shown, std::string({char(0xC2), char(byte)}));
    EXPECT_EQ(Utf8ToVolume(shown), std::nullopt);
  }
  EXPECT_FALSE(IsUndefinedVolumeByte(0x80));
  EXPECT_FALSE(IsUndefinedVolumeByte(0xA0));
  for (std::string refused : {
           "\u0080",        // its byte stands for the euro sign
           "\u0100",        // beyond the code page
           "\u65E5",        // ditto, three bytes
           "\U0001F600",    // four bytes
           "\xC3",          // cut short
           "\xC0\x80",      // overlong
           "\xED\xA0\x80",  // a surrogate
           "\xFF",
       }) {
    EXPECT_EQ(Utf8ToVolume(refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace vq2
