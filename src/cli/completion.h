// The shell completions of corvactl, made from its option and command table
// (cli/options.h) when the program is built: bash, zsh and fish.
#pragma once

#include <string>

namespace corva::cli {

// The bash completion script (bash-completion's completions/corvactl).
std::string BashCompletion();
// The zsh completion function (_corvactl, for a directory on $fpath).
std::string ZshCompletion();
// The fish completions (vendor_completions.d/corvactl.fish).
std::string FishCompletion();

}  // namespace corva::cli
