// vq2 batch: many sub-commands against one image in one process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vq2::cli {

// One line of a batch script split into words as a shell splits a simple
// command line: blanks (space, tab, carriage return) separate words; '...'
// keeps everything up to the next ' as it is; "..." does too, except that
// a backslash before ", \, $ or ` stands for that character; a backslash
// outside quotes stands for the character after it; pieces that touch make
// one word ('a'"b"c is abc, '' is an empty word); an unquoted # that begins
// a word begins a comment, which runs to the end of the line. Nothing is
// expanded: $, * and ~ are characters like any other.
struct ScriptLine {
  std::vector<std::string> words;  // none for a blank or comment line
  std::string error;  // why the line cannot be split; empty when it can
};
ScriptLine SplitScriptLine(std::string_view line);

}  // namespace vq2::cli
