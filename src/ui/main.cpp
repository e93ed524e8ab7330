#include "ui/program.h"

int main(int argc, char** argv) {
  return corva::ui::RunCorvatool(argc, argv);
}
