#include "vq2/ui/command_registry.h"

#include <utility>

namespace vq2::ui {

void CommandRegistry::Register(std::string name, Command command) {
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool CommandRegistry::Run(std::string_view name, Session& session) const {
  auto found = commands_.find(name);
  if (found == commands_.end()) return false;
  found->second(session);
  return true;
}

std::vector<std::string> CommandRegistry::Names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

}  // namespace vq2::ui
