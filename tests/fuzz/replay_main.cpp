// The main() of a harness outside the fuzz build: runs every input named on
// the command line once, a folder's files in name order, so that the seed
// corpus and the regression cases are replayed by ctest in every build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void RunOne(const fs::path& path) {
  vq2::fuzz::SetCurrentInput(path.string());
  std::vector<uint8_t> bytes = vq2::fuzz::ReadHostFile(path);
  // An empty input is a valid one; data must still point somewhere.
  static const uint8_t kNothing = 0;
  LLVMFuzzerTestOneInput(bytes.empty() ? &kNothing : bytes.data(),
                         bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    fs::path argument(argv[i]);
    std::error_code error;
    if (fs::is_regular_file(argument, error)) {
      RunOne(argument);
      ++inputs;
      continue;
    }
    if (!fs::is_directory(argument, error)) {
      std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
      return 2;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argument)) {
      // Dot files keep an empty folder in git; they are no inputs.
      if (entry.is_regular_file() &&
          entry.path().filename().string().front() != '.') {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) RunOne(file);
    inputs += files.size();
  }
  std::printf("%zu inputs ran\n", inputs);
  return 0;
}
