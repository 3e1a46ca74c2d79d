// Registering a sub-command whose options live in a shared object, so that
// the action set by the callback outlives the parse.
#pragma once

#include <memory>

#include "support.h"

namespace vq2::cli {

// Adds the sub-command name; setup declares its options into an Options
// object, and run is what the action calls.
template <typename Options, typename Setup, typename Runner>
CLI::App* AddCommand(CLI::App& app, Action& action, const char* name,
                     const char* description, Setup setup, Runner run) {
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(name, description);
  setup(*command, *options);
  command->callback([&action, options, run] {
    action = [options, run](const Environment& environment) {
      return run(*options, environment);
    };
  });
  return command;
}

}  // namespace vq2::cli
