// The sub-commands of vq2, one row each: what the dispatcher builds for a
// word, what --help lists, how each uses its image, and which a batch
// takes.
#pragma once

#include <CLI/CLI.hpp>
#include <span>
#include <string_view>

#include "context.h"

namespace vq2::cli {

// Declares a sub-command's options on command and binds its run (Choose).
using AddOptions = void (*)(CLI::App& command, Chosen& chosen);

// How a sub-command of a sub-command ("startup info") uses the image.
struct SubCommandUse {
  std::string_view name;
  ImageUse use;
};

struct CommandRow {
  std::string_view name;
  const char* description;
  AddOptions add;
  ImageUse use;  // for one with sub-commands: of one the subs do not list
  bool in_batch;
  std::span<const SubCommandUse> subs = {};
};

// Every row, in the order --help lists them.
std::span<const CommandRow> CommandTable();

// The row of the sub-command name, or nullptr when there is none.
const CommandRow* FindCommand(std::string_view name);

// How the sub-command command uses its image; sub is the word after the
// image (the name of its own sub-command), which only a row with subs reads.
// A name no row has counts as writing: its parse fails before any use.
ImageUse UseOf(std::string_view command, std::string_view sub);

// The rows' option declarations, one beside each sub-command's run.
void AddMkfsOptions(CLI::App& command, Chosen& chosen);
void AddInfoOptions(CLI::App& command, Chosen& chosen);
void AddMkdirOptions(CLI::App& command, Chosen& chosen);
void AddRmdirOptions(CLI::App& command, Chosen& chosen);
void AddFindOptions(CLI::App& command, Chosen& chosen);
void AddLsOptions(CLI::App& command, Chosen& chosen);
void AddPutOptions(CLI::App& command, Chosen& chosen);
void AddGetOptions(CLI::App& command, Chosen& chosen);
void AddRmOptions(CLI::App& command, Chosen& chosen);
void AddMvOptions(CLI::App& command, Chosen& chosen);
void AddStartupOptions(CLI::App& command, Chosen& chosen);
void AddCheckOptions(CLI::App& command, Chosen& chosen);
void AddMountOptions(CLI::App& command, Chosen& chosen);
void AddUmountOptions(CLI::App& command, Chosen& chosen);
void AddBatchOptions(CLI::App& command, Chosen& chosen);
void AddDefragOptions(CLI::App& command, Chosen& chosen);
void AddUndeleteOptions(CLI::App& command, Chosen& chosen);
void AddMapOptions(CLI::App& command, Chosen& chosen);
void AddRescueOptions(CLI::App& command, Chosen& chosen);
void AddScanOptions(CLI::App& command, Chosen& chosen);
void AddDiffOptions(CLI::App& command, Chosen& chosen);
void AddWriteOptions(CLI::App& command, Chosen& chosen);

}  // namespace vq2::cli
