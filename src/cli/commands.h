// corvactl's commands: each runs the start-up as the Device page does, then
// the page operation it stands for, and prints its result.
#pragma once

#include "cli/options.h"

namespace corva::cli {

// Runs the parsed command line; returns the exit status.
int Run(const Options& options);

// The whole program: parses argv, prints help or a usage error, runs.
int Main(int argc, char** argv);

}  // namespace corva::cli
