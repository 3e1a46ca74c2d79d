#include "vq2/ui/session.h"

#include <utility>

namespace vq2::ui {

Session::Session(const Profile& profile, DialogServices& dialogs,
                 Services services)
    : dialogs_(dialogs),
      services_(services),
      device_(image_store_),
      volume_(device_, profile, services) {}

Session::Session(const Profile& profile, DialogServices& dialogs,
                 Services services, SectorDevice& device)
    : dialogs_(dialogs),
      services_(services),
      device_(device),
      volume_(device_, profile, services) {}

void Session::set_image_path(std::filesystem::path path) {
  image_path_ = std::move(path);
  image_store_.set_path(image_path_);
}

}  // namespace vq2::ui
