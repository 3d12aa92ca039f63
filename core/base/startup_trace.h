// Timings for the benchmarks. With MORPHELIO_STARTUP_TRACE set in the environment each marked start-up step
// is written to stderr as "startup-trace <step> <ms since main> <ms since the process started>", and each
// moment or figure of the preview loop as "startup-trace <name> <value>"; users never set it, and without it
// a mark costs one test of a flag.
#pragma once

#include <string_view>

namespace mph::startup_trace {

// Whether the environment asked for the trace.
bool enabled();

// Notes the time of a step. The first call (main's entry) fixes the clock's zero.
void mark(std::string_view step);

// Writes a figure the program measured itself (e.g. a time taken from the page) under the trace's prefix.
void report(std::string_view name, double value);

// Writes the monotonic clock's reading in milliseconds under `name`: the clock a benchmark reads too, so it
// can set a moment here against one it saw itself (a child's exit).
void moment(std::string_view name);

}  // namespace mph::startup_trace
