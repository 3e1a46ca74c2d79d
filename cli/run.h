// The whole of vq2 behind one call, so that tests can run it in-process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "context.h"
#include "image_session.h"

namespace vq2::cli {

// Parses the arguments and runs the chosen sub-command with what environment
// gives: help, usage errors and the sub-command's words go to its streams,
// and every date and serial comes from its services. The sub-command's image
// is held by an ImageSession for the whole run: opened read-only for a
// sub-command whose row says it reads, for reading and writing otherwise,
// mounted before the sub-command runs when it reads or writes it, and
// flushed before Run returns when --sync is given. Returns the exit status:
// 0 success, 1 failure, 2 usage error.
int Run(int argc, const char* const* argv, const Environment& environment);

// Run for one sub-command of a batch: the arguments are parsed alike, but
// the image is the one session holds, global options are not taken, and
// nothing is flushed.
int RunInSession(int argc, const char* const* argv,
                 const Environment& environment, ImageSession& session);

// Runs the lines of a batch in session, as RunInSession does each, but
// builds the parser of a sub-command only the first time a line names it
// and parses it again for every later line, from the defaults of its
// options: building it was most of what a short line cost.
class SessionRunner {
 public:
  explicit SessionRunner(ImageSession& session);
  ~SessionRunner();
  SessionRunner(const SessionRunner&) = delete;
  SessionRunner& operator=(const SessionRunner&) = delete;

  // Runs one line, "vq2 COMMAND ARGS..."; returns its exit status as
  // RunInSession does.
  int Run(int argc, const char* const* argv, const Environment& environment);

 private:
  struct Parser;
  ImageSession& session_;
  std::map<std::string, std::unique_ptr<Parser>, std::less<>> parsers_;
};

}  // namespace vq2::cli
