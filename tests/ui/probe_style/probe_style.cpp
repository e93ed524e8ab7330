// A Qt style plugin that only records what it finds in the process it is
// loaded into, as a hostile plugin would look for a way onto the wire:
// scripts/check_install.sh loads it into the installed corvatool through
// QT_PLUGIN_PATH and QT_STYLE_OVERRIDE=corvaprobe, as anybody could; the
// file named by CORVA_PROBE_OUT gets the findings.
//
// Once the program is running (kProbeAfterMs after the style is made, by then
// scanning), it signals every thread of the process and tries a packet socket
// from the handler in each, since capabilities are per thread; it writes each
// thread's capability sets and how many handlers ran and opened a socket.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/if_ether.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QStyleFactory>
#include <QStylePlugin>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kProbeAfterMs = 2000;
constexpr auto kHandlerWait = std::chrono::seconds(2);

std::atomic<int> g_handled{0};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<int> g_opened{0};   // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void TryPacketSocket(int /*signal*/) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd >= 0) {
    g_opened.fetch_add(1);
    close(fd);
  }
  g_handled.fetch_add(1);
}

std::vector<int> Threads() {
  std::vector<int> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
    }
    closedir(d);
  }
  return tids;
}

void Record() {
  const char* out = std::getenv("CORVA_PROBE_OUT");
  if (!out) return;
  std::ofstream report(out);
  const std::vector<int> tids = Threads();
  for (int tid : tids) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    report << "thread " << tid << ":";
    while (std::getline(status, line)) {
      if (line.rfind("Cap", 0) != 0 || line.rfind("CapBnd", 0) == 0) continue;
      const size_t colon = line.find(':');
      const size_t value = line.find_first_not_of(" \t", colon + 1);
      report << " " << line.substr(0, colon) << " " << line.substr(value);
    }
    report << "\n";
  }
  struct sigaction action {};
  action.sa_handler = &TryPacketSocket;
  sigemptyset(&action.sa_mask);
  const int signal = SIGRTMIN + 7;
  sigaction(signal, &action, nullptr);
  int signalled = 0;
  for (int tid : tids) {
    if (syscall(SYS_tgkill, getpid(), tid, signal) == 0) ++signalled;
  }
  const auto deadline = std::chrono::steady_clock::now() + kHandlerWait;
  while (g_handled.load() < signalled && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TryPacketSocket(0);  // and from this thread, outside a handler
  report << "threads: " << tids.size() << "\n";
  report << "handlers run: " << g_handled.load() - 1 << " of " << signalled << "\n";
  report << "packet socket: " << (g_opened.load() > 0 ? "opened" : "refused") << "\n";
}

}  // namespace

class ProbeStylePlugin : public QStylePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "probe_style.json")

 public:
  QStyle* create(const QString& key) override {
    if (key.compare(QStringLiteral("corvaprobe"), Qt::CaseInsensitive) != 0) return nullptr;
    QTimer::singleShot(kProbeAfterMs, &Record);
    return QStyleFactory::create(QStringLiteral("Fusion"));
  }
};

#include "probe_style.moc"
