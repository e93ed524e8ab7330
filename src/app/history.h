// The rate history, fed once for every front end: each scan end and each
// monitor cycle end that the engine delivers becomes one record of
// store/history.h, written off the engine's thread.
#pragma once

#include <functional>
#include <string>

namespace corva::app {

// Starts recording into store::HistoryPath() with the retention of
// corvalink.conf. Returns false when the history is off: switched off by the
// settings file (`*message` empty) or the database cannot be used (`*message`
// says why, in one sentence). `onOff` is told once, on the writer's thread,
// if the history switches off later while running.
bool StartHistory(std::string* message, std::function<void(const std::string&)> onOff);
// Writes what is queued and stops recording.
void StopHistory();
// "" while the history records (or was never started); why it is off otherwise.
std::string HistoryOffReason();

}  // namespace corva::app
