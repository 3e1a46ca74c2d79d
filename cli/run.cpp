#include "run.h"

#include <ostream>
#include <string>
#include <string_view>

#include "vq2/version.h"

namespace vq2::cli {

int Run(int argc, const char* const* argv, const Environment& environment) {
  const Streams& streams = environment.streams;
  CLI::App app{
      "vq2: make, inspect and change VQ2 file systems on 1.44 MB "
      "floppy image files",
      "vq2"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vq2 ") + kVersion);
  Action action;
  AddImageCommands(app, action);
  AddDirectoryCommands(app, action);
  AddFileCommands(app, action);
  AddStartupCommands(app, action);
  AddCheckCommand(app, action);
  AddDefragCommand(app, action);
  // A first word that is no option and no sub-command is named as such,
  // rather than taken for a missing one.
  const std::string first = argc > 1 ? argv[1] : "";
  if (!first.empty() && first[0] != '-' &&
      app.get_subcommands(
             [&](CLI::App* command) { return command->check_name(first); })
          .empty()) {
    streams.err << "vq2: unknown command '" << first << "'\n"
                << "Run 'vq2 --help' for usage.\n";
    return kExitUsage;
  }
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
  return action ? action(environment) : kExitUsage;
}

}  // namespace vq2::cli
