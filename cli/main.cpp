// vq2: make and inspect VQ2 floppy images from a terminal.
#include <iostream>

#include "run.h"
#include "vq2/services.h"

int main(int argc, char** argv) {
  return vq2::cli::Run(
      argc, argv, {{std::cin, std::cout, std::cerr}, vq2::SystemServices()});
}
