#include "run.h"

#include <ostream>

namespace vq2::cli {

int Run(int argc, const char* const* argv, Streams streams) {
  CLI::App app{"vq2: make, inspect and change VQ2 file systems on 1.44 MB "
               "floppy image files",
               "vq2"};
  app.require_subcommand(1);
  Action action;
  AddImageCommands(app, action);
  AddDirectoryCommands(app, action);
  AddFileCommands(app, action);
  AddStartupCommands(app, action);
  AddCheckCommand(app, action);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version go to standard output and succeed; anything else is
    // a usage error.
    if (error.get_exit_code() == 0) {
      return app.exit(error, streams.out, streams.err);
    }
    streams.err << "vq2: " << error.what() << "\n";
    if (error.get_name() != "CallForHelp") {
      streams.err << "Run 'vq2 --help' for usage.\n";
    }
    return kExitUsage;
  }
  return action ? action(streams) : kExitUsage;
}

}  // namespace vq2::cli
