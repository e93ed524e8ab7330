// corvatool from start to end.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "ui/page.h"
#include "ui/single_instance.h"

namespace corva::ui {

// The box a start shows when the lock is not to be had: corvactl holds it
// (`holder`: which command, and what to do), or the lock file cannot be used
// (`reason` says why).
void ShowNotStartedBox(SingleInstance::Outcome outcome, const QString& reason,
                       const SingleInstance::Holder& holder = {});

// Sets the transaction flag, makes the single-instance test, sets up where
// the files live (--data-dir DIR, CORVALINK_DATA_DIR or the XDG directories),
// shows the main window until OK or Cancel, and ends the process with status
// 0 (1 when the configuration or state directory cannot be used).
int RunCorvatool(int argc, char** argv);

// True once SIGINT, SIGTERM or SIGHUP (a logout, a closed terminal) asked the
// window to end: a Set All stops before its next device, and the window
// closes once the key operation has put the local keys back.
bool QuitRequested();

// --help and --version: what to print (`out`) and the exit status; also for
// an unknown option or argument (status 2, the message in `out`). Nothing when
// the window is to start.
std::optional<int> HandleCommandLine(int argc, char** argv, std::string* out);

// The value of --data-dir DIR or --data-dir=DIR (the last one given), or null.
const char* DataDirArgument(int argc, char** argv);

// Ends the process at once with `status`. The link layer is not torn down: the
// adapters and their reader threads go with the process, as after OK.
[[noreturn]] void EndProcess(app::Engine& engine, int status);

}  // namespace corva::ui
