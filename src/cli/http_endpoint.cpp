/*
 * Serves the latest metrics snapshot over HTTP or HTTPS through libmicrohttpd, with optional basic
 * auth against bcrypt hashes. Bind opens the listening socket, Start hands it to the library's
 * daemon and adds two threads, and Stop winds these down in a set order. The library's thread runs
 * Access for each request; with users configured, a password not yet remembered suspends the
 * connection until the checker thread has run bcrypt and resumed it. The reaper thread shuts down
 * sockets whose deadline has passed, using a connection map that the library's notifications keep
 * current. MetricsService publishes a first snapshot after Bind and before Start.
 */
#include "cli/http_endpoint.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corva::cli {
namespace {

constexpr char kPlainText[] = "text/plain; charset=utf-8";
constexpr char kRealm[] = "corvalink";
// Also how late a shutdown can be: a deadline that passes just after one look at the connections
// is acted on at the next, about 250 ms later.
constexpr int kReaperPeriodMs = 250;
// Successful password checks remembered (bcrypt takes tens of milliseconds
// per check, a scrape every few seconds would pay it each time).
constexpr size_t kAuthCacheEntries = 64;
// Only hashed in Start to make dummyHash. A client that sends this very text under an unknown name
// is still refused, because PasswordAccepted also requires the user to exist.
constexpr char kDummyPassword[] = "no user has this password";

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

}  // namespace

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

// The library's callbacks and both threads hold a plain pointer or reference to this object, so it
// must stay at one address until Stop has returned.
struct MetricsEndpoint::Impl {
  using Clock = std::chrono::steady_clock;

  Impl(const SnapshotBox& b, WebConfig c) : box(b), config(std::move(c)) {}

  // Held by reference: the box must outlive the endpoint.
  const SnapshotBox& box;
  // Never changes after construction, so the library's thread and the checker read it without a
  // lock.
  const WebConfig config;
  // Owned here from Bind until Start succeeds, then -1.
  int listenFd = -1;
  int port = 0;
  // Non-null means running: a second Start then returns true at once, and Stop does nothing while
  // it is null.
  MHD_Daemon* daemon = nullptr;
  // A member because the library is given a pointer to its characters, not the string.
  std::string priorities;

  // Basic auth. A password not remembered is checked (bcrypt, tens of
  // milliseconds) on a thread of its own while its connection is suspended,
  // so that clients trying passwords cannot hold up the scrapes of one whose
  // password is remembered.
  std::string dummyHash;
  // Start uses this work area too, for the dummy hash, but before the checker thread exists, so it
  // needs no lock.
  std::unique_ptr<crypt_data> cryptData = std::make_unique<crypt_data>();  // checker only
  std::mutex cacheMutex;
  // SHA-256 keys from CacheKey, not passwords, and successes only. Read on the library's thread
  // and filled on the checker's, under cacheMutex.
  std::set<std::string> authCache;
  // State of one HTTP request across the several Access calls it gets: made by the first call,
  // deleted in Completed.
  struct Request {
    std::string user;
    std::string password;
    bool checking = false;             // server thread only
    std::atomic<bool> checked{false};  // set by the checker before it resumes
    std::atomic<bool> accepted{false};
    // Wipes the password before the string gives up its memory; a plain memset here could be
    // optimised away.
    ~Request() { explicit_bzero(password.data(), password.size()); }
  };
  std::mutex checkMutex;
  std::condition_variable checkWake;
  // First in, first out, under checkMutex. The raw pointers stay valid because a connection is
  // suspended before it is queued and so cannot complete until it is resumed.
  std::vector<std::pair<MHD_Connection*, Request*>> checks;
  bool checkerStopping = false;
  std::thread checker;

  // Returns only when the queue is empty, even when stopping, so entries queued by then are all
  // resumed. If three wait when Stop is called, those not yet taken are refused without bcrypt.
  void Check() {
    std::unique_lock lock(checkMutex);
    for (;;) {
      checkWake.wait(lock, [this] { return checkerStopping || !checks.empty(); });
      if (checks.empty()) return;
      const auto [connection, request] = checks.front();
      checks.erase(checks.begin());
      const bool refuse = checkerStopping;
      // Released during bcrypt so that Access can queue further connections without waiting for
      // it.
      lock.unlock();
      // The result is stored before checked is set, and both before the resume. Once resumed, the
      // request may be completed and deleted on the library's thread, so it must not be touched
      // after that.
      request->accepted = !refuse && PasswordAccepted(request->user, request->password);
      request->checked = true;
      MHD_resume_connection(connection);
      lock.lock();
    }
  }

  // Every open connection with its socket and the time its current request
  // must be complete by; the reaper shuts down those past it.
  struct Open {
    // -1 when the descriptor is unknown or has already been shut down; such an entry is skipped by
    // the reaper and by Completed.
    int fd = -1;
    Clock::time_point deadline;
  };
  std::mutex openMutex;
  std::unordered_map<MHD_Connection*, Open> open;
  std::condition_variable reaperWake;
  bool stopping = false;
  std::thread reaper;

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

  // The deadline runs from the moment of connection, so a client that connects and sends nothing
  // is covered too.
  static void Notify(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                     MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard lock(self->openMutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      self->open[connection] = {info ? info->connect_fd : -1,
                                Clock::now() + std::chrono::seconds(kHttpRequestDeadlineSeconds)};
    } else {
      self->open.erase(connection);
    }
  }

  // A request answered: the next one on the connection has its own deadline.
  static void Completed(void* cls, MHD_Connection* connection, void** requestContext,
                        MHD_RequestTerminationCode /*code*/) {
    auto* self = static_cast<Impl*>(cls);
    // The pointer is null if Access never ran for this request, and deleting null does nothing.
    delete static_cast<Request*>(*requestContext);
    *requestContext = nullptr;
    std::lock_guard lock(self->openMutex);
    if (const auto it = self->open.find(connection); it != self->open.end() && it->second.fd >= 0) {
      it->second.deadline = Clock::now() + std::chrono::seconds(kHttpRequestDeadlineSeconds);
    }
  }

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

  // What the configured client_auth_type asks of the TLS peer.
  bool ClientCertificateAccepted(MHD_Connection* connection) const {
    const ClientAuth a = config.clientAuth;
    if (!config.tls || a == ClientAuth::kNone || a == ClientAuth::kRequest) return true;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (info == nullptr) return false;
    auto session = static_cast<gnutls_session_t>(info->tls_session);
    unsigned int count = 0;
    const bool present = gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
    if (!present) return a == ClientAuth::kVerifyIfGiven;
    if (a == ClientAuth::kRequireAny) return true;
    unsigned int status = 0;
    // The return value says whether the verification could run, status holds what it found wrong;
    // both must be zero.
    return gnutls_certificate_verify_peers2(session, &status) == 0 && status == 0;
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

  // Runs on the library's thread and costs one SHA-256 at most. An unknown user gives false and so
  // goes on to the checker like a wrong password.
  bool Remembered(const std::string& user, const std::string& password) {
    const auto it = config.users.find(user);
    if (it == config.users.end()) return false;
    const std::string key = CacheKey(user, password, it->second);
    std::lock_guard lock(cacheMutex);
    return authCache.count(key) != 0;
  }

  // On the checker's thread.
  bool PasswordAccepted(const std::string& user, const std::string& password) {
    const auto it = config.users.find(user);
    const std::string& hash = it != config.users.end() ? it->second : dummyHash;
    // An unknown user costs the same bcrypt as a known one.
    const char* out = crypt_rn(password.c_str(), hash.c_str(), cryptData.get(), sizeof(crypt_data));
    // crypt_rn, given the stored hash as its setting, returns that same string for the right
    // password; a leading '*' marks failure. The user test keeps a match with dummyHash from
    // counting.
    const bool match =
        out != nullptr && out[0] != '*' && ConstantTimeEqual(out, hash) && it != config.users.end();
    if (match) {
      const std::string key = CacheKey(user, password, hash);
      std::lock_guard lock(cacheMutex);
      // Emptied whole instead of evicting one entry: the 65th success drops the other 64, which
      // each pay for one more bcrypt.
      if (authCache.size() >= kAuthCacheEntries) authCache.clear();
      authCache.insert(key);
    }
    return match;
  }

  // The body is copied, so callers may pass temporaries. When askPassword is set the library picks
  // the 401 status itself, and status here only decides the Connection header.
  MHD_Result Queue(MHD_Connection* connection, int status, const std::string& type,
                   const std::string& body, const std::string& allow, bool askPassword) const {
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    if (!allow.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, allow.c_str());
    for (const auto& [name, value] : config.headers) {
      MHD_add_response_header(r, name.c_str(), value.c_str());
    }
    // Whatever follows an error on the connection is not read.
    if (status >= 400) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = askPassword
                                  ? MHD_queue_basic_auth_fail_response(connection, kRealm, r)
                                  : MHD_queue_response(connection, status, r);
    // Drops only this function's reference; a queued response is kept alive by the library until
    // it is sent.
    MHD_destroy_response(r);
    return queued;
  }

  // Called more than once per request, told apart by the request context. The first call, with a
  // null context, does the checks and either answers or suspends; after a resume the next call
  // finds checked set and sends the answer.
  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* /*uploadData*/,
                           size_t* uploadSize, void** requestContext) {
    auto* self = static_cast<Impl*>(cls);
    // Answered from the request line and headers; a body is never read (one
    // that came anyway ends the connection).
    *uploadSize = 0;
    auto* request = static_cast<Request*>(*requestContext);
    if (request == nullptr) {
      request = new Request;
      *requestContext = request;
      if (!self->ClientCertificateAccepted(connection)) return MHD_NO;  // closes it
      if (CarriesBody(connection)) {
        return self->Queue(connection, MHD_HTTP_BAD_REQUEST, kPlainText,
                           "Bad request: this endpoint takes no request body\n", "", false);
      }
      if (!self->config.users.empty()) {
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(connection, &password);
        request->user = user ? user : "";
        request->password = password ? password : "";
        if (password != nullptr) {
          // Clears the library's copy too, before its memory is released.
          explicit_bzero(password, std::strlen(password));
          MHD_free(password);
        }
        MHD_free(user);
        if (self->Remembered(request->user, request->password)) {
          request->checked = true;
          request->accepted = true;
        } else {
          // Answered once the checker resumes the connection.
          request->checking = true;
          // Must come before the connection is queued, or the checker could resume it before it
          // was suspended.
          MHD_suspend_connection(connection);
          {
            std::lock_guard lock(self->checkMutex);
            self->checks.emplace_back(connection, request);
          }
          self->checkWake.notify_one();
          return MHD_YES;
        }
      }
    } else if (!request->checking || !request->checked) {
      return MHD_YES;  // a later call for the same request, already answered
    }
    // Makes any later call for this request take the early return above, so a second response is
    // not queued.
    request->checking = false;
    if (!self->config.users.empty() && !request->accepted) {
      return self->Queue(connection, MHD_HTTP_UNAUTHORIZED, kPlainText,
                         "Unauthorized: give the user name and password\n", "", true);
    }
    // The shared pointer keeps this snapshot alive while the answer is built, even if a newer one
    // is published meanwhile.
    const std::shared_ptr<const Snapshot> snapshot = self->box.Latest();
    static const Snapshot kEmpty;
    const HttpAnswer a = Respond(method, url, snapshot ? *snapshot : kEmpty);
    return self->Queue(connection, a.status, a.contentType, a.body, a.allow, false);
  }
};

MetricsEndpoint::MetricsEndpoint(const SnapshotBox& box, WebConfig config)
    : impl_(std::make_unique<Impl>(box, std::move(config))) {}

MetricsEndpoint::~MetricsEndpoint() {
  Stop();
  if (impl_->listenFd >= 0) close(impl_->listenFd);
}

int MetricsEndpoint::port() const {
  return impl_->port;
}

// Takes numeric addresses only: text that is neither IPv4 nor IPv6 leaves length at 0 and is
// reported as EINVAL without opening a socket.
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
    // second monitor cannot share the port.
    const int yes = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        listen(fd, kHttpListenBacklog) != 0) {
      // Saved at once, because the close below may change errno.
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
  // Asks the kernel for the port actually bound: with port 0 it picks a free one, and port() then
  // returns that.
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  impl_->port =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->listenFd = fd;
  return true;
}

// Needs a successful Bind first. Stop leaves no socket behind, so starting again after it needs
// another Bind.
bool MetricsEndpoint::Start(std::string* error) {
  Impl& m = *impl_;
  if (m.daemon != nullptr) return true;
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (m.listenFd < 0) return fail("the metrics endpoint is not bound");
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // RLIM_INFINITY cast to long would be negative and give the minimum of 16, so twice the maximum
  // stands in for it and is clamped down.
  const int cap =
      ConnectionCap(files.rlim_cur == RLIM_INFINITY ? kHttpMaxConnections * 2L
                                                    : static_cast<long>(files.rlim_cur));

  if (!m.config.users.empty()) {
    // The hash an unknown user's password is checked against, as costly as
    // the first user's.
    const std::string& first = m.config.users.begin()->second;
    // In a hash that begins "$2b$12$", characters 4 and 5 are "12", so the cost is 12. The
    // configured hashes must have this shape, as stoul throws on anything not numeric.
    const unsigned long cost = std::stoul(first.substr(4, 2));
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    const char* out = nullptr;
    // With no random bytes passed in, the library draws the salt from the system.
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting) != nullptr) {
      out = crypt_rn(kDummyPassword, setting, m.cryptData.get(), sizeof(crypt_data));
    }
    if (out == nullptr || out[0] == '*') {
      return fail("the C library's crypt() cannot check bcrypt passwords");
    }
    // Copied, because out points into cryptData, which the next check overwrites.
    m.dummyHash = out;
  }

  // Suspending a connection is only allowed with the second flag. The single internal thread runs
  // Access, which is why Request::checking needs no lock.
  unsigned int flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (m.config.tls) flags |= MHD_USE_TLS;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_LISTEN_SOCKET, m.listenFd, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, cap, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, kHttpMaxConnectionsPerAddress, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kHttpIdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kHttpConnectionMemory), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::Notify), &m},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::Completed), &m},
  };
  if (m.config.tls) {
    m.priorities = TlsPriorities(m.config.minVersion);
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(m.config.certPem.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m.config.keyPem.c_str())});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(m.priorities.c_str())});
    if (!m.config.clientCaPem.empty()) {
      options.push_back(
          {MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(m.config.clientCaPem.c_str())});
    }
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});

  m.stopping = false;
  m.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::Access, &m, MHD_OPTION_ARRAY,
                              options.data(), MHD_OPTION_END);
  if (m.daemon == nullptr) {
    return fail(
        "the metrics endpoint cannot start on port " + std::to_string(m.port) +
        (m.config.tls ? " (the TLS library refused the certificate, key or settings)" : ""));
  }
  m.listenFd = -1;  // the library's now; it closes it when stopped
  // Both threads start after the daemon. Connections accepted in between are already in the maps
  // and queue, and each thread looks at those before or soon after its first wait.
  m.reaper = std::thread([&m] { m.Reap(); });
  m.checkerStopping = false;
  m.checker = std::thread([&m] { m.Check(); });
  return true;
}

void MetricsEndpoint::Stop() {
  Impl& m = *impl_;
  if (m.daemon == nullptr) return;
  // Checks still waiting are refused and their connections resumed before
  // the library closes them.
  {
    std::lock_guard lock(m.checkMutex);
    m.checkerStopping = true;
  }
  m.checkWake.notify_all();
  if (m.checker.joinable()) m.checker.join();
  // Called without openMutex held, because closing the connections runs Notify, which takes it.
  MHD_stop_daemon(m.daemon);
  m.daemon = nullptr;
  {
    std::lock_guard lock(m.openMutex);
    m.stopping = true;
  }
  m.reaperWake.notify_all();
  if (m.reaper.joinable()) m.reaper.join();
}

// The endpoint keeps a reference to box_, so box_ must be constructed before endpoint_ and
// destroyed after it.
MetricsService::MetricsService(std::string version, WebConfig config)
    : recorder_(std::move(version)), endpoint_(box_, std::move(config)) {}

bool MetricsService::Listen(const std::string& address, int port, std::string* error) {
  if (!endpoint_.Bind(address, port, error)) return false;
  // Observing an empty engine state gives the first scrape a snapshot to read. It follows Bind so
  // that a failed Bind publishes nothing.
  box_.Publish(recorder_.Observe(EngineState{}, UnixNow()));
  return endpoint_.Start(error);
}

}  // namespace corva::cli
