#include "ui/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corva::ui {

namespace {

constexpr char kLockSuffix[] = ".lock";
constexpr char kRaiseSuffix[] = ".raise";
constexpr char kCorvactlName[] = "corvactl";
constexpr char kRaiseRequest[] = "raise\n";

// The inode field of a line of /proc/locks ("MAJ:MIN:INODE").
bool SameInode(const std::string& field, ino_t inode) {
  // For "08:01:1234567" the part after the last colon is "1234567", compared as decimal text.
  const size_t colon = field.rfind(':');
  if (colon == std::string::npos) return false;
  return field.substr(colon + 1) == std::to_string(inode);
}

}  // namespace

SingleInstance::Outcome SingleInstance::Take() {
  if (lock_.held()) return Outcome::kFirst;
  const std::string path = LockPath();
  switch (lock_.Acquire(path, &error_)) {
    case platform::InstanceLock::Result::kAcquired:
      return Outcome::kFirst;
    case platform::InstanceLock::Result::kUnavailable:
      return Outcome::kUnavailable;
    case platform::InstanceLock::Result::kHeld:
      break;
  }
  holder_ = HolderOf(path);
  return holder_.name == kCorvactlName ? Outcome::kCorvactl : Outcome::kCorvatool;
}

std::string SingleInstance::RaiseSocketPath() {
  std::string path = LockPath();
  const size_t suffix = path.rfind(kLockSuffix);
  // The suffix is cut off only at the very end: "corva.lock" has it at 5, and 5 + 5 is the length
  // 10, which gives "corva.raise". Other paths keep their full text before ".raise".
  if (suffix != std::string::npos && suffix + std::strlen(kLockSuffix) == path.size()) {
    path.resize(suffix);
  }
  return path + kRaiseSuffix;
}

std::string SingleInstance::HolderName(const std::string& path) {
  return HolderOf(path).name;
}

SingleInstance::Holder SingleInstance::HolderOf(const std::string& path) {
  Holder holder;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return holder;
  // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid, file;
    if (!(fields >> id >> kind)) continue;
    if (kind == "->") fields >> kind;  // a waiter
    if (!(fields >> mode >> access >> pid >> file)) continue;
    if (kind != "FLOCK" || !SameInode(file, info.st_ino)) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    if (!std::getline(comm, holder.name)) continue;
    holder.pid = std::strtol(pid.c_str(), nullptr, 10);
    // The words after the program's own: after the first argument whose base
    // name is the command name (a script's interpreter comes before it).
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::vector<std::string> arguments;
    for (std::string word; std::getline(cmdline, word, '\0');) arguments.push_back(word);
    for (size_t i = 0; i < arguments.size(); ++i) {
      const size_t slash = arguments[i].rfind('/');
      const std::string base =
          slash == std::string::npos ? arguments[i] : arguments[i].substr(slash + 1);
      if (base.compare(0, holder.name.size(), holder.name) == 0) {
        holder.words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            arguments.end());
        break;
      }
    }
    return holder;
  }
  return holder;
}

bool SingleInstance::AskFirstToRaise() {
  // A plain socket: the second start has no application object and needs none.
  const std::string path = RaiseSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as the array is refused too, since the copy below includes the terminating
  // null.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const size_t length = std::strlen(kRaiseRequest);
    // The listener may hang up at once; without MSG_NOSIGNAL, sending to a closed connection would
    // end this process with SIGPIPE.
    sent = send(fd, kRaiseRequest, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }
  close(fd);
  return sent;
}

RaiseListener::RaiseListener(std::function<void()> raise, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), raise_(std::move(raise)) {
  const QString path = QString::fromStdString(SingleInstance::RaiseSocketPath());
  // The lock is ours: a socket file left there belongs to an instance that has
  // ended.
  QLocalServer::removeServer(path);
  // Must come before listen(), which creates the socket with these access rights.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->listen(path);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    // The connection itself is the request: the bytes sent are not read. The loop takes all
    // waiting clients, and deleteLater is connected before the disconnect because the signal can
    // come during that call.
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      client->disconnectFromServer();
      if (raise_) raise_();
    }
  });
}

bool RaiseListener::Listening() const {
  return server_->isListening();
}

void RaiseWindow(QWidget* window) {
  if (!window) return;
  // Clears just the minimized bit, so a maximized window comes back maximized.
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace corva::ui
