#include "run.h"

#include <ostream>
#include <string>
#include <string_view>

#include "vq2/version.h"

namespace vq2::cli {
namespace {

using AddFamily = void (*)(CLI::App&, Action&);

// Which registration brings each sub-command.
struct Family {
  std::string_view command;
  AddFamily add;
};
constexpr Family kFamilies[] = {
    {"mkfs", AddImageCommands},      {"info", AddImageCommands},
    {"mkdir", AddDirectoryCommands}, {"rmdir", AddDirectoryCommands},
    {"find", AddDirectoryCommands},  {"ls", AddFileCommands},
    {"put", AddFileCommands},        {"get", AddFileCommands},
    {"rm", AddFileCommands},         {"mv", AddFileCommands},
    {"startup", AddStartupCommands}, {"batch", AddBatchCommand},
    {"check", AddCheckCommand},      {"defrag", AddDefragCommand},
    {"mount", AddMountCommands},     {"umount", AddMountCommands},
};

// Every sub-command, registered on app; the one chosen sets action.
void AddCommands(CLI::App& app, Action& action) {
  AddImageCommands(app, action);
  AddDirectoryCommands(app, action);
  AddFileCommands(app, action);
  AddStartupCommands(app, action);
  AddCheckCommand(app, action);
  AddMountCommands(app, action);
  AddBatchCommand(app, action);
  AddDefragCommand(app, action);
}

// The family that brings command, or every sub-command when none does (the
// parse then says what is wrong, and --help lists them all). Building the
// parser of every sub-command was a fifth of a short command's run, and a
// batch builds one a line; the others cannot be chosen once command is.
void AddCommandsFor(CLI::App& app, Action& action, std::string_view command) {
  for (const Family& family : kFamilies) {
    if (family.command == command) return family.add(app, action);
  }
  AddCommands(app, action);
}

// The first argument that is no option: the sub-command's name, since no
// global option takes a value. Empty when there is none.
std::string_view SubCommandWord(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (!word.starts_with('-')) return word;
  }
  return {};
}

// Parses argv into app; returns -1 when the chosen sub-command is to run,
// else the exit status of help (0) or of a usage error (2), which it has
// printed.
int Parse(CLI::App& app, int argc, const char* const* argv, Streams streams) {
  // A first word that is no option and no sub-command is named as such,
  // rather than taken for a missing one.
  const std::string word(SubCommandWord(argc, argv));
  if (!word.empty() && app.get_subcommands([&](CLI::App* command) {
                            return command->check_name(word);
                          })
                           .empty()) {
    streams.err << "vq2: unknown command '" << word << "'\n"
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
  return -1;
}

// Whether the sub-command app chose only reads its image.
bool ChoiceOnlyReads(const CLI::App& app) {
  std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) return false;
  std::vector<CLI::App*> sub = chosen.front()->get_subcommands();
  return OnlyReads(chosen.front()->get_name(),
                   sub.empty() ? std::string() : sub.front()->get_name());
}

constexpr const char* kDescription =
    "vq2: make, inspect and change VQ2 file systems on 1.44 MB floppy image "
    "files";

// Runs action with streams that carry session.
int RunAction(const Action& action, const Environment& environment,
              ImageSession& session) {
  Streams streams = environment.streams;
  streams.session = &session;
  return action({streams, environment.services});
}

}  // namespace

int Run(int argc, const char* const* argv, const Environment& environment) {
  CLI::App app{kDescription, "vq2"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vq2 ") + kVersion);
  bool sync = false;
  app.add_flag("--sync", sync,
               "flush the image and every host file written to the medium "
               "before exiting (default: no flush; the system writes them "
               "back in its own time)");
  Action action;
  AddCommandsFor(app, action, SubCommandWord(argc, argv));
  if (int status = Parse(app, argc, argv, environment.streams); status >= 0) {
    return status;
  }
  if (!action) return kExitUsage;

  ImageSession session(ChoiceOnlyReads(app) ? host::ImageAccess::kRead
                                            : host::ImageAccess::kWrite,
                       sync);
  int status = RunAction(action, environment, session);
  Streams streams = environment.streams;
  if (!session.Finish(streams) && status == kExitOk) status = kExitFailure;
  return status;
}

int RunInSession(int argc, const char* const* argv,
                 const Environment& environment, ImageSession& session) {
  CLI::App app{kDescription, "vq2"};
  app.require_subcommand(1);
  Action action;
  AddCommandsFor(app, action, SubCommandWord(argc, argv));
  if (int status = Parse(app, argc, argv, environment.streams); status >= 0) {
    return status;
  }
  if (!action) return kExitUsage;
  return RunAction(action, environment, session);
}

}  // namespace vq2::cli
