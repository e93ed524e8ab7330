#include "cli/http_endpoint.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cli/process_metrics.h"

namespace corva::cli {
namespace {

constexpr char kPlainText[] = "text/plain; charset=utf-8";
constexpr char kRealm[] = "corvalink";
constexpr int kReaperPeriodMs = 250;
// Successful password checks remembered (bcrypt takes tens of milliseconds
// per check, a scrape every few seconds would pay it each time).
constexpr size_t kAuthCacheEntries = 64;
constexpr char kDummyPassword[] = "no user has this password";
// systemd's first passed descriptor (SD_LISTEN_FDS_START).
constexpr int kSystemdFirstSocket = 3;
constexpr int kSystemdMaxSockets = 64;
// Bodies shorter than this go out as they are even when gzip is welcome.
constexpr size_t kGzipMinBytes = 256;
constexpr int kGzipWindowBits = 15 + 16;  // deflate with a gzip wrapper
constexpr int kGzipMemLevel = 8;

std::string Where(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Differences are gathered with OR and the loop has no early exit, so the time does not show where
// the first mismatch is. Unequal lengths start diff at 1, which nothing later can clear.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The unit the connection limits count: an IPv4 address, or the /64 of an
// IPv6 address (a host has a whole /64; an IPv4 address mapped into IPv6
// counts as IPv4).
std::string AddressKey(const sockaddr* address) {
  if (address == nullptr) return "?";
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return std::string("4") + std::string(reinterpret_cast<const char*>(&v4->sin_addr), 4);
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const char*>(&v6->sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return std::string("4") + std::string(bytes + 12, 4);
    return std::string("6") + std::string(bytes, 8);
  }
  return "?";
}

// What identifies a file's content on disk, cheaply.
struct Stamp {
  int error = 0;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const Stamp& o) const {
    return error == o.error && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  Stamp s;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    s.error = errno;
    return s;
  }
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  s.changed = st.st_ctim;
  return s;
}

using Stamps = std::vector<std::pair<std::string, Stamp>>;

Stamps StampsOf(std::vector<std::string> files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  Stamps stamps;
  stamps.reserve(files.size());
  for (std::string& f : files) {
    Stamp s = StampOf(f);
    stamps.emplace_back(std::move(f), s);
  }
  return stamps;
}

int BcryptCost(const std::string& hash) {
  return hash.size() > 6 ? (hash[4] - '0') * 10 + (hash[5] - '0') : 0;
}

// Whether the request's Accept-Encoding welcomes gzip (q above 0).
bool AcceptsGzip(const char* header) {
  if (header == nullptr) return false;
  std::string_view rest = header;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const size_t semicolon = item.find(';');
    std::string_view coding = item.substr(0, semicolon);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
      coding.remove_suffix(1);
    if (coding.size() != 4 || strncasecmp(coding.data(), "gzip", 4) != 0) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string params(item.substr(semicolon + 1));
    params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
    if (params.rfind("q=", 0) != 0) return true;
    return std::strtod(params.c_str() + 2, nullptr) > 0;
  }
  return false;
}

bool Gzip(const std::string& in, std::string* out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kGzipMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  out->resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int r = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END;
}

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::vector<int> g_systemdSockets;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::vector<std::string> g_systemdProblems;

}  // namespace

std::string ConnectionLimitKey(const sockaddr* address) {
  return AddressKey(address);
}

// The reserve is taken off before clamping, so a limit below the reserve gives a negative fit and
// still yields 16 connections.
int ConnectionCap(long fileDescriptorLimit) {
  const long fit = fileDescriptorLimit - kHttpFileDescriptorReserve;
  return static_cast<int>(std::clamp<long>(fit, 16, kHttpMaxConnections));
}

bool IsLoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Wall clock time, which can jump when the clock is set; the connection deadlines use the steady
// clock instead.
double UnixNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<int> TakeSystemdSockets(std::vector<std::string>* problems) {
  std::vector<int> fds;
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  if (pid == nullptr || count == nullptr) return fds;
  const long forPid = std::strtol(pid, nullptr, 10);
  const long n = std::strtol(count, nullptr, 10);
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (forPid != getpid() || n <= 0 || n > kSystemdMaxSockets) return fds;
  for (int fd = kSystemdFirstSocket; fd < kSystemdFirstSocket + n; ++fd) {
    // Never passed on to a child (the network helper).
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) continue;
    int listening = 0;
    int type = 0;
    socklen_t length = sizeof listening;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || listening == 0 ||
        type != SOCK_STREAM) {
      if (problems) {
        problems->push_back("--listen systemd: descriptor " + std::to_string(fd) +
                            " from systemd is not a listening stream socket; left alone");
      }
      continue;
    }
    fds.push_back(fd);
  }
  return fds;
}

const std::vector<int>& SystemdSockets() {
  return g_systemdSockets;
}
const std::vector<std::string>& SystemdSocketProblems() {
  return g_systemdProblems;
}

void TakeSystemdSocketsAtStart() {
  g_systemdSockets = TakeSystemdSockets(&g_systemdProblems);
}

struct MetricsEndpoint::Impl {
  using Clock = std::chrono::steady_clock;

  // What one loaded web config serves with. Kept while any TLS session may
  // still use its certificate.
  struct Served {
    WebConfig config;
    std::string dummyHash;  // an unknown user's password is checked against it
    std::vector<gnutls_pcert_st> pcerts;
    gnutls_privkey_t key = nullptr;
    // The client CAs client certificates are verified against (the ones of
    // this configuration, not those the server started with).
    gnutls_x509_trust_list_t clientCas = nullptr;
    Served() = default;
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;
    ~Served() {
      for (gnutls_pcert_st& p : pcerts) gnutls_pcert_deinit(&p);
      if (key != nullptr) gnutls_privkey_deinit(key);
      if (clientCas != nullptr) gnutls_x509_trust_list_deinit(clientCas, 1);
    }
  };

  Impl(const SnapshotBox& b, std::string file) : box(b), configFile(std::move(file)) {}

  const SnapshotBox& box;
  const std::string configFile;
  std::vector<int> listenFds;
  std::vector<int> ports;
  std::vector<MHD_Daemon*> daemons;
  // Fixed when the server starts: what the library's TLS set-up takes.
  bool tls = false;
  std::string priorities;
  std::string clientCaPem;
  ClientAuth clientAuth = ClientAuth::kNone;
  int cap = kHttpMaxConnections;

  std::function<void(const std::string&)> messages = [](const std::string& line) {
    std::fprintf(stderr, "corvactl: %s\n", line.c_str());
  };

  // The configuration in use, swapped by a reload.
  mutable std::mutex servedMutex;
  std::shared_ptr<const Served> served;
  std::vector<std::shared_ptr<const Served>> retired;
  std::mutex reloadMutex;
  // The files of the configuration in use (and of one that failed to load)
  // as they were when last read.
  Stamps watched;
  std::string restartNoted;

  std::shared_ptr<const Served> Current() const {
    std::lock_guard lock(servedMutex);
    return served;
  }

  bool MakeServed(const WebConfig& config, std::shared_ptr<Served>* out, std::string* error) {
    auto s = std::make_shared<Served>();
    s->config = config;
    const WebConfig& c = s->config;
    if (!c.users.empty()) {
      // The hash an unknown user's password is checked against, as costly as
      // the costliest user's: no user name can be told from the time taken.
      int cost = 0;
      for (const auto& [user, hash] : c.users) cost = std::max(cost, BcryptCost(hash));
      const std::shared_ptr<const Served> previous = Current();
      if (previous && !previous->dummyHash.empty() && BcryptCost(previous->dummyHash) == cost) {
        s->dummyHash = previous->dummyHash;
      } else {
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        crypt_data data{};
        const char* hashed = nullptr;
        if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                             sizeof setting) != nullptr) {
          hashed = crypt_rn(kDummyPassword, setting, &data, sizeof data);
        }
        if (hashed == nullptr || hashed[0] == '*') {
          *error = "the C library's crypt() cannot check bcrypt passwords";
          return false;
        }
        s->dummyHash = hashed;
      }
    }
    if (c.tls) {
      const auto datum = [](const std::string& text) {
        return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                              static_cast<unsigned int>(text.size())};
      };
      const gnutls_datum_t cert = datum(c.certPem);
      const gnutls_datum_t key = datum(c.keyPem);
      constexpr unsigned int kMaxChain = 16;
      s->pcerts.resize(kMaxChain);
      unsigned int n = kMaxChain;
      if (gnutls_pcert_list_import_x509_raw(s->pcerts.data(), &n, &cert, GNUTLS_X509_FMT_PEM, 0) <
          0) {
        s->pcerts.clear();
        *error = "the certificate of " + configFile + " cannot be used";
        return false;
      }
      s->pcerts.resize(n);
      if (!c.clientCaPem.empty()) {
        const gnutls_datum_t ca = datum(c.clientCaPem);
        if (gnutls_x509_trust_list_init(&s->clientCas, 0) < 0 ||
            gnutls_x509_trust_list_add_trust_mem(s->clientCas, &ca, nullptr, GNUTLS_X509_FMT_PEM, 0,
                                                 0) <= 0) {
          *error = "the client CA file of " + configFile + " cannot be used";
          return false;
        }
      }
      if (gnutls_privkey_init(&s->key) < 0 ||
          gnutls_privkey_import_x509_raw(s->key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) {
        *error = "the key of " + configFile + " cannot be used";
        return false;
      }
    }
    *out = std::move(s);
    return true;
  }

  void Reload(bool force) {
    if (configFile.empty()) return;
    std::lock_guard lock(reloadMutex);
    std::vector<std::string> paths;
    paths.reserve(watched.size());
    for (const auto& [path, stamp] : watched) paths.push_back(path);
    if (!force && StampsOf(paths) == watched) return;
    WebConfig next;
    std::string error;
    std::shared_ptr<Served> loaded;
    const bool ok = LoadWebConfig(configFile, &next, &error);
    if (!ok || !MakeServed(next, &loaded, &error)) {
      // Said once: until one of the files changes again.
      std::vector<std::string> attempted = WebConfigFiles(configFile, next);
      attempted.insert(attempted.end(), paths.begin(), paths.end());
      watched = StampsOf(attempted);
      messages(error + "; the endpoint keeps its last good configuration");
      return;
    }
    watched = StampsOf(WebConfigFiles(configFile, loaded->config));
    const WebConfig& c = loaded->config;
    std::string fixed;
    if (c.tls != tls) {
      fixed = "switching TLS on or off";
    } else if (tls && TlsPriorities(c) != priorities) {
      fixed = "the TLS versions, cipher suites and curves";
    } else if (tls && clientAuth == ClientAuth::kNone && c.clientAuth != ClientAuth::kNone) {
      fixed = "asking clients for certificates (client_auth_type)";
    }
    if (!fixed.empty() && fixed != restartNoted) {
      messages("--web.config.file " + configFile + ": " + fixed +
               " take effect when the monitor restarts; the rest is in use now");
    }
    restartNoted = fixed;
    {
      std::lock_guard servedLock(servedMutex);
      retired.push_back(std::move(served));
      served = std::move(loaded);
    }
    {
      std::lock_guard cache(cacheMutex);
      authCache.clear();
    }
    messages("--web.config.file " + configFile + " re-read");
  }

  // --- Password checks ---------------------------------------------------------------

  std::unique_ptr<crypt_data> cryptData = std::make_unique<crypt_data>();  // checker only
  std::mutex cacheMutex;
  std::set<std::string> authCache;
  struct Request {
    std::shared_ptr<const Served> served;  // one configuration for the whole request
    std::string key;                       // the client's address key
    int fd = -1;
    std::string user;
    std::string password;
    bool ready = false;                // answered at the next call
    bool answered = false;             // server thread only
    bool checking = false;             // server thread only
    std::atomic<bool> checked{false};  // set by the checker before it resumes
    std::atomic<bool> accepted{false};
    bool gzip = false;
    ~Request() { explicit_bzero(password.data(), password.size()); }
  };
  std::mutex checkMutex;
  std::condition_variable checkWake;
  std::deque<std::pair<MHD_Connection*, Request*>> checks;
  std::unordered_map<std::string, int> checksPerAddress;  // waiting or running
  int checksTotal = 0;
  bool checkerStopping = false;
  std::thread checker;

  void Check() {
    std::unique_lock lock(checkMutex);
    for (;;) {
      checkWake.wait(lock, [this] { return checkerStopping || !checks.empty(); });
      if (checks.empty()) return;
      const auto [connection, request] = checks.front();
      checks.pop_front();
      const bool refuse = checkerStopping;
      lock.unlock();
      // A client that has gone (or whose deadline shut its socket) costs no
      // bcrypt.
      pollfd p{request->fd, POLLRDHUP, 0};
      const bool gone = request->fd < 0 || poll(&p, 1, 0) < 0 ||
                        (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
      request->accepted =
          !refuse && !gone && PasswordAccepted(*request->served, request->user, request->password);
      request->checked = true;
      lock.lock();
      if (--checksPerAddress[request->key] <= 0) checksPerAddress.erase(request->key);
      --checksTotal;
      lock.unlock();
      MHD_resume_connection(connection);
      lock.lock();
    }
  }

  std::string CacheKey(const std::string& user, const std::string& password,
                       const std::string& hash) const {
    // 32 bytes is the size of a SHA-256 digest. The zero bytes between the parts keep "ab" with
    // "c" apart from "a" with "bc", and including the stored hash ties the entry to that hash.
    std::string key(32, '\0');
    const std::string material = user + '\0' + password + '\0' + hash;
    gnutls_hash_fast(GNUTLS_DIG_SHA256, material.data(), material.size(), key.data());
    return key;
  }

  bool Remembered(const Served& s, const std::string& user, const std::string& password) {
    const auto it = s.config.users.find(user);
    if (it == s.config.users.end()) return false;
    const std::string key = CacheKey(user, password, it->second);
    std::lock_guard lock(cacheMutex);
    return authCache.count(key) != 0;
  }

  // On the checker's thread.
  bool PasswordAccepted(const Served& s, const std::string& user, const std::string& password) {
    const auto it = s.config.users.find(user);
    const bool known = it != s.config.users.end();
    const std::string& hash = known ? it->second : s.dummyHash;
    // An unknown user costs the same bcrypt as the costliest known one.
    const char* out = crypt_rn(password.c_str(), hash.c_str(), cryptData.get(), sizeof(crypt_data));
    const bool match = out != nullptr && out[0] != '*' && ConstantTimeEqual(out, hash) && known;
    if (match) {
      const std::string key = CacheKey(user, password, hash);
      std::lock_guard lock(cacheMutex);
      if (authCache.size() >= kAuthCacheEntries) authCache.clear();
      authCache.insert(key);
    }
    return match;
  }

  // --- Admission and deadlines -----------------------------------------------------

  // Every open connection with its socket, its address key, its progress and
  // the time its current request must be complete by.
  struct Open {
    int fd = -1;  // -1: shut down by this endpoint, the library has yet to reap it
    std::string key;
    Clock::time_point deadline;
    Clock::time_point since;  // opened, or its last request answered
    bool inRequest = false;   // a complete request being answered or checked
    uint64_t completed = 0;   // requests answered
  };
  std::mutex openMutex;
  std::unordered_map<MHD_Connection*, Open> open;
  std::condition_variable reaperWake;
  bool stopping = false;
  std::thread reaper;

  // Closes the connection that has made the least progress, among those of
  // KEY (nullptr: all); false when every one is in the middle of a request.
  bool MakeRoom(const std::string* key) {
    // Never answered anything sorts first, the oldest first; then the
    // longest idle.
    const auto before = [](const Open* a, const Open* b) {
      if ((a->completed == 0) != (b->completed == 0)) return a->completed == 0;
      return a->since < b->since;
    };
    std::vector<Open*> candidates;
    for (auto& [connection, o] : open) {
      if (o.fd < 0 || o.inRequest || (key != nullptr && o.key != *key)) continue;
      candidates.push_back(&o);
    }
    if (candidates.empty()) return false;
    std::sort(candidates.begin(), candidates.end(), before);
    // A connection whose bytes wait unread has made progress the server has
    // not seen yet (a scraper's request just arrived): passed over while
    // another is left. Otherwise clients that reconnect whenever they are
    // closed would close each other in a chain that reaches it.
    Open* victim = candidates.front();
    for (Open* o : candidates) {
      int waiting = 0;
      if (ioctl(o->fd, FIONREAD, &waiting) == 0 && waiting == 0) {
        victim = o;
        break;
      }
    }
    shutdown(victim->fd, SHUT_RDWR);
    victim->fd = -1;
    return true;
  }

  static MHD_Result Admit(void* cls, const sockaddr* address, socklen_t /*length*/) {
    auto* self = static_cast<Impl*>(cls);
    self->Reload(false);
    const std::string key = AddressKey(address);
    std::lock_guard lock(self->openMutex);
    int same = 0;
    int live = 0;
    for (const auto& [connection, o] : self->open) {
      if (o.fd < 0) continue;
      ++live;
      if (o.key == key) ++same;
    }
    if (same >= kHttpMaxConnectionsPerAddress) {
      if (!self->MakeRoom(&key)) return MHD_NO;
      --live;
    }
    if (live >= self->cap && !self->MakeRoom(nullptr)) return MHD_NO;
    return MHD_YES;
  }

  void Reap() {
    std::unique_lock lock(openMutex);
    while (!stopping) {
      // The wait releases openMutex, letting Notify and Completed in. A spurious wake only causes
      // an early pass, since each deadline is compared with the clock.
      reaperWake.wait_for(lock, std::chrono::milliseconds(kReaperPeriodMs));
      const Clock::time_point now = Clock::now();
      for (auto& [connection, o] : open) {
        // The library closes the socket after its closed notification, which
        // takes this lock: the descriptor is still this connection's.
        if (o.fd >= 0 && now > o.deadline) {
          // Shut down, not closed: the library owns the descriptor and closes it when it sees the
          // connection end. Closing it here could free the number for reuse while the library
          // still uses it.
          shutdown(o.fd, SHUT_RDWR);
          o.fd = -1;
        }
      }
    }
  }

  static void Notify(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                     MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard lock(self->openMutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* fd =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const MHD_ConnectionInfo* address =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      Open& o = self->open[connection];
      o.fd = fd ? fd->connect_fd : -1;
      o.key = AddressKey(address ? address->client_addr : nullptr);
      o.since = Clock::now();
      o.deadline = o.since + std::chrono::seconds(kHttpRequestDeadlineSeconds);
    } else {
      self->open.erase(connection);
    }
  }

  // A request answered: the next one on the connection has its own deadline.
  static void Completed(void* cls, MHD_Connection* connection, void** requestContext,
                        MHD_RequestTerminationCode /*code*/) {
    auto* self = static_cast<Impl*>(cls);
    delete static_cast<Request*>(*requestContext);
    *requestContext = nullptr;
    std::lock_guard lock(self->openMutex);
    if (const auto it = self->open.find(connection); it != self->open.end() && it->second.fd >= 0) {
      Open& o = it->second;
      o.inRequest = false;
      ++o.completed;
      o.since = Clock::now();
      o.deadline = o.since + std::chrono::seconds(kHttpRequestDeadlineSeconds);
    }
  }

  // --- Requests ----------------------------------------------------------------------

  // The request's framing, before anything of a body is read: none may come.
  static bool CarriesBody(MHD_Connection* connection) {
    struct Count {
      int lengths = 0;
      bool nonZero = false;
      bool encoding = false;
    } count;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          auto* c = static_cast<Count*>(cls);
          if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
            ++c->lengths;
            // Equal lengths mean the value is all zeros. An empty value would pass that comparison
            // as 0 == 0, hence its own test.
            if (value == nullptr || std::strspn(value, "0") != std::strlen(value) ||
                *value == '\0') {
              c->nonZero = true;
            }
          } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
            c->encoding = true;
          }
          // Keeps the iteration going, so that a repeated Content-Length is counted.
          return MHD_YES;
        },
        &count);
    return count.encoding || count.lengths > 1 || count.nonZero;
  }

  // What the request's head may not hold: no Host or two (HTTP/1.1; two in
  // HTTP/1.0), a header name with blanks or control characters (whitespace
  // before the colon), a NUL or control character in a value.
  static const char* MalformedHead(MHD_Connection* connection, const char* version) {
    struct Look {
      int hosts = 0;
      bool badName = false;
      bool badValue = false;
    } look;
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
           size_t valueSize) -> MHD_Result {
          auto* l = static_cast<Look*>(cls);
          if (keySize == 4 && strncasecmp(key, "Host", 4) == 0) ++l->hosts;
          for (size_t i = 0; i < keySize; ++i) {
            const auto c = static_cast<unsigned char>(key[i]);
            if (c <= ' ' || c == 0x7f || c == ':') l->badName = true;
          }
          if (keySize == 0) l->badName = true;
          for (size_t i = 0; value != nullptr && i < valueSize; ++i) {
            const auto c = static_cast<unsigned char>(value[i]);
            if ((c < ' ' && c != '\t') || c == 0x7f) l->badValue = true;
          }
          return MHD_YES;
        },
        &look);
    const bool http11 = version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
    if (look.hosts > 1) return "Bad request: more than one Host header\n";
    if (http11 && look.hosts == 0) return "Bad request: HTTP/1.1 needs a Host header\n";
    if (look.badName) return "Bad request: a header name holds blanks or control characters\n";
    if (look.badValue) return "Bad request: a header value holds control characters\n";
    return nullptr;
  }

  // What the configured client_auth_type, client_ca_file and
  // client_allowed_sans ask of the TLS peer: those of the configuration in
  // use, so that a client CA file re-read applies at once. (The handshake asks
  // for a certificate as the server was started: one started with
  // NoClientCert asks for none.)
  static bool ClientCertificateAccepted(MHD_Connection* connection, const Served& s) {
    const WebConfig& c = s.config;
    const ClientAuth a = c.clientAuth;
    if (!c.tls || a == ClientAuth::kNone || a == ClientAuth::kRequest) return true;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (info == nullptr) return false;
    auto session = static_cast<gnutls_session_t>(info->tls_session);
    unsigned int count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    const bool present = peers != nullptr && count > 0;
    if (!present) return a == ClientAuth::kVerifyIfGiven;
    if (a == ClientAuth::kRequireAny) return true;
    if (s.clientCas == nullptr || !ChainVerified(s.clientCas, peers, count)) return false;
    return c.allowedSans.empty() || SanAllowed(peers[0], c.allowedSans);
  }

  // The peer's chain (DER, leaf first) leads to one of CAS, with valid times.
  static bool ChainVerified(gnutls_x509_trust_list_t cas, const gnutls_datum_t* der,
                            unsigned int count) {
    constexpr unsigned int kMaxChain = 16;
    count = std::min(count, kMaxChain);
    std::vector<gnutls_x509_crt_t> chain(count, nullptr);
    bool ok = true;
    for (unsigned int i = 0; i < count && ok; ++i) {
      ok = gnutls_x509_crt_init(&chain[i]) >= 0 &&
           gnutls_x509_crt_import(chain[i], &der[i], GNUTLS_X509_FMT_DER) >= 0;
    }
    unsigned int status = 1;
    if (ok && gnutls_x509_trust_list_verify_crt2(cas, chain.data(), count, nullptr, 0, 0, &status,
                                                 nullptr) < 0) {
      status = 1;
    }
    for (gnutls_x509_crt_t crt : chain) {
      if (crt != nullptr) gnutls_x509_crt_deinit(crt);
    }
    return ok && status == 0;
  }

  // One of the certificate's subject alternative names (DNS names, e-mail
  // addresses, URIs, IP addresses) is in ALLOWED.
  static bool SanAllowed(const gnutls_datum_t& der, const std::vector<std::string>& allowed) {
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) < 0) return false;
    bool found = false;
    if (gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER) >= 0) {
      for (unsigned int i = 0; !found; ++i) {
        char name[1024];
        size_t size = sizeof name;
        const int type = gnutls_x509_crt_get_subject_alt_name(crt, i, name, &size, nullptr);
        if (type < 0) break;
        std::string text;
        if (type == GNUTLS_SAN_IPADDRESS) {
          char ip[INET6_ADDRSTRLEN] = {};
          if (size == 4 || size == 16)
            inet_ntop(size == 4 ? AF_INET : AF_INET6, name, ip, sizeof ip);
          text = ip;
        } else if (type == GNUTLS_SAN_DNSNAME || type == GNUTLS_SAN_RFC822NAME ||
                   type == GNUTLS_SAN_URI) {
          text.assign(name, size);
        }
        found = !text.empty() && std::find(allowed.begin(), allowed.end(), text) != allowed.end();
      }
    }
    gnutls_x509_crt_deinit(crt);
    return found;
  }

  // The certificate of each TLS handshake: the one of the configuration in
  // use then (the library calls this on the thread of the socket's server,
  // which has just admitted the connection).
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static thread_local Impl* handshaking;
  static int Certificate(gnutls_session_t /*session*/, const gnutls_datum_t* /*caNames*/,
                         int /*caCount*/, const gnutls_pk_algorithm_t* /*algorithms*/,
                         int /*algorithmCount*/, gnutls_pcert_st** pcert, unsigned int* pcertLength,
                         gnutls_privkey_t* key) {
    Impl* self = handshaking;
    if (self == nullptr) return -1;
    const std::shared_ptr<const Served> s = self->Current();
    if (!s || s->pcerts.empty() || s->key == nullptr) return -1;
    *pcert = const_cast<gnutls_pcert_st*>(s->pcerts.data());
    *pcertLength = static_cast<unsigned int>(s->pcerts.size());
    *key = s->key;
    return 0;
  }

  // rate_limit: a token bucket for all requests together.
  std::mutex rateMutex;
  double tokens = -1;
  Clock::time_point refilled;

  bool RateAllows(const WebConfig& c) {
    if (c.rateIntervalSeconds <= 0) return true;
    std::lock_guard lock(rateMutex);
    const Clock::time_point now = Clock::now();
    if (tokens < 0) {
      tokens = c.rateBurst;
    } else {
      const double elapsed = std::chrono::duration<double>(now - refilled).count();
      tokens = std::min<double>(c.rateBurst, tokens + elapsed / c.rateIntervalSeconds);
    }
    refilled = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
  }

  MHD_Result Queue(MHD_Connection* connection, const Request* request, int status,
                   const std::string& type, const std::string& body, const std::string& allow,
                   bool askPassword, int retryAfter = 0) const {
    std::string compressed;
    const bool gzip = status == MHD_HTTP_OK && request != nullptr && request->gzip &&
                      body.size() >= kGzipMinBytes && Gzip(body, &compressed);
    const std::string& sent = gzip ? compressed : body;
    MHD_Response* r = MHD_create_response_from_buffer(sent.size(), const_cast<char*>(sent.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    if (status == MHD_HTTP_OK) MHD_add_response_header(r, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
    if (gzip) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    if (!allow.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, allow.c_str());
    if (retryAfter > 0) {
      MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(retryAfter).c_str());
    }
    const std::shared_ptr<const Served> s =
        request && request->served ? request->served : Current();
    for (const auto& [name, value] : s->config.headers) {
      MHD_add_response_header(r, name.c_str(), value.c_str());
    }
    // Whatever follows an error on the connection is not read.
    if (status >= 400) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        askPassword ? MHD_queue_basic_auth_fail_response(connection, kRealm, r)
                    : MHD_queue_response(connection, static_cast<unsigned>(status), r);
    MHD_destroy_response(r);
    return queued;
  }

  MHD_Result Refuse(MHD_Connection* connection, const Request* request, int status,
                    const char* text, int retryAfter = 0) const {
    return Queue(connection, request, status, kPlainText, text, "", false, retryAfter);
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char* /*uploadData*/,
                           size_t* uploadSize, void** requestContext) {
    auto* self = static_cast<Impl*>(cls);
    // Answered from the request line and headers; a body is never read (one
    // that came anyway ends the connection).
    *uploadSize = 0;
    auto* request = static_cast<Request*>(*requestContext);
    if (request == nullptr) return self->Begin(connection, version, requestContext);
    if (request->answered || (request->checking && !request->checked) ||
        (!request->checking && !request->ready)) {
      return MHD_YES;  // a later call for the same request, already answered or waiting
    }
    if (request->checking && !request->ready) {
      // The first call after the check resumed the connection counts, for
      // the library, as the first of the request: answered at the next one,
      // so that the connection is kept.
      request->ready = true;
      return MHD_YES;
    }
    // Answered on this second call: the library keeps the connection for
    // the next request only for an answer queued after the first.
    request->answered = true;
    if (!request->served->config.users.empty() && !request->accepted) {
      return self->Queue(connection, request, MHD_HTTP_UNAUTHORIZED, kPlainText,
                         "Unauthorized: give the user name and password\n", "", true);
    }
    const std::shared_ptr<const Snapshot> snapshot = self->box.Latest();
    static const Snapshot kEmpty;
    HttpAnswer a = Respond(method, url, snapshot ? *snapshot : kEmpty);
    if (a.status == MHD_HTTP_OK && a.contentType == kMetricsContentType) {
      a.body += RenderProcessMetrics(ReadProcessStats());
    }
    return self->Queue(connection, request, a.status, a.contentType, a.body, a.allow, false);
  }

  // The first call for a request: its head is complete.
  MHD_Result Begin(MHD_Connection* connection, const char* version, void** requestContext) {
    auto* request = new Request;
    *requestContext = request;
    request->served = Current();
    const WebConfig& c = request->served->config;
    {
      std::lock_guard lock(openMutex);
      if (const auto it = open.find(connection); it != open.end()) {
        it->second.inRequest = true;
        request->fd = it->second.fd;
        request->key = it->second.key;
      }
    }
    if (!ClientCertificateAccepted(connection, *request->served)) return MHD_NO;  // closes it
    if (const char* why = MalformedHead(connection, version)) {
      return Refuse(connection, request, MHD_HTTP_BAD_REQUEST, why);
    }
    if (CarriesBody(connection)) {
      return Refuse(connection, request, MHD_HTTP_BAD_REQUEST,
                    "Bad request: this endpoint takes no request body\n");
    }
    if (!RateAllows(c)) {
      return Refuse(connection, request, MHD_HTTP_TOO_MANY_REQUESTS,
                    "Too many requests: see rate_limit in the web config\n",
                    std::max(1, static_cast<int>(std::ceil(c.rateIntervalSeconds))));
    }
    request->gzip = AcceptsGzip(
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING));
    if (c.users.empty()) {
      request->ready = true;
      return MHD_YES;
    }
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    request->user = user ? user : "";
    request->password = password ? password : "";
    if (password != nullptr) {
      explicit_bzero(password, std::strlen(password));
      MHD_free(password);
    }
    MHD_free(user);
    if (Remembered(*request->served, request->user, request->password)) {
      request->checked = true;
      request->accepted = true;
      request->ready = true;
      return MHD_YES;
    }
    {
      std::lock_guard lock(checkMutex);
      int& mine = checksPerAddress[request->key];
      if (mine >= kHttpChecksPerAddress || checksTotal >= kHttpChecksTotal) {
        const bool yours = mine >= kHttpChecksPerAddress;
        if (mine == 0) checksPerAddress.erase(request->key);
        return yours ? Refuse(connection, request, MHD_HTTP_TOO_MANY_REQUESTS,
                              "Too many requests: password checks from this address are "
                              "already waiting\n",
                              kHttpRetryAfterSeconds)
                     : Refuse(connection, request, MHD_HTTP_SERVICE_UNAVAILABLE,
                              "Service unavailable: too many password checks are waiting\n",
                              kHttpRetryAfterSeconds);
      }
      ++mine;
      ++checksTotal;
      // Answered once the checker resumes the connection.
      request->checking = true;
      MHD_suspend_connection(connection);
      checks.emplace_back(connection, request);
    }
    checkWake.notify_one();
    return MHD_YES;
  }

  static MHD_Result AdmitOnThisThread(void* cls, const sockaddr* address, socklen_t length) {
    handshaking = static_cast<Impl*>(cls);
    return Admit(cls, address, length);
  }
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
thread_local MetricsEndpoint::Impl* MetricsEndpoint::Impl::handshaking = nullptr;

MetricsEndpoint::MetricsEndpoint(const SnapshotBox& box, const WebConfig& config,
                                 std::string webConfigFile)
    : impl_(std::make_unique<Impl>(box, std::move(webConfigFile))) {
  std::shared_ptr<Impl::Served> s;
  std::string error;
  if (!impl_->MakeServed(config, &s, &error)) {
    // Start() says so.
    s = std::make_shared<Impl::Served>();
    impl_->messages(error);
  }
  impl_->served = std::move(s);
  if (!impl_->configFile.empty()) {
    impl_->watched = StampsOf(WebConfigFiles(impl_->configFile, impl_->served->config));
  }
}

MetricsEndpoint::~MetricsEndpoint() {
  Stop();
  for (const int fd : impl_->listenFds) close(fd);
}

int MetricsEndpoint::port() const {
  return impl_->ports.empty() ? 0 : impl_->ports.front();
}

void MetricsEndpoint::SetMessages(std::function<void(const std::string&)> messages) {
  impl_->messages = std::move(messages);
}

void MetricsEndpoint::Reload(bool force) {
  impl_->Reload(force);
}

bool MetricsEndpoint::Bind(const std::string& address, int port, std::string* error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  }
  int e = length == 0 ? EINVAL : 0;
  int fd = -1;
  if (e == 0) {
    fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // SO_REUSEADDR only allows a quick restart; without SO_REUSEPORT a
    // second monitor cannot share the port. An IPv6 socket serves IPv6 only,
    // so that [::] and 0.0.0.0 can both be given.
    const int yes = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        (storage.ss_family == AF_INET6 &&
         setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0) ||
        bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        listen(fd, kHttpListenBacklog) != 0) {
      e = errno;
    }
  }
  if (e != 0) {
    if (fd >= 0) close(fd);
    if (error) {
      *error = "cannot listen on " + Where(address, port) + ": " +
               (e == EADDRINUSE ? std::string("the port is in use (another program listens on it)")
                : e == EADDRNOTAVAIL ? std::string("no interface has this address")
                                     : std::string(std::strerror(e)));
    }
    return false;
  }
  return Adopt(fd, error);
}

bool MetricsEndpoint::Adopt(int fd, std::string* error) {
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
    if (error) *error = "a listening socket cannot be used: " + std::string(std::strerror(errno));
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  impl_->ports.push_back(ntohs(bound.ss_family == AF_INET6
                                   ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port));
  impl_->listenFds.push_back(fd);
  return true;
}

bool MetricsEndpoint::Start(std::string* error) {
  Impl& m = *impl_;
  if (!m.daemons.empty()) return true;
  const auto fail = [&](const std::string& why) {
    Stop();
    if (error) *error = why;
    return false;
  };
  if (m.listenFds.empty()) return fail("the metrics endpoint is not bound");
  const std::shared_ptr<const Impl::Served> s = m.Current();
  if (!s->config.users.empty() && s->dummyHash.empty()) {
    return fail("the C library's crypt() cannot check bcrypt passwords");
  }
  if (s->config.tls && (s->pcerts.empty() || s->key == nullptr)) {
    return fail(
        "the metrics endpoint cannot start: the TLS library refused the certificate or key");
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  m.cap = ConnectionCap(files.rlim_cur == RLIM_INFINITY ? kHttpMaxConnections * 2L
                                                        : static_cast<long>(files.rlim_cur));
  m.tls = s->config.tls;
  m.clientAuth = s->config.clientAuth;
  m.clientCaPem = s->config.clientCaPem;

  m.stopping = false;
  m.checkerStopping = false;
  m.reaper = std::thread([&m] { m.Reap(); });
  m.checker = std::thread([&m] { m.Check(); });

  unsigned int flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (m.tls) {
    flags |= MHD_USE_TLS;
    m.priorities = TlsPriorities(s->config);
  }
  for (size_t i = 0; i < m.listenFds.size(); ++i) {
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, m.listenFds[i], nullptr},
        // Admission is this endpoint's (Admit); the library's own caps only
        // leave room for the connections shut down and not yet reaped.
        {MHD_OPTION_CONNECTION_LIMIT, m.cap + kHttpClosingSlack, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kHttpIdleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kHttpConnectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::Notify), &m},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::Completed), &m},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
    };
    if (m.tls) {
      options.push_back(
          {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&Impl::Certificate)});
      options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(m.priorities.c_str())});
      if (!m.clientCaPem.empty()) {
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(m.clientCaPem.c_str())});
      }
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, &Impl::AdmitOnThisThread, &m, &Impl::Access, &m,
                                          MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (daemon == nullptr) {
      return fail("the metrics endpoint cannot start on port " + std::to_string(m.ports[i]) +
                  (m.tls ? " (the TLS library refused the certificate, key or settings)" : ""));
    }
    m.daemons.push_back(daemon);
  }
  m.listenFds.clear();  // the library's now; it closes them when stopped
  return true;
}

void MetricsEndpoint::Stop() {
  Impl& m = *impl_;
  // Checks still waiting are refused and their connections resumed before
  // the library closes them.
  {
    std::lock_guard lock(m.checkMutex);
    m.checkerStopping = true;
  }
  m.checkWake.notify_all();
  if (m.checker.joinable()) m.checker.join();
  for (MHD_Daemon* d : m.daemons) MHD_stop_daemon(d);
  m.daemons.clear();
  {
    std::lock_guard lock(m.openMutex);
    m.stopping = true;
  }
  m.reaperWake.notify_all();
  if (m.reaper.joinable()) m.reaper.join();
}

MetricsService::MetricsService(std::string version, const WebConfig& config,
                               std::string webConfigFile)
    : recorder_(std::move(version)), endpoint_(box_, config, std::move(webConfigFile)) {}

bool MetricsService::Start(std::string* error) {
  box_.Publish(recorder_.Observe(app::MonitorSnapshot{}, UnixNow()));
  return endpoint_.Start(error);
}

}  // namespace corva::cli
