#include "cli/http_endpoint.h"

#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <httplib.h>

namespace corva::cli {
namespace {

constexpr int kRebindPauseMs = 1000;
constexpr char kPlainText[] = "text/plain; charset=utf-8";

// Statuses the library gives for requests past its limits (body, request
// line, header), answered as the 400 they are.
bool IsOversized(int status) {
  return status == 413 || status == 414 || status == 431;
}

std::string Where(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace

double UnixNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

MetricsEndpoint::MetricsEndpoint(const SnapshotBox& box)
    : box_(box), server_(std::make_unique<httplib::Server>()) {
  httplib::Server& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kHttpWorkers); };
  s.set_read_timeout(kHttpReadTimeoutSeconds, 0);
  s.set_write_timeout(kHttpWriteTimeoutSeconds, 0);
  s.set_keep_alive_timeout(kHttpKeepAliveSeconds);
  s.set_keep_alive_max_count(kHttpKeepAliveRequests);
  s.set_payload_max_length(kHttpMaxBody);
  s.set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // monitor share the port; SO_REUSEADDR alone only allows a quick restart.
  s.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  // Every method the library routes is answered from the snapshot; the
  // library reads a request's body first (up to kHttpMaxBody), so a request
  // with too large a body is refused before it is routed.
  const httplib::Server::Handler answer = [this](const httplib::Request& req,
                                                 httplib::Response& res) { Answer(req, res); };
  s.Get(".*", answer);
  s.Post(".*", answer);
  s.Put(".*", answer);
  s.Patch(".*", answer);
  s.Delete(".*", answer);
  s.Options(".*", answer);
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (IsOversized(res.status)) {
          res.status = 400;
          res.set_content("Bad request: too large\n", kPlainText);
        } else if (res.body.empty()) {
          res.set_content(res.status == 400 ? "Bad request\n" : "Error\n", kPlainText);
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        res.status = 500;
        res.set_content("Internal error\n", kPlainText);
      });
}

void MetricsEndpoint::Answer(const httplib::Request& req, httplib::Response& res) const {
  const std::shared_ptr<const Snapshot> snapshot = box_.Latest();
  static const Snapshot kEmpty;
  HttpAnswer a = Respond(req.method, req.path, snapshot ? *snapshot : kEmpty);
  res.status = a.status;
  if (!a.allow.empty()) res.set_header("Allow", a.allow);
  res.set_content(a.body, a.contentType.c_str());
}

MetricsEndpoint::~MetricsEndpoint() {
  Stop();
}

bool MetricsEndpoint::Bind(const std::string& address, int port, std::string* error) {
  errno = 0;
  const bool ok = port == 0 ? (port_ = server_->bind_to_any_port(address)) > 0
                            : server_->bind_to_port(address, port);
  if (!ok) {
    const int e = errno;
    if (error) {
      *error = "cannot listen on " + Where(address, port) + ": " +
               (e == EADDRINUSE ? std::string("the port is in use (another program listens on it)")
                : e == EADDRNOTAVAIL ? std::string("no interface has this address")
                : e != 0             ? std::string(std::strerror(e))
                                     : std::string("the address cannot be bound"));
    }
    return false;
  }
  if (port != 0) port_ = port;
  address_ = address;
  return true;
}

void MetricsEndpoint::Start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Serve(); });
}

void MetricsEndpoint::Stop() {
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// The library's accept loop ends on an accept error it does not expect; the
// endpoint then binds the same port again rather than go silent.
void MetricsEndpoint::Serve() {
  while (!stopping_) {
    server_->listen_after_bind();
    if (stopping_) break;
    std::fprintf(stderr, "corvactl: the metrics endpoint stopped; listening again on %s\n",
                 Where(address_, port_).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(kRebindPauseMs));
    if (!stopping_) server_->bind_to_port(address_, port_);
  }
}

MetricsService::MetricsService(std::string version)
    : recorder_(std::move(version)), endpoint_(box_) {}

bool MetricsService::Listen(const std::string& address, int port, std::string* error) {
  if (!endpoint_.Bind(address, port, error)) return false;
  box_.Publish(recorder_.Observe(EngineState{}, UnixNow()));
  endpoint_.Start();
  return true;
}

}  // namespace corva::cli
