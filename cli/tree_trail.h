// The directories a walk of a tree is in, from the top down: what tells a
// damaged volume whose directory lists one it is in (a cycle) from a tree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "terminal_names.h"

namespace vq2::cli {

class TreeTrail {
 public:
  // Walks into the directory at address, known as path (Latin-1).
  void Enter(uint32_t address, std::string path) {
    in_.push_back({address, std::move(path)});
  }
  void Leave() { in_.pop_back(); }

  // Why the directory at address, which the innermost directory lists,
  // cannot be walked into: "'/A/B' lists '/A', a directory it is in: the
  // volume is damaged (run vq2 check)"; empty when it is none of them.
  std::string Cycle(uint32_t address) const {
    auto it = std::find_if(in_.begin(), in_.end(), [address](const In& in) {
      return in.address == address;
    });
    if (it == in_.end() || in_.empty()) return {};
    return Quoted(in_.back().path) + " lists " + Quoted(it->path) +
           ", a directory it is in: the volume is damaged (run vq2 check)";
  }

 private:
  struct In {
    uint32_t address;
    std::string path;
  };
  std::vector<In> in_;
};

}  // namespace vq2::cli
