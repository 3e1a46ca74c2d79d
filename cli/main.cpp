// vq2: make and inspect VQ2 floppy images from a terminal.
#include <cstdlib>
#include <iostream>
#include <optional>

#include "reproducible.h"
#include "run.h"
#include "vq2/services.h"

int main(int argc, char** argv) {
  vq2::cli::Streams streams{std::cin, std::cout, std::cerr};
  // SOURCE_DATE_EPOCH fixes every date and serial, for images that are
  // the same byte for byte from one run to the next.
  const char* epoch_text = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch_text == nullptr || *epoch_text == '\0') {
    return vq2::cli::Run(argc, argv, {streams, vq2::SystemServices()});
  }
  std::optional<int64_t> epoch = vq2::cli::ParseSourceDateEpoch(epoch_text);
  if (!epoch) {
    std::cerr << "vq2: SOURCE_DATE_EPOCH: '" << epoch_text
              << "' is not a number of seconds since 1970\n";
    return vq2::cli::kExitUsage;
  }
  vq2::EpochClock clock(*epoch);
  // Each reseed in a run draws a new sequence of the same series, so the
  // directories one run makes get serials of their own.
  vq2::SeededRandom random(static_cast<uint64_t>(*epoch));
  return vq2::cli::Run(argc, argv, {streams, {clock, random}});
}
