// Commands addressed by the object name of the menu entry or button that
// starts them ("kivoNewImage", "Command1"). Each family of commands
// registers its own; the window runs whatever is registered under the name
// of the control that was chosen, and nothing for a name without a command.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vq2/ui/session.h"

namespace vq2::ui {

using Command = std::function<void(Session&)>;

class CommandRegistry {
 public:
  // Registers command under name, replacing what was registered before.
  void Register(std::string name, Command command);
  // Runs the command registered under name to its end. Returns false, and
  // does nothing, when there is none.
  bool Run(std::string_view name, Session& session) const;
  // The registered names in alphabetical order.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace vq2::ui
