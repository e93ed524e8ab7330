// The --web.config.file of `corvactl monitor --listen`, in the YAML format the
// Prometheus exporters share:
//
//   tls_server_config:
//     cert_file: server.crt          # PEM; relative names are taken from the
//     key_file: server.key           # directory of the web config file
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: clients.crt
//     min_version: TLS12             # TLS10..TLS13; TLS12 when not given
//     max_version: TLS13             # TLS13 when not given
//     cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]   # Go's names, TLS 1.2
//     curve_preferences: [X25519, CurveP256]
//     prefer_server_cipher_suites: true
//     client_allowed_sans: [prometheus.example.org]  # with RequireAndVerifyClientCert
//   basic_auth_users:
//     prometheus: $2y$10$...         # bcrypt hashes
//   http_server_config:
//     headers:
//       Strict-Transport-Security: max-age=31536000
//   rate_limit:                      # all clients together; beyond: 429
//     interval: 100ms                # one request per interval on average
//     burst: 20
//
// Without cipher_suites only key exchanges with forward secrecy are offered
// (ECDHE and DHE, never static RSA).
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
  TlsVersion maxVersion = TlsVersion::k13;
  std::vector<std::string> cipherSuites;  // Go's names, in the file's order
  std::vector<std::string> curves;        // Go's names: CurveP256, CurveP384, CurveP521, X25519
  bool preferServerCiphers = false;
  std::vector<std::string> allowedSans;  // any one of them in the client certificate
  double rateIntervalSeconds = 0;        // 0: no rate limit
  int rateBurst = 0;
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
// it, and reads the certificate, key and client CA files it names, checking
// that they hold what TLS needs. False with a message naming the file (and
// the line) otherwise. The certificate, key and client CA files may be
// symbolic links (a certificate directory that an ACME client or a secret
// mount keeps) when every link on the way and the file itself belong to root
// or to the user the program runs as; the config file itself may not.
bool LoadWebConfig(const std::string& file, WebConfig* config, std::string* error);

// The files a loaded web config FILE consists of: FILE and the certificate,
// key and client CA files it names, as paths.
std::vector<std::string> WebConfigFiles(const std::string& file, const WebConfig& config);

// The GnuTLS priority string of the TLS settings: the versions, the key
// exchanges, ciphers and MACs of the cipher suites (with forward secrecy
// only when none are given), the curves, the server's order.
std::string TlsPriorities(const WebConfig& config);

}  // namespace corva::cli
