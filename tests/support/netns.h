// Test harness for tests that need real interfaces: a private network
// namespace per test process, veth pairs inside it, raw sockets on their ends,
// and child programs (plcsim, the program under test) that run in the same
// namespace and are always killed and reaped.
//
// Entering the namespace
//   EnterPrivateNetns() moves the whole test process, once, into a private
//   network namespace and a private mount namespace in which a fresh sysfs is
//   mounted on /sys, so /sys/class/net shows the namespace's own interfaces.
//   As root it calls unshare(CLONE_NEWNET | CLONE_NEWNS); otherwise (or when
//   root lacks CAP_SYS_ADMIN) it adds CLONE_NEWUSER and maps the caller's uid
//   and gid to 0 inside, which gives the process and the programs it starts
//   CAP_NET_ADMIN and CAP_NET_RAW there. Nothing outside the namespace changes;
//   everything made inside disappears with the process.
//
//   It must run while the process has a single thread: unshare(CLONE_NEWUSER)
//   refuses a multithreaded caller, and namespaces are per thread, so a thread
//   started earlier would stay outside. Call it before anything starts threads
//   (an open wirepkt adapter has a reader thread): register NetnsEnvironment
//   with ::testing::AddGlobalTestEnvironment, or call it first thing in each
//   test (CORVA_SKIP_WITHOUT_PRIVATE_NETNS does). gtest runs all tests of a
//   binary in one process and ctest runs each in a process of its own; either
//   way the first call decides and later calls return its result.
//
//   When no namespace can be made, tests skip with the reason. With the
//   environment variable CORVA_REQUIRE_NETNS set (CI does), they fail instead.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corva::testsupport {

// True once the process is inside its private namespaces; otherwise false with
// *reason (may be null) telling why. Only the first call does the work.
bool EnterPrivateNetns(std::string* reason);

// True when CORVA_REQUIRE_NETNS is set to anything but "" or "0".
bool NetnsRequired();

// Enters the namespace when the test program starts running tests.
class NetnsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

// Runs a program to its end in the current namespaces (argv[0] is a path or a
// name looked up in PATH), collecting its standard output and error into
// *output. Returns its exit code, or -1 when it could not start, was killed by
// a signal or was still running after timeoutMs (it is killed then).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               int timeoutMs = 30000);

// iproute2's `ip`, by absolute path; empty when it is not installed.
const std::string& IpCommand();
// Runs `ip <args>`; true on exit code 0, otherwise false with the command and
// its output in *error.
bool RunIp(const std::vector<std::string>& args, std::string* error);

using MacAddress = std::array<uint8_t, 6>;

// The interface's address as /sys/class/net/<ifname>/address shows it.
bool ReadLinkAddress(const std::string& ifname, MacAddress* mac);
// Sets the interface's address (`ip link set <ifname> address ...`).
bool SetLinkAddress(const std::string& ifname, const MacAddress& mac, std::string* error);

// A veth pair in the current namespace; deleted again by the destructor.
class VethPair {
 public:
  VethPair(std::string endA, std::string endB) : a_(std::move(endA)), b_(std::move(endB)) {}
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  // Creates the pair, turns IPv6 off on both ends (no router solicitations or
  // neighbour discovery on the wire) and brings both ends up.
  bool Create(std::string* error);
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  std::string a_;
  std::string b_;
  bool created_ = false;
};

// A raw AF_PACKET socket on one interface: sends frames as given and receives
// frames that arrive from the wire (its own interface's sends are skipped).
class RawLink {
 public:
  RawLink() = default;
  ~RawLink();
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  bool Open(const std::string& ifname, std::string* error);
  bool Send(const std::vector<uint8_t>& frame);
  // The next frame to arrive within timeoutMs; empty when none came.
  std::vector<uint8_t> Receive(int timeoutMs);
  // The first frame within timeoutMs for which match() is true; others are
  // discarded. Empty when none came.
  std::vector<uint8_t> ReceiveMatching(
      const std::function<bool(const std::vector<uint8_t>&)>& match, int timeoutMs);

 private:
  int fd_ = -1;
};

// A program started in the current namespaces. Whatever happens to the test
// (a failed assertion, an early return) the destructor ends it: SIGTERM to its
// process group, SIGKILL after a grace period, then it is reaped. If the test
// process itself dies, the kernel sends it SIGKILL (PR_SET_PDEATHSIG; tied to
// the thread that started it, so start children from the test's main thread).
// Its standard output and error go to an unlinked temporary file (Output()),
// standard input is /dev/null.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is a path or a name looked up in PATH. `environment` entries
  // ("NAME=value") are added to this process's environment, replacing entries
  // of the same name. False with *error when it cannot be started (a failed
  // exec included) or when the previous program of this object still runs.
  bool Start(const std::vector<std::string>& argv, std::string* error = nullptr,
             const std::vector<std::string>& environment = {});
  pid_t pid() const { return pid_; }
  // True while it runs.
  bool Running();
  // Waits up to timeoutMs for it to end by itself; true when it has ended.
  bool Wait(int timeoutMs);
  // Ends it (SIGTERM to its group, up to graceMs, then SIGKILL to the group)
  // and reaps it. Repeatable; a program that has ended is only reaped.
  void Stop(int graceMs = 2000);

  bool Exited() const;     // ended by exit(); ExitCode() is then valid
  int ExitCode() const;    // -1 unless Exited()
  int TermSignal() const;  // the signal that ended it, or 0
  std::string Output() const;

 private:
  bool Ended();
  pid_t pid_ = -1;
  bool ended_ = false;
  bool reaped_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
  int outputFd_ = -1;
};

}  // namespace corva::testsupport

// Skips the current test (or fails it when CORVA_REQUIRE_NETNS is set) unless
// the process is inside its private network namespace.
#define CORVA_SKIP_WITHOUT_PRIVATE_NETNS()                                      \
  do {                                                                          \
    std::string corvaNetnsReason;                                               \
    if (!::corva::testsupport::EnterPrivateNetns(&corvaNetnsReason)) {          \
      if (::corva::testsupport::NetnsRequired()) {                              \
        GTEST_FAIL() << "CORVA_REQUIRE_NETNS is set, but " << corvaNetnsReason; \
      }                                                                         \
      GTEST_SKIP() << corvaNetnsReason;                                         \
    }                                                                           \
  } while (0)
