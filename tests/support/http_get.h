// A plain-HTTP GET for tests and benchmarks of the metrics endpoint: one
// request on a new connection to 127.0.0.1 (or another IPv4 address), read
// until the server closes or the time-out passes. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

namespace corva::testsupport {

struct HttpReply {
  bool ok = false;    // a whole answer came
  std::string error;  // why not, when !ok
  int status = 0;
  std::string head;  // status line and headers
  std::string body;

  // The value of header NAME (first of them), "" when absent.
  std::string Header(const std::string& name) const {
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const size_t end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      const size_t colon = line.find(':');
      if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
        const size_t v = line.find_first_not_of(' ', colon + 1);
        return v == std::string::npos ? "" : line.substr(v);
      }
      at = end;
    }
    return "";
  }
};

// EXTRA: more header lines, each ending in CRLF. SOURCE: the local address
// to connect from ("" : any).
inline HttpReply HttpGet(int port, const std::string& path = "/metrics", int timeoutMs = 5000,
                         const std::string& address = "127.0.0.1", const std::string& extra = "",
                         const std::string& source = "") {
  HttpReply r;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (!source.empty() && (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                          bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)) {
    r.error = "cannot bind " + source;
    close(fd);
    return r;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    r.error = std::string("connect: ") + std::strerror(errno);
    close(fd);
    return r;
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + address +
                              "\r\nConnection: close\r\n" + extra + "\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<size_t>(n));
  const int e = errno;
  close(fd);
  if (n < 0) {
    r.error = std::string("recv: ") + std::strerror(e);
    return r;
  }
  const size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.", 0) != 0 || end == std::string::npos || all.size() < 12) {
    r.error = "no HTTP answer: " + all.substr(0, 100);
    return r;
  }
  r.head = all.substr(0, end + 2);
  r.body = all.substr(end + 4);
  r.status = std::stoi(all.substr(9, 3));
  const std::string length = r.Header("Content-Length");
  if (!length.empty() && std::stoul(length) != r.body.size()) {
    r.error = "the body is " + std::to_string(r.body.size()) + " bytes, not " + length;
    return r;
  }
  r.ok = true;
  return r;
}

// The samples of a Prometheus text exposition: "name{labels}" -> value.
using Samples = std::map<std::string, double>;

inline Samples ParseSamples(const std::string& body) {
  Samples samples;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return samples;
}

}  // namespace corva::testsupport
