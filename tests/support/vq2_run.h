// Runs vq2 in-process, as a terminal would, and keeps what it printed. For
// tests that link vq2_cli.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace vq2::test {

struct Vq2Result {
  int status;
  std::string out;
  std::string err;
};

// vq2 with args (the program name is added in front).
inline Vq2Result Vq2(const std::vector<std::string>& args) {
  std::vector<std::string> words{"vq2"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  std::ostringstream out;
  std::ostringstream err;
  int status = cli::Run(static_cast<int>(argv.size()), argv.data(), {out, err});
  return {status, out.str(), err.str()};
}

// The lines of text, without their line ends.
inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vq2::test
