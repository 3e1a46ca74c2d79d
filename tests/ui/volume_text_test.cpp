// How the desktop joins the lines of a label or a box.
#include "vq2/ui/volume_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq2 {
namespace {

using Lines = std::vector<std::string>;

TEST(JoinLinesTest, JoinsWithCrLf) {
  struct Case {
    Lines lines;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"one"}, "one"},
      {{"a", "", "b"}, "a\r\n\r\nb"},
      {{"", ""}, "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::JoinLines(c.lines), c.text);
  }
}

}  // namespace
}  // namespace vq2
