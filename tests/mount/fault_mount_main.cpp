// vq2 mount and umount for the FUSE tests, with the mount's transfers going
// through ControlledFaults when VQ2_TEST_FAULTS names a control file. Built
// only with the tests; the vq2 program has no such hook.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "fault_device.h"
#include "mount_command.h"
#include "vq2/services.h"

int main(int argc, char** argv) {
  using vq2::cli::Action;
  const char* control = std::getenv("VQ2_TEST_FAULTS");
  CLI::App app{"vq2 mount with injected faults", "vq2"};
  app.require_subcommand(1);
  Action action;
  vq2::cli::AddMountCommands(
      app, action,
      [control](
          vq2::SectorDevice& image) -> std::unique_ptr<vq2::SectorDevice> {
        if (control == nullptr) return nullptr;
        return std::make_unique<vq2::test::ControlledFaults>(image, control);
      });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  if (!action) return vq2::cli::kExitUsage;
  return action({{std::cin, std::cout, std::cerr}, vq2::SystemServices()});
}
