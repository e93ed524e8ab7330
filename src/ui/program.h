// corvatool from start to end.
#pragma once

namespace corva::ui {

// Sets the transaction flag, makes the single-instance test, shows the main
// window until OK or Cancel, and ends the process with status 0.
int RunCorvatool(int argc, char** argv);

// Ends the process at once with `status`. The link layer is not torn down: the
// adapters and their reader threads go with the process, as after OK.
[[noreturn]] void EndProcess(int status);

}  // namespace corva::ui
