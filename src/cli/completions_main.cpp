// Writes corvactl's shell completions, made from its option table, into the
// directory given: corvactl.bash, _corvactl (zsh) and corvactl.fish. Run by
// the build; not installed.
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: corvactl-completions DIRECTORY\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"corvactl.bash", corva::cli::BashCompletion()},
      {"_corvactl", corva::cli::ZshCompletion()},
      {"corvactl.fish", corva::cli::FishCompletion()},
  };
  for (const auto& f : files) {
    const std::string path = dir + "/" + f.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << f.text;
    out.close();
    if (!out) {
      std::fprintf(stderr, "corvactl-completions: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
