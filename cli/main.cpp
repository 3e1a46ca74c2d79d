// vq2: make and inspect VQ2 floppy images from a terminal.
#include <CLI/CLI.hpp>
#include <iostream>

#include "run.h"

int main(int argc, char** argv) {
  return vq2::cli::Run(argc, argv, {std::cout, std::cerr});
}
