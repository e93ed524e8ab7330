#include "support/netns.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frame/mac.h"

extern char** environ;

namespace corva::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called before close() or another call can overwrite the value.
std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Opens without O_CREAT, since its targets are existing /proc files. The text goes out in a single
// write() because the kernel accepts an id map only as one write; a short write therefore counts
// as failure.
bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrnoText("open " + path);
    return false;
  }
  const ssize_t n = write(fd, text.data(), text.size());
  // close() may change errno, so the value from write() is kept for the message.
  const int saved = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    errno = saved;
    if (error) *error = ErrnoText("write " + path);
    return false;
  }
  return true;
}

// Counts the entries of /proc/self/task, one per thread, leaving out "." and "..". Gives -1 when
// the directory cannot be opened.
int ThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// Checks the preconditions, unshares, maps the ids if a user namespace was needed, then remounts
// /sys. A failure after unshare() does not undo it, so the process may already have left its old
// namespaces when this returns false.
bool EnterOnce(std::string* reason) {
  const int threads = ThreadCount();
  // unshare() moves only the calling thread to the new network namespace, and CLONE_NEWUSER is
  // refused in a process with several threads.
  if (threads > 1) {
    *reason = "cannot enter a private network namespace: the process already runs " +
              std::to_string(threads) +
              " threads; enter it before any thread starts (NetnsEnvironment)";
    return false;
  }
  if (IpCommand().empty()) {
    *reason = "iproute2's ip command is not installed (apt-get install iproute2)";
    return false;
  }

  // Taken before unshare(): inside a new user namespace without maps these calls return the
  // overflow ids, not the real ones.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  // The direct way needs CAP_SYS_ADMIN. Without it, a new user namespace is made in the same call,
  // which grants the capabilities for the other two.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    const std::string direct = ErrnoText("unshare(CLONE_NEWNET|CLONE_NEWNS)");
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
      *reason = "cannot make a private network namespace: " + direct + "; " +
                ErrnoText("unshare(CLONE_NEWUSER|CLONE_NEWNET|CLONE_NEWNS)") +
                " (user namespaces may be disabled: sysctl kernel.unprivileged_userns_clone, "
                "user.max_user_namespaces, or a seccomp profile)";
      return false;
    }
    std::string error;
    // setgroups must be denied before an unprivileged process may write gid_map;
    // kernels before 3.19 have no such file.
    if (access("/proc/self/setgroups", F_OK) == 0 &&
        !WriteFile("/proc/self/setgroups", "deny", &error)) {
      *reason = "user namespace: " + error;
      return false;
    }
    // Each map holds inside id, outside id and length: for uid 1000 the text "0 1000 1" makes that
    // user root inside and maps nobody else.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", &error) ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", &error)) {
      *reason = "user namespace: " + error;
      return false;
    }
  }
  // Our mounts must not propagate back to the host, then /sys shows this namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *reason = ErrnoText("making / private in the new mount namespace");
    return false;
  }
  // A sysfs mount shows the network devices of the namespace it was mounted from. Without this
  // one, ReadLinkAddress would look for the new interfaces in the old namespace's /sys/class/net.
  if (mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    *reason = ErrnoText("mounting a sysfs for the new network namespace on /sys");
    return false;
  }
  return true;
}

// Does the PATH search that execve() leaves out. A name with a slash is used as it is. With PATH
// "/opt/x::/bin" the name "ip" is tried as "/opt/x/ip", "./ip" and "/bin/ip", and the first
// executable one wins.
std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The bound is inclusive so that a trailing colon yields a last, empty entry: for "/bin:" the
  // second round starts at 5, which equals the size.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry means the working directory. The candidate is built by
    // appending: GCC 12 at -O3 reports a false -Wrestrict inside std::string
    // for assigning a literal to, or prepending one to, a string.
    std::string candidate;
    if (end == start) {
      candidate = "./";
    } else {
      candidate.append(dirs, start, end - start);
      candidate.push_back('/');
    }
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;  // exec reports the failure
}

// An entry without "=" is its own name, because find() then gives npos and substr() takes the
// whole string.
std::string MergedEntryName(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

// The first call decides, and later ones return the same result and reason. Unsharing again would
// put the process in another empty namespace, away from the interfaces already made. The reason is
// written only on failure.
bool EnterPrivateNetns(std::string* reason) {
  static bool tried = false;
  static bool inside = false;
  static std::string why;
  if (!tried) {
    tried = true;
    inside = EnterOnce(&why);
  }
  if (!inside && reason) *reason = why;
  return inside;
}

// Unset, empty and exactly "0" mean no; other values, even "no", mean yes.
bool NetnsRequired() {
  const char* v = std::getenv("CORVA_REQUIRE_NETNS");
  return v && *v && std::strcmp(v, "0") != 0;
}

// The result is dropped here because a later call to EnterPrivateNetns still returns the stored
// outcome and reason.
void NetnsEnvironment::SetUp() {
  EnterPrivateNetns(nullptr);
}

// Looks in fixed places, independent of PATH, once per process. An empty string means not found,
// which EnterOnce turns into a refusal.
const std::string& IpCommand() {
  static const std::string path = [] {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
      if (access(p, X_OK) == 0) return std::string(p);
    }
    return std::string();
  }();
  return path;
}

// Returns -1 when the program cannot start, runs past the time-out or dies from a signal. If the
// start fails, the output string holds the start error instead of program output.
int RunProgram(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
  ChildProcess child;
  if (!child.Start(argv, output)) return -1;
  if (!child.Wait(timeoutMs)) {
    child.Stop(0);
    if (output) *output = child.Output();
    return -1;
  }
  if (output) *output = child.Output();
  return child.ExitCode();
}

bool RunIp(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv{IpCommand()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  const int code = RunProgram(argv, &output);
  if (code == 0) return true;
  if (error) {
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    *error = command + " failed (" + std::to_string(code) + "): " + output;
  }
  return false;
}

bool ReadLinkAddress(const std::string& ifname, MacAddress* mac) {
  FILE* f = std::fopen(("/sys/class/net/" + ifname + "/address").c_str(), "re");
  if (!f) return false;
  unsigned b[6];
  const int n = std::fscanf(f, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  std::fclose(f);
  if (n != 6) return false;
  for (size_t i = 0; i < 6; ++i) (*mac)[i] = static_cast<uint8_t>(b[i]);
  return true;
}

bool SetLinkAddress(const std::string& ifname, const MacAddress& mac, std::string* error) {
  return RunIp({"link", "set", "dev", ifname, "address", frame::MacText(mac)}, error);
}

// --- VethPair ------------------------------------------------------------------

VethPair::~VethPair() {
  if (created_) RunIp({"link", "del", "dev", a_}, nullptr);  // takes the peer with it
}

bool VethPair::Create(std::string* error) {
  if (!RunIp({"link", "add", "name", a_, "type", "veth", "peer", "name", b_}, error)) return false;
  // Set as soon as the pair exists, so the destructor removes it even when a later step here
  // fails.
  created_ = true;
  // IPv6 is switched off before the ends come up; otherwise the kernel would send its own
  // neighbour discovery frames into the tests' traffic.
  for (const std::string& end : {a_, b_}) {
    // Absent when the kernel has no IPv6; then there is nothing to silence.
    const std::string knob = "/proc/sys/net/ipv6/conf/" + end + "/disable_ipv6";
    if (access(knob.c_str(), F_OK) == 0 && !WriteFile(knob, "1", error)) return false;
  }
  return RunIp({"link", "set", "dev", a_, "up"}, error) &&
         RunIp({"link", "set", "dev", b_, "up"}, error);
}

// --- RawLink -------------------------------------------------------------------

RawLink::~RawLink() {
  if (fd_ >= 0) close(fd_);
}

bool RawLink::Open(const std::string& ifname, std::string* error) {
  const unsigned index = if_nametoindex(ifname.c_str());
  if (index == 0) {
    if (error) *error = ErrnoText("if_nametoindex " + ifname);
    return false;
  }
  // Protocol 0 receives nothing until bind(), so no frame of another
  // interface slips in between.
  fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    if (error) *error = ErrnoText("socket(AF_PACKET)");
    return false;
  }
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = static_cast<int>(index);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = ErrnoText("bind AF_PACKET to " + ifname);
    close(fd_);
    // Marks the link as closed, so Send, ReceiveMatching and the destructor do not use the old
    // descriptor number.
    fd_ = -1;
    return false;
  }
  return true;
}

bool RawLink::Send(const std::vector<uint8_t>& frame) {
  return fd_ >= 0 && send(fd_, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
}

std::vector<uint8_t> RawLink::Receive(int timeoutMs) {
  return ReceiveMatching([](const std::vector<uint8_t>&) { return true; }, timeoutMs);
}

// Frames that do not match are consumed and lost for later calls. An empty vector means time-out,
// error or a link that is not open.
std::vector<uint8_t> RawLink::ReceiveMatching(
    const std::function<bool(const std::vector<uint8_t>&)>& match, int timeoutMs) {
  if (fd_ < 0) return {};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<uint8_t> frame(65536);
  for (;;) {
    // Recomputed each round, so a stream of unwanted frames or signals cannot stretch the total
    // wait beyond timeoutMs.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd_, frame.data(), frame.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {};
    }
    // A packet socket bound to ETH_P_ALL also sees frames leaving through its interface, so a test
    // would otherwise receive what it sent itself.
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    std::vector<uint8_t> got(frame.begin(), frame.begin() + n);
    if (match(got)) return got;
  }
}

// --- ChildProcess --------------------------------------------------------------

ChildProcess::~ChildProcess() {
  Stop();
  if (outputFd_ >= 0) close(outputFd_);
}

// Returns true only once exec has succeeded; a program that cannot be executed is reported here,
// not as exit code 127. Entries in environment replace inherited ones of the same name.
bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* error,
                         const std::vector<std::string>& environment) {
  if (pid_ > 0 && !reaped_ && Running()) {
    if (error) *error = "the previous program of this ChildProcess still runs";
    return false;
  }
  Stop(0);  // reaps a previous program that has ended
  if (argv.empty()) {
    if (error) *error = "no program given";
    return false;
  }
  // Everything the child needs is prepared before fork(): between fork() and
  // exec() it may only make async-signal-safe calls.
  const std::string path = FindInPath(argv[0]);
  std::vector<char*> args;
  // These pointers refer into argv, and those in env into envStrings, so both must stay unchanged
  // until the fork.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& add : environment) {
      if (MergedEntryName(add) == MergedEntryName(entry)) replaced = true;
    }
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), environment.begin(), environment.end());
  std::vector<char*> env;
  for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  // The previous program's output stays readable until this point.
  if (outputFd_ >= 0) close(outputFd_);
  char outputName[] = "/tmp/corva-child-XXXXXX";
  // A file, unlike a pipe, never fills up and blocks the child while nobody is reading.
  outputFd_ = mkostemp(outputName, O_CLOEXEC);
  if (outputFd_ < 0) {
    if (error) *error = ErrnoText("mkostemp");
    return false;
  }
  // The name goes at once; the data lives as long as a descriptor is open, so no file is left
  // behind.
  unlink(outputName);
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Carries the child's exec error. Close-on-exec shuts the write end when exec succeeds, so the
  // parent reads 0 bytes; after a failure it reads one int, the errno.
  int execPipe[2];
  if (nullFd < 0 || pipe2(execPipe, O_CLOEXEC) != 0) {
    if (error) *error = ErrnoText("preparing the child's descriptors");
    if (nullFd >= 0) close(nullFd);
    return false;
  }
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = ErrnoText("fork");
    close(nullFd);
    close(execPipe[0]);
    close(execPipe[1]);
    return false;
  }
  if (pid == 0) {
    // The child leads its own group, so that Stop() can signal it together with the processes it
    // starts.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test died before the line above
    // dup2() clears close-on-exec on the copies, so just these three descriptors survive exec.
    dup2(nullFd, STDIN_FILENO);
    dup2(outputFd_, STDOUT_FILENO);
    dup2(outputFd_, STDERR_FILENO);
    execve(path.c_str(), args.data(), env.data());
    const int err = errno;
    (void)!write(execPipe[1], &err, sizeof err);
    _exit(127);
  }
  setpgid(pid, pid);  // also from here, so Stop() can signal the group at once
  close(nullFd);
  // Must be closed before the read below, which would otherwise never see end of file.
  close(execPipe[1]);
  pid_ = pid;
  reaped_ = false;
  ended_ = false;
  exitCode_ = -1;
  signal_ = 0;
  int err = 0;
  ssize_t n;
  do {
    n = read(execPipe[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(execPipe[0]);
  if (n == sizeof err) {
    // Reaps the failed child. This may change errno, so the child's value is put back afterwards
    // for the message.
    Stop(0);
    errno = err;
    if (error) *error = ErrnoText("exec " + path);
    return false;
  }
  return true;
}

// Looks without reaping: a child that has ended stays a zombie until Stop(),
// so its pid and process group cannot be reused while we may still signal them.
bool ChildProcess::Ended() {
  if (pid_ <= 0 || reaped_) return true;
  if (ended_) return true;
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    ended_ = true;  // not our child any more
    return true;
  }
  // With WNOHANG, waitid() also returns 0 when nothing has ended, and si_pid then stays 0.
  if (info.si_pid != pid_) return false;
  ended_ = true;
  if (info.si_code == CLD_EXITED) {
    exitCode_ = info.si_status;
  } else {
    // Killed by a signal: exitCode_ keeps its -1, which is how Exited() tells the two endings
    // apart.
    signal_ = info.si_status;
  }
  return true;
}

bool ChildProcess::Running() {
  return !Ended();
}

// Polls every 5 ms. The state is checked before the deadline, so a time-out of 0 still notices a
// child that has already ended.
bool ChildProcess::Wait(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Ended()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// May be called repeatedly: after the first reaping it returns at once. The group gets SIGTERM and
// up to graceMs to end, then SIGKILL.
void ChildProcess::Stop(int graceMs) {
  if (pid_ <= 0 || reaped_) return;
  if (!Ended()) {
    // A negative pid addresses the whole process group.
    kill(-pid_, SIGTERM);
    Wait(graceMs);
  }
  // The leader is alive or a zombie, so its group is still ours: whatever it
  // left behind goes too.
  kill(-pid_, SIGKILL);
  // If Ended() has already recorded how the child ended, that record stands; the status from
  // waitpid() is used only for a child that ended later.
  const bool endedBefore = ended_;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (!endedBefore && r == pid_) {
    if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  }
  ended_ = true;
  reaped_ = true;
}

bool ChildProcess::Exited() const {
  return ended_ && exitCode_ >= 0;
}
int ChildProcess::ExitCode() const {
  return ended_ ? exitCode_ : -1;
}
int ChildProcess::TermSignal() const {
  return ended_ ? signal_ : 0;
}

// The child shares this descriptor's file offset. pread() leaves it alone, so reading while the
// program runs does not move the place where it writes next.
std::string ChildProcess::Output() const {
  std::string text;
  if (outputFd_ < 0) return text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(outputFd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

}  // namespace corva::testsupport
