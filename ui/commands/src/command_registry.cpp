/*
 * Keeps commands under their names with the volume access each needs, and runs one inside a
 * session scope opened for that access.
 */
#include "vq2/ui/command_registry.h"

#include <optional>
#include <utility>

namespace vq2::ui {

void CommandRegistry::Register(std::string name, Command command,
                               VolumeAccess access) {
  // Registering a name again replaces its command and access.
  commands_.insert_or_assign(std::move(name),
                             Entry{std::move(command), access});
}

bool CommandRegistry::Run(std::string_view name, Session& session) const {
  auto found = commands_.find(name);
  if (found == commands_.end()) return false;
  const Entry& entry = found->second;
  // Held until the command has ended.
  std::optional<CommandScope> scope = session.BeginCommand(entry.access);
  // Without a scope the command is skipped, yet Run returns true: false means only an unknown
  // name.
  if (scope) entry.command(session);
  return true;
}

std::vector<std::string> CommandRegistry::Names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, entry] : commands_) names.push_back(name);
  return names;
}

}  // namespace vq2::ui
