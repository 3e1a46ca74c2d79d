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
      // A member named "." or ".." could be named by no path and copied out
      // under no name; other dots are ordinary letters.
      {".", NameProblem::kDotName},
      {"..", NameProblem::kDotName},
      {"...", NameProblem::kNone},
      {".A", NameProblem::kNone},
      {"A.", NameProblem::kNone},
      {"A.TXT", NameProblem::kNone},
      {"\xC4rger", NameProblem::kNone},  // any Latin-1 byte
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

}  // namespace
}  // namespace vq2
