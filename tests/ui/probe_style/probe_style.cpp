// A Qt style plugin that only records what it finds in the process it is
// loaded into: its capability sets and whether it can open a packet socket.
// scripts/check_install.sh loads it into the installed corvatool through
// QT_PLUGIN_PATH and QT_STYLE_OVERRIDE=corvaprobe, as anybody could; the
// file named by CORVA_PROBE_OUT gets the findings.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStyleFactory>
#include <QStylePlugin>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void Record() {
  const char* out = std::getenv("CORVA_PROBE_OUT");
  if (!out) return;
  std::ofstream report(out);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Cap", 0) == 0) {
      const size_t colon = line.find(':');
      const size_t value = line.find_first_not_of(" \t", colon + 1);
      report << line.substr(0, colon) << ": " << line.substr(value) << "\n";
    }
  }
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  report << "packet socket: " << (fd >= 0 ? "opened" : "refused") << "\n";
  if (fd >= 0) close(fd);
}

}  // namespace

class ProbeStylePlugin : public QStylePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "probe_style.json")

 public:
  QStyle* create(const QString& key) override {
    if (key.compare(QStringLiteral("corvaprobe"), Qt::CaseInsensitive) != 0) return nullptr;
    Record();
    return QStyleFactory::create(QStringLiteral("Fusion"));
  }
};

#include "probe_style.moc"
