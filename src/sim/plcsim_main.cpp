// plcsim: serves a simulated powerline network on real Ethernet interfaces.
//
//   plcsim [--verbose] [--seed N] [--state-file PATH] SCENARIO.json IFACE...
//   plcsim --version
//
// The scenario's local devices sit behind the given interfaces, one per
// interface, in order; local devices beyond the last interface stay on the
// wiring as stations of the others. plcsim plays the devices, not the
// utility: it opens each interface as corvalink-wire does (wire::PacketPorts:
// a packet socket with a receive ring and a kernel filter, the one packet path
// of the programs), takes only frames of EtherType 0x887B that arrive from
// the wire, and sends the devices'
// answers after their latency from a timer queue in its poll loop. It runs
// until SIGINT or SIGTERM and then exits 0; a bad command line or scenario
// exits 2, an interface that cannot be opened 1. With --state-file it writes
// what every device holds, as JSON, when it stops and on SIGUSR1.
#include <fcntl.h>
#include <linux/filter.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "corva_version.h"
#include "frame/layout.h"
#include "frame/mac.h"
#include "sim/describe.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "wire/packet_ports.h"

namespace {

using corva::sim::Network;
using corva::sim::Reply;

constexpr int kExitUsage = 2;
constexpr int kExitInterface = 1;
constexpr uint32_t kSnapLength = corva::frame::kMaxFrame;  // a whole frame, no FCS

// The two signals share one pipe, so the byte's value tells Run which of them came.
constexpr char kStopByte = 1;
constexpr char kStateByte = 2;

// Written by the signal handler, so it cannot live in an object.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
int g_stopPipe[2] = {-1, -1};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void OnStopSignal(int) {
  // Nothing to do when the pipe is full: a stop is already pending.
  [[maybe_unused]] ssize_t n = write(g_stopPipe[1], &kStopByte, 1);
}

// Leaves the writing of the file to Run, because little beyond write() may be called in a signal
// handler. If the pipe is full, this request is dropped.
void OnStateSignal(int) {
  [[maybe_unused]] ssize_t n = write(g_stopPipe[1], &kStateByte, 1);
}

// Management frames only, whole: ldh [12]; jeq #0x887B, 0, 1; ret #1514; ret #0.
const corva::wirepkt::BpfInstruction kCaptureFilter[] = {
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, static_cast<uint32_t>(corva::frame::kEtherTypeAt)},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, corva::frame::kEtherType},
    {BPF_RET | BPF_K, 0, 0, kSnapLength},
    {BPF_RET | BPF_K, 0, 0, 0},
};

// Uses the monotonic clock, so setting the system time neither delays nor hurries queued frames.
// The values make sense just as differences.
uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Takes the stream because asked-for help goes to stdout and help after a bad command line to
// stderr.
void Usage(FILE* out) {
  std::fputs(
      "usage: plcsim [--verbose] [--seed N] [--state-file PATH] SCENARIO.json IFACE...\n"
      "Serves the simulated powerline network of SCENARIO.json: the scenario's local\n"
      "devices answer on the given interfaces, one per interface, in order.\n"
      "  --verbose          print one line per management frame received, sent and\n"
      "                     lost on the wiring\n"
      "  --seed N           seed of the losses, latencies and rate jitter instead of\n"
      "                     the scenario's (the same seed repeats a run)\n"
      "  --state-file PATH  write what every device holds, as JSON, on exit and on\n"
      "                     SIGUSR1\n"
      "  --version          print the version and exit\n"
      "Runs until SIGINT or SIGTERM.\n",
      out);
}

struct Interface {
  std::string name;
  int fd = -1;  // what to wait on: the packet socket of its slot in the ports
};

// A frame waiting for its time. `seq` breaks ties, so frames due in the same millisecond leave in
// the order they were scheduled: due 100 with seq 4 goes before due 100 with seq 5, and both
// before due 101.
struct Outgoing {
  uint64_t due;
  uint64_t seq;
  int adapter;
  std::vector<uint8_t> bytes;
  bool operator>(const Outgoing& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

class Server {
 public:
  Server(Network& network, corva::wire::PacketPorts& ports, std::vector<Interface>& interfaces,
         bool verbose, std::string stateFile)
      : network_(network),
        ports_(ports),
        interfaces_(interfaces),
        verbose_(verbose),
        stateFile_(std::move(stateFile)) {
    network_.KeepLostFrames(verbose_);
  }

  int Run() {
    start_ = NowMs();
    network_.Start(start_);
    std::vector<pollfd> fds;
    for (const Interface& i : interfaces_) fds.push_back({i.fd, POLLIN, 0});
    fds.push_back({g_stopPipe[0], POLLIN, 0});

    for (;;) {
      uint64_t now = NowMs();
      Schedule(network_.Tick(now), now);
      SendDue(now);
      const int rc = poll(fds.data(), fds.size(), Timeout(NowMs()));
      if (rc < 0 && errno != EINTR) {
        std::perror("plcsim: poll");
        return kExitInterface;
      }
      if (fds.back().revents != 0) {
        char bytes[16];
        const ssize_t n = read(g_stopPipe[0], bytes, sizeof bytes);
        bool stop = false;
        for (ssize_t i = 0; i < n; ++i) stop = stop || bytes[i] == kStopByte;
        if (stop) return WriteState() ? 0 : kExitInterface;  // SIGINT or SIGTERM
        WriteState();                                        // SIGUSR1
      }
      for (size_t i = 0; i < interfaces_.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int slot = static_cast<int>(i);
        ports_.CheckEvents(slot, fds[i].revents);
        if (ports_.Pollable(slot) < 0) {
          std::fprintf(stderr, "plcsim: %s: the interface went down or away\n",
                       interfaces_[i].name.c_str());
          return kExitInterface;
        }
        ports_.Dispatch(slot, &Server::OnFrame, this);
      }
    }
  }

 private:
  static void OnFrame(void* context, int slot, const uint8_t* bytes, uint32_t length) {
    auto* self = static_cast<Server*>(context);
    const uint64_t now = NowMs();
    self->Log(now, slot, "recv", bytes, length);
    self->Schedule(self->network_.Handle(slot, bytes, length, now), now);
    if (self->verbose_) self->LogLost(now);
  }

  void Schedule(std::vector<Reply> replies, uint64_t now) {
    for (Reply& r : replies) {
      // Local devices beyond the last interface still send notices, and there is nowhere to send
      // those.
      if (r.adapter < 0 || r.adapter >= static_cast<int>(interfaces_.size())) continue;
      queue_.push(Outgoing{now + r.delayMs, seq_++, r.adapter, std::move(r.bytes)});
    }
  }

  void SendDue(uint64_t now) {
    while (!queue_.empty() && queue_.top().due <= now) {
      const Outgoing& o = queue_.top();
      Interface& i = interfaces_[static_cast<size_t>(o.adapter)];
      if (!ports_.Send(o.adapter, o.bytes.data(), static_cast<uint32_t>(o.bytes.size()))) {
        std::fprintf(stderr, "plcsim: %s: cannot send: %s\n", i.name.c_str(), std::strerror(errno));
      } else {
        Log(now, o.adapter, "send", o.bytes.data(), o.bytes.size());
      }
      queue_.pop();
    }
  }

  // Writes the devices' state whole: to a temporary file, then renamed.
  bool WriteState() {
    // Having no file to write counts as success, so a normal stop still exits 0.
    if (stateFile_.empty()) return true;
    // The temporary file sits beside the target, so the rename stays within one file system and a
    // reader sees either the old state or the new one. The inner block closes the file before it
    // is renamed.
    const std::string temporary = stateFile_ + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << corva::sim::DescribeState(network_);
      out.flush();
      // Tested after the flush, so a failed open, a failed write and a full disk all end up here,
      // with the previous state file left in place.
      if (!out) {
        std::fprintf(stderr, "plcsim: %s: cannot write the state\n", temporary.c_str());
        return false;
      }
    }
    if (std::rename(temporary.c_str(), stateFile_.c_str()) != 0) {
      std::fprintf(stderr, "plcsim: %s: %s\n", stateFile_.c_str(), std::strerror(errno));
      return false;
    }
    std::printf("plcsim: state written to %s\n", stateFile_.c_str());
    std::fflush(stdout);
    return true;
  }

  void LogLost(uint64_t now) {
    for (const corva::sim::LostFrame& lost : network_.TakeLostFrames()) {
      // LogLine uses the adapter as an index into the interfaces, so losses of local devices
      // without one are left out.
      if (lost.adapter < 0 || lost.adapter >= static_cast<int>(interfaces_.size())) continue;
      const std::string what = corva::sim::DescribeFrame(lost.bytes.data(), lost.bytes.size()) +
                               (lost.toDevice ? " (to " : " (from ") + lost.device + ")";
      LogLine(now, lost.adapter, "lost", what);
    }
  }

  // Sleeps until the next queued frame or timed event; forever when there is none.
  int Timeout(uint64_t now) const {
    uint64_t next = network_.NextTickMs();
    if (!queue_.empty()) next = std::min(next, queue_.top().due);
    if (next == corva::sim::kForever) return -1;
    if (next <= now) return 0;
    // The limit keeps the value within an int. Waking early is harmless, as the loop finds nothing
    // due and sleeps again: a wait of 150000 ms becomes 60000, 60000 and 30000.
    return static_cast<int>(std::min<uint64_t>(next - now, 60'000));
  }

  void Log(uint64_t now, int adapter, const char* direction, const uint8_t* frame, size_t length) {
    // Returns before the frame is described, so a quiet run spends no time building text.
    if (!verbose_) return;
    LogLine(now, adapter, direction, corva::sim::DescribeFrame(frame, length));
  }

  void LogLine(uint64_t now, int adapter, const char* direction, const std::string& what) {
    const uint64_t t = now - start_;
    // Seconds and milliseconds since the start: 12345 ms prints as 12.345. The flush after it lets
    // a reader on a pipe see each line at once.
    std::printf("%6llu.%03llu %-10s %s %s\n", static_cast<unsigned long long>(t / 1000),
                static_cast<unsigned long long>(t % 1000),
                interfaces_[static_cast<size_t>(adapter)].name.c_str(), direction, what.c_str());
    std::fflush(stdout);
  }

  Network& network_;
  corva::wire::PacketPorts& ports_;
  std::vector<Interface>& interfaces_;
  bool verbose_;
  std::string stateFile_;
  uint64_t start_ = 0;
  uint64_t seq_ = 0;
  // std::greater puts the smallest entry on top, so top() is the next frame to send.
  std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<Outgoing>> queue_;
};

// Opens interface `i` as slot `slot` of the ports and lets its management
// frames in; false (and says why) when it cannot.
bool OpenInterface(corva::wire::PacketPorts& ports, int slot, Interface& i) {
  namespace proto = corva::wirepkt::helper;
  uint8_t mac[proto::kMacLength] = {};
  const uint32_t failure = ports.Open(slot, i.name, mac);
  if (failure != 0) {
    std::fprintf(stderr, "plcsim: %s: cannot open: %s\n", i.name.c_str(),
                 failure == proto::kErrPermission    ? "no permission to capture (CAP_NET_RAW)"
                 : failure == proto::kErrNotEthernet ? "not an Ethernet interface (or no such one)"
                                                     : "the system refused a packet socket");
    return false;
  }
  if (!ports.Install(slot, kCaptureFilter, std::size(kCaptureFilter))) {
    std::fprintf(stderr, "plcsim: %s: the kernel refused the capture filter\n", i.name.c_str());
    return false;
  }
  i.fd = ports.Pollable(slot);
  return i.fd >= 0;
}

// The pipe comes first because the handlers write to it. It is non-blocking at both ends, so
// neither a handler nor Run can get stuck on it.
bool InstallStopSignals() {
  if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Same mask and flags as the stop action; just the handler differs.
  struct sigaction state = action;
  state.sa_handler = OnStateSignal;
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
         sigaction(SIGUSR1, &state, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::optional<uint64_t> seed;
  std::string stateFile;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--verbose" || a == "-v") {
      verbose = true;
    } else if (a == "--seed" || a == "--state-file") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "plcsim: %s needs a value\n", a.c_str());
        Usage(stderr);
        return kExitUsage;
      }
      const std::string value = argv[++i];
      if (a == "--state-file") {
        stateFile = value;
        continue;
      }
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0) {
        std::fprintf(stderr, "plcsim: --seed: not a whole number: %s\n", value.c_str());
        return kExitUsage;
      }
      seed = n;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("plcsim %s\n", corva::kVersion);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "plcsim: unknown option %s\n", a.c_str());
      Usage(stderr);
      return kExitUsage;
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2) {
    Usage(stderr);
    return kExitUsage;
  }

  corva::sim::Scenario scenario;
  std::string error;
  if (!corva::sim::LoadScenarioFile(args[0], &scenario, &error)) {
    std::fprintf(stderr, "plcsim: %s\n", error.c_str());
    return kExitUsage;
  }
  if (seed) scenario.seed = *seed;
  const size_t interfaceCount = args.size() - 1;
  if (interfaceCount > scenario.localDevices.size()) {
    std::fprintf(stderr,
                 "plcsim: %s: /localDevices: the scenario has %zu local device(s) but %zu "
                 "interfaces were given\n",
                 args[0].c_str(), scenario.localDevices.size(), interfaceCount);
    return kExitUsage;
  }

  if (interfaceCount > corva::wirepkt::helper::kMaxAdapters) {
    std::fprintf(stderr, "plcsim: at most %u interfaces\n", corva::wirepkt::helper::kMaxAdapters);
    return kExitUsage;
  }
  corva::wire::PacketPorts ports;  // closes what it opened when it goes
  std::vector<Interface> interfaces(interfaceCount);
  for (size_t i = 0; i < interfaceCount; ++i) {
    interfaces[i].name = args[i + 1];
    if (!OpenInterface(ports, static_cast<int>(i), interfaces[i])) return kExitInterface;
  }
  if (!InstallStopSignals()) {
    std::perror("plcsim: signals");
    return kExitInterface;
  }

  Network network(std::move(scenario));
  std::string banner = "plcsim: serving " + args[0] + ":";
  for (size_t i = 0; i < interfaces.size(); ++i) {
    const corva::sim::DeviceState& d = network.Local(static_cast<int>(i));
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside
    // std::string for a literal prepended to a temporary string.
    banner.push_back(' ');
    banner += corva::frame::MacText(d.mac);
    banner += " (kind ";
    banner += std::to_string(d.kind);
    banner += ") on ";
    banner += interfaces[i].name;
    if (i + 1 < interfaces.size()) banner.push_back(',');
  }
  std::printf("%s\n", banner.c_str());
  std::fflush(stdout);

  Server server(network, ports, interfaces, verbose, stateFile);
  return server.Run();
}
