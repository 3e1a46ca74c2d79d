// vq2 put and vq2 get: copies between host files and folders and the
// volume, one source or many, trees with -r, and "-" for standard input and
// output.
#pragma once

#include "support.h"

namespace vq2::cli {

void AddPutCommand(CLI::App& app, Action& action);
void AddGetCommand(CLI::App& app, Action& action);

}  // namespace vq2::cli
