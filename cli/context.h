// What every vq2 sub-command is handed, and the one way a sub-command's
// options and run are bound to the parser.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image_session.h"
#include "messages.h"
#include "vq2/host/file_replacement.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/volume.h"

namespace vq2::cli {

// Gives the device a mount works on in place of the image itself, or
// nullptr to use the image; a test build puts a fault-injecting device
// there. The device returned may keep image.
using MountDeviceHook = DeviceHook;

// What the process gives vq2: its streams, and the clock and random source
// behind dates and serial numbers. Tests pass fixed ones, so that what vq2
// writes and prints is the same on every run.
struct Environment {
  Streams streams;
  Services services;
  // Empty in the program: vq2 mount serves the image itself.
  MountDeviceHook mount_device = nullptr;
  // Empty in the program: every other sub-command works on the image
  // itself.
  DeviceHook image_device = nullptr;
};

// How a sub-command uses the image it names.
enum class ImageUse {
  kNone,    // names no image of the session (mkfs makes a new file)
  kReads,   // the session's image, opened read-only and mounted
  kWrites,  // the session's image, opened for writing and mounted
  kOwn,     // opens what it needs itself (check, mount, batch)
};

// What a sub-command runs with. For a sub-command that reads or writes its
// image the dispatcher has mounted it before the run, and volume() is it.
struct Context {
  Streams streams;
  Services services;
  ImageSession& session;
  // The image path as messages name it ("vq2: SUBJECT: ..."); empty for a
  // sub-command that names no image.
  std::string subject;
  const MountDeviceHook& mount_device;
  // What a sub-command that opens its image itself puts between the image
  // and its work (Environment::image_device).
  const DeviceHook& image_device;
  Volume* mounted = nullptr;

  Volume& volume() const { return *mounted; }
  // Whether the host files the sub-command writes are flushed (--sync).
  host::Sync host_sync() const { return session.host_sync(); }
};

// The sub-command the parse chose, set by its callback.
struct Chosen {
  std::string subject;
  // --json was given: a failure that prints nothing on standard output
  // prints the JSON error object there (json_text.h).
  bool json = false;
  // Checks what can be checked before the image is opened, so that a bad
  // argument is told first; false when it printed why. Empty: none.
  std::function<bool(Context&)> ready;
  std::function<int(Context&)> run;
  // Puts the options of every sub-command built with this back to their
  // defaults: a parser parsed again (a batch's next line) writes only the
  // options that line gives.
  std::vector<std::function<void()>> restore_defaults;
};

// The subject of messages: the image an options struct names, if it names
// one.
template <typename Options>
std::string SubjectOf(const Options& options) {
  if constexpr (requires { options.image; }) {
    return options.image;
  } else {
    return {};
  }
}

// Whether an options struct asks for JSON output.
template <typename Options>
bool JsonAsked(const Options& options) {
  if constexpr (requires { options.json; }) {
    return options.json;
  } else {
    return false;
  }
}

// Binds a sub-command's parsed options to its run: when command is chosen,
// chosen runs run over options, after ready when one is given.
template <typename Options>
void Choose(CLI::App& command, Chosen& chosen, std::shared_ptr<Options> options,
            int (*run)(const Options&, Context&),
            bool (*ready)(Options&, Context&) = nullptr) {
  chosen.restore_defaults.push_back(
      [options, defaults = *options] { *options = defaults; });
  command.callback([&chosen, options, run, ready] {
    chosen.subject = SubjectOf(*options);
    chosen.json = JsonAsked(*options);
    chosen.ready = nullptr;
    if (ready) {
      chosen.ready = [options, ready](Context& context) {
        return ready(*options, context);
      };
    }
    chosen.run = [options, run](Context& context) {
      return run(*options, context);
    };
  });
}

}  // namespace vq2::cli
