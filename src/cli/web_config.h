// The --web.config.file of `corvactl monitor --listen`, in the YAML format the
// Prometheus exporters share:
//
//   tls_server_config:
//     cert_file: server.crt          # PEM; relative names are taken from the
//     key_file: server.key           # directory of the web config file
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: clients.crt
//     min_version: TLS12             # TLS10..TLS13; TLS12 when not given
//   basic_auth_users:
//     prometheus: $2y$10$...         # bcrypt hashes
//   http_server_config:
//     headers:
//       Strict-Transport-Security: max-age=31536000
//
// ParseWebConfig only reads the text (no files, no crypto), so that it can be
// fuzzed; LoadWebConfig reads the file and the certificate files it names.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corva::cli {

// What a client must show when the endpoint speaks TLS.
enum class ClientAuth {
  kNone,              // NoClientCert
  kRequest,           // RequestClientCert: asked for, not checked
  kRequireAny,        // RequireAnyClientCert: one must be shown, not checked
  kVerifyIfGiven,     // VerifyClientCertIfGiven
  kRequireAndVerify,  // RequireAndVerifyClientCert
};

enum class TlsVersion { k10, k11, k12, k13 };

struct WebConfig {
  bool tls = false;
  std::string certFile;  // as written in the file
  std::string keyFile;
  std::string clientCaFile;
  ClientAuth clientAuth = ClientAuth::kNone;
  TlsVersion minVersion = TlsVersion::k12;
  std::map<std::string, std::string> users;                  // user -> bcrypt hash
  std::vector<std::pair<std::string, std::string>> headers;  // in the file's order
  // Filled in by LoadWebConfig: the PEM texts of the files above.
  std::string certPem;
  std::string keyPem;
  std::string clientCaPem;
};

// The largest web config file and certificate file read.
inline constexpr size_t kWebConfigMaxBytes = size_t{64} * 1024;
inline constexpr size_t kPemMaxBytes = size_t{1024} * 1024;

// Parses the YAML text of a web config file. False, with one line
// "FILE:LINE: what is wrong" in *error, for a syntax error, an unknown or
// misplaced key, a value of the wrong kind, a hash that is not bcrypt, a
// header the endpoint sets itself, or TLS settings that do not fit together.
bool ParseWebConfig(std::string_view text, const std::string& fileName, WebConfig* config,
                    std::string* error);

// Reads FILE (never through a symbolic link, only a regular file), parses
// it, and reads the certificate, key and client CA files it names the same
// way, checking that they hold what TLS needs. False with a message naming
// the file (and the line) otherwise.
bool LoadWebConfig(const std::string& file, WebConfig* config, std::string* error);

// The GnuTLS priority string of a minimum version.
std::string TlsPriorities(TlsVersion minVersion);

}  // namespace corva::cli
