// vq2 startup.
#include "support.h"

namespace vq2::cli {

void AddStartupCommands(CLI::App& /*app*/, Action& /*action*/) {}

}  // namespace vq2::cli
