// One corvatool per user: the single-instance lock it shares with corvactl.
// The kernel releases it when the process ends, however it ends, so a later
// start runs normally.
//
// A second start of corvatool asks the first, over a local socket beside the
// lock file, to bring its window to the front, and ends with status 0 at once.
// When corvactl holds the lock instead, corvatool says so in a message box.
//
// A lock file that cannot be opened or locked at all (a runtime directory that
// is missing or not writable) keeps both programs from starting, each saying
// why: neither can then know that the other is not changing the same settings.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "platform/instance_lock.h"

class QLocalServer;

namespace corva::ui {

class SingleInstance {
 public:
  enum class Outcome {
    kFirst,        // the lock is ours
    kCorvatool,    // another corvatool holds it
    kCorvactl,     // corvactl holds it
    kUnavailable,  // the lock file cannot be opened or locked
  };

  // Takes the lock; when it is held, tells by whom.
  Outcome Take();
  // True when the lock is ours.
  bool Acquire() { return Take() == Outcome::kFirst; }
  // Why the lock was unavailable.
  const std::string& Error() const { return error_; }

  // $XDG_RUNTIME_DIR/corvatool-<uid>.lock, or /tmp/corvatool-<uid>.lock.
  static std::string LockPath() { return platform::InstanceLockPath(); }
  // The socket beside it on which the first corvatool listens.
  static std::string RaiseSocketPath();
  // The name of the program holding the lock file at `path` (the kernel's
  // lock table and the holder's command name), or "" when no process holds it
  // or the holder cannot be seen.
  static std::string HolderName(const std::string& path);
  // The program holding the lock, as far as it can be seen.
  struct Holder {
    std::string name;                // its command name ("corvactl")
    long pid = 0;                    // 0 when not seen
    std::vector<std::string> words;  // the arguments after the program itself ("monitor", ...)
  };
  static Holder HolderOf(const std::string& path);
  // Who held the lock when Take() found it held.
  const Holder& LastHolder() const { return holder_; }
  // Asks the running corvatool to bring its window to the front. False when
  // none listens.
  static bool AskFirstToRaise();

 private:
  platform::InstanceLock lock_;
  std::string error_;
  Holder holder_;
};

// The first corvatool's side of the socket: calls `raise` for every later start.
class RaiseListener : public QObject {
  Q_OBJECT
 public:
  RaiseListener(std::function<void()> raise, QObject* parent = nullptr);
  bool Listening() const;

 private:
  QLocalServer* server_;
  std::function<void()> raise_;
};

// Brings a window to the front: shown, not minimised, raised and active.
void RaiseWindow(QWidget* window);

}  // namespace corva::ui
