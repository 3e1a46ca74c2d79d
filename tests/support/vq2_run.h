// Runs vq2 in-process, as a terminal would, and keeps what it printed. For
// tests that link vq2_cli.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "test_support.h"
#include "vq2/services.h"

namespace vq2::test {

struct Vq2Result {
  int status;
  std::string out;
  std::string err;
};

// vq2 with args (the program name is added in front), with input on
// standard input, dating and numbering what it makes with services; hook,
// when given, sets the environment's test hooks first.
inline Vq2Result Vq2WithInput(
    const std::vector<std::string>& args, const std::string& input,
    Services services,
    const std::function<void(cli::Environment&)>& hook = nullptr) {
  std::vector<std::string> words{"vq2"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  cli::Environment environment{{in, out, err}, services};
  if (hook) hook(environment);
  int status =
      cli::Run(static_cast<int>(argv.size()), argv.data(), environment);
  return {status, out.str(), err.str()};
}

// The same with nothing on standard input.
inline Vq2Result Vq2(const std::vector<std::string>& args, Services services) {
  return Vq2WithInput(args, "", services);
}

// vq2 with args, every sub-command's image read and written through what
// hook puts before it (Environment::image_device), under a fresh
// FixedServices.
inline Vq2Result Vq2OnDevice(const std::vector<std::string>& args,
                             cli::DeviceHook hook) {
  FixedServices fixed;
  return Vq2WithInput(args, "", fixed.services(),
                      [&hook](cli::Environment& environment) {
                        environment.image_device = std::move(hook);
                      });
}

// vq2 with args under a fresh FixedServices: every run reads the clock as
// 21/12/2026 03:14:27, and a new volume gets the serial 4433-2211.
inline Vq2Result Vq2(const std::vector<std::string>& args) {
  FixedServices fixed;
  return Vq2(args, fixed.services());
}

// The second line of every usage error.
inline constexpr const char* kUsageHint = "Run 'vq2 --help' for usage.";

// vq2 as a script sees it: the status, then out and err in full.
inline std::ostream& operator<<(std::ostream& stream, const Vq2Result& result) {
  return stream << "status " << result.status << "\n--- out ---\n"
                << result.out << "--- err ---\n"
                << result.err << "---";
}

// vq2 exited with status, printed nothing on standard output, and printed
// exactly err on standard error: its lines, each ended by a line end
// (nothing at all when err is empty).
inline ::testing::AssertionResult Failed(const Vq2Result& result, int status,
                                         const std::string& err) {
  if (result.status == status && result.out.empty() &&
      result.err == (err.empty() ? err : err + "\n")) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "expected status " << status << ", no output and on standard "
         << "error:\n"
         << err << "\ngot " << result;
}

// vq2 exited with 0, printed nothing on standard error, and printed exactly
// out on standard output.
inline ::testing::AssertionResult Succeeded(const Vq2Result& result,
                                            const std::string& out = "") {
  if (result.status == 0 && result.err.empty() && result.out == out) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "expected status 0, nothing on standard error and on standard "
         << "output:\n"
         << out << "---\ngot " << result;
}

}  // namespace vq2::test
