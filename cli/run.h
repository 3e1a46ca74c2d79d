// The whole of vq2 behind one call, so that tests can run it in-process.
#pragma once

#include "support.h"

namespace vq2::cli {

// Parses the arguments and runs the chosen sub-command with what environment
// gives: help, usage errors and the sub-command's words go to its streams,
// and every date and serial comes from its services. Returns the exit
// status: 0 success, 1 failure, 2 usage error.
int Run(int argc, const char* const* argv, const Environment& environment);

}  // namespace vq2::cli
