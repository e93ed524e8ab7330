// corvactl: the Corvalink utility from the command line.
#include "cli/commands.h"

int main(int argc, char** argv) {
  return corva::cli::Main(argc, argv);
}
