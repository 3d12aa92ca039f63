// The one-shot conversion helper as a program of its own: the application starts it for every native
// conversion that belongs to a job. It links only the converters, so that it starts in a few milliseconds
// where the whole application, with its toolkit and browser libraries to bind, takes a large part of a
// second.
#include <iostream>
#include <string>
#include <vector>

#include "core/convert/helper.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (mph::convert::run_conversion_helper_if_requested(args, std::cout)) return 0;
  std::cerr << "This program is started by Morphelio for its conversions.\n";
  return 2;
}
