// vq2 ls, put, get, rm and mv.
#include "support.h"

namespace vq2::cli {

void AddFileCommands(CLI::App& /*app*/, Action& /*action*/) {}

}  // namespace vq2::cli
