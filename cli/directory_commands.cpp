// vq2 mkdir, rmdir and find.
#include "support.h"

namespace vq2::cli {

void AddDirectoryCommands(CLI::App& /*app*/, Action& /*action*/) {}

}  // namespace vq2::cli
