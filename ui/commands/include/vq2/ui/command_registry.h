// Commands addressed by the object name of the menu entry or button that
// starts them ("kivoNewImage", "Command1"). Each family of commands
// registers its own, saying how each uses the volume; the window runs
// whatever is registered under the name of the control that was chosen, and
// nothing for a name without a command.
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
  // Registers command under name, replacing what was registered before;
  // access tells how it uses the volume.
  void Register(std::string name, Command command,
                VolumeAccess access = kNoAccess);
  // Runs the command registered under name to its end, inside the session's
  // guard for its access (Session::BeginCommand): the image's lock, and the
  // volume read again when another program changed the image; the command
  // does not run when the guard refuses. Returns false, and does nothing,
  // when no command is registered under name.
  bool Run(std::string_view name, Session& session) const;
  // The registered names in alphabetical order.
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    Command command;
    VolumeAccess access;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace vq2::ui
