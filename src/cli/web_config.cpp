#include "cli/web_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <regex>
#include <set>

#include "store/safe_file.h"

namespace corva::cli {
namespace {

// Keys of the exporters' format that this endpoint does not offer; named as
// such rather than as unknown.
constexpr const char* kUnsupportedTlsKeys[] = {"cert", "key", "client_ca"};

// Go's names of the TLS 1.2 cipher suites and what GnuTLS calls their key
// exchange, cipher and MAC.
struct Suite {
  const char* name;
  const char* kx;
  const char* cipher;
  const char* mac;
};
constexpr Suite kSuites[] = {
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "RSA", "AES-128-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "RSA", "AES-256-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "RSA", "AES-128-GCM", "AEAD"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "RSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA", "AES-128-CBC", "SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA", "AES-128-CBC", "SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
    // TLS 1.3's own: always offered when TLS 1.3 is, as by Go.
    {"TLS_AES_128_GCM_SHA256", nullptr, nullptr, nullptr},
    {"TLS_AES_256_GCM_SHA384", nullptr, nullptr, nullptr},
    {"TLS_CHACHA20_POLY1305_SHA256", nullptr, nullptr, nullptr},
};
// The ciphers of TLS 1.3 (GnuTLS keeps one cipher list for every version).
constexpr const char* kTls13Priorities = ":+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AEAD";

constexpr std::pair<const char*, const char*> kCurves[] = {{"CurveP256", "GROUP-SECP256R1"},
                                                           {"CurveP384", "GROUP-SECP384R1"},
                                                           {"CurveP521", "GROUP-SECP521R1"},
                                                           {"X25519", "GROUP-X25519"}};

constexpr std::pair<const char*, TlsVersion> kVersions[] = {{"TLS10", TlsVersion::k10},
                                                            {"TLS11", TlsVersion::k11},
                                                            {"TLS12", TlsVersion::k12},
                                                            {"TLS13", TlsVersion::k13}};

// Symbolic links followed to a certificate file, at most.
constexpr int kMaxCertificateLinks = 8;

// Headers the endpoint sets itself or that frame the message.
constexpr const char* kReservedHeaders[] = {"Allow",          "Connection",   "Content-Encoding",
                                            "Content-Length", "Content-Type", "Date",
                                            "Keep-Alive",     "Server",       "Transfer-Encoding",
                                            "Upgrade",        "Set-Cookie",   "WWW-Authenticate"};

// bcrypt: $2a$, $2b$ or $2y$, a two-digit cost from 04 to 31, 53 characters
// of salt and hash.
constexpr size_t kBcryptLength = 60;
constexpr int kBcryptMinCost = 4;
constexpr int kBcryptMaxCost = 31;

// Folds only A to Z, by adding 32, so the result does not depend on the locale. Header names
// compare this way: "server" matches the reserved "Server".
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsBcryptHash(std::string_view h) {
  // The length is tested first, so the fixed positions below exist. In "$2y$10$" the variant
  // letter is at 2, the cost digits at 4 and 5, and the salt and hash begin at 7, which leaves 60
  // - 7 = 53 characters.
  if (h.size() != kBcryptLength || h.substr(0, 2) != "$2" || h[3] != '$' || h[6] != '$') {
    return false;
  }
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
  // The digits '1' and '2' give 1 * 10 + 2 = 12. Two digits can also spell 00 to 03 or 32 to 99,
  // which the range test refuses.
  const int cost = (h[4] - '0') * 10 + (h[5] - '0');
  if (cost < kBcryptMinCost || cost > kBcryptMaxCost) return false;
  for (const char c : h.substr(7)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// RFC 9110 token characters.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    // strchr also finds the zero that ends its own string, so a zero byte would count as ok; the
    // second test refuses it.
    if (!ok || c == '\0') return false;
  }
  return true;
}

// Visible ASCII, spaces and tabs: nothing that could end the header line.
bool IsHeaderValue(std::string_view s) {
  for (const char c : s) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are then either negative,
    // and so below the space, or above '~'. An empty value passes.
    if (c != '\t' && (c < ' ' || c > '~')) return false;
  }
  return true;
}

bool IsUserName(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    // Basic authentication joins name and password with ':', so a name holding one could not be
    // told apart from its password. The cast keeps bytes from 0x80 up from looking negative, so
    // names in UTF-8 are accepted.
    if (c == ':' || static_cast<unsigned char>(c) < ' ' || c == '\x7f') return false;
  }
  return true;
}

class Parser {
 public:
  Parser(const std::string& file, std::string* error) : file_(file), error_(error) {}

  bool Fail(const YAML::Node& at, const std::string& why) {
    // Fail and FailAt return false, so a check can report and leave in one statement. A node that
    // is not defined has no position; -1 then leaves the line number out of the message.
    return FailAt(at.IsDefined() ? at.Mark().line : -1, why);
  }
  // The reason may quote the file (a key, YAML's own message): its control
  // characters are escaped, so the error stays one line and the terminal's.
  bool FailAt(int zeroBasedLine, const std::string& why) {
    // YAML marks count lines from zero: a mark of 4 in web.yml gives "web.yml:5: ...". Without an
    // error string the result is still false.
    if (error_) {
      *error_ = file_ + (zeroBasedLine >= 0 ? ":" + std::to_string(zeroBasedLine + 1) : "") + ": " +
                store::EscapeControls(why);
    }
    return false;
  }

  // A mapping whose keys are scalars and appear once; null counts as empty.
  bool CheckMap(const YAML::Node& node, const std::string& what) {
    if (node.IsNull()) return true;
    if (!node.IsMap()) return Fail(node, what + " must be a mapping of keys to values");
    // A repeated key is refused rather than letting one value silently win. Once this check has
    // passed, the callers may call Scalar() on the keys without testing their kind again.
    std::set<std::string> seen;
    for (const auto& entry : node) {
      if (!entry.first.IsScalar()) return Fail(entry.first, "a key in " + what + " is not text");
      if (!seen.insert(entry.first.Scalar()).second) {
        return Fail(entry.first, "'" + entry.first.Scalar() + "' is given twice in " + what);
      }
    }
    return true;
  }

  bool Scalar(const YAML::Node& key, const YAML::Node& value, std::string* out) {
    // A key with nothing after it is reported at the key's own line, another wrong kind at the
    // value's. Numbers and true or false are scalars too and are taken as their text. On failure
    // *out is untouched.
    if (!value.IsScalar())
      return Fail(value.IsNull() ? key : value, key.Scalar() + " needs a text value");
    *out = value.Scalar();
    return true;
  }

  bool Tls(const YAML::Node& node, WebConfig* c) {
    if (!CheckMap(node, "tls_server_config")) return false;
    if (node.IsNull()) return true;
    c->tls = true;
    std::string authType;
    std::string minVersion;
    std::string maxVersion;
    for (const auto& entry : node) {
      const std::string key = entry.first.Scalar();
      if (key == "cert_file") {
        if (!Scalar(entry.first, entry.second, &c->certFile)) return false;
        certLine_ = entry.first.Mark().line;
      } else if (key == "key_file") {
        if (!Scalar(entry.first, entry.second, &c->keyFile)) return false;
        keyLine_ = entry.first.Mark().line;
      } else if (key == "client_ca_file") {
        if (!Scalar(entry.first, entry.second, &c->clientCaFile)) return false;
      } else if (key == "client_auth_type") {
        if (!Scalar(entry.first, entry.second, &authType)) return false;
        authLine_ = entry.first.Mark().line;
      } else if (key == "min_version") {
        if (!Scalar(entry.first, entry.second, &minVersion)) return false;
        minLine_ = entry.first.Mark().line;
      } else if (key == "max_version") {
        if (!Scalar(entry.first, entry.second, &maxVersion)) return false;
        maxLine_ = entry.first.Mark().line;
      } else if (key == "cipher_suites") {
        if (!List(entry.first, entry.second, &c->cipherSuites)) return false;
        for (const std::string& name : c->cipherSuites) {
          const bool known = std::any_of(std::begin(kSuites), std::end(kSuites),
                                         [&](const Suite& k) { return name == k.name; });
          if (!known) {
            return Fail(entry.second, "cipher_suites: '" + name +
                                          "' is not a cipher suite GnuTLS offers here (Go's names, "
                                          "e.g. TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256)");
          }
        }
      } else if (key == "curve_preferences") {
        if (!List(entry.first, entry.second, &c->curves)) return false;
        for (const std::string& name : c->curves) {
          const bool known = std::any_of(std::begin(kCurves), std::end(kCurves),
                                         [&](const auto& k) { return name == k.first; });
          if (!known) {
            return Fail(entry.second, "curve_preferences: '" + name +
                                          "' is none of CurveP256, CurveP384, CurveP521, X25519");
          }
        }
      } else if (key == "prefer_server_cipher_suites") {
        if (!Bool(entry.first, entry.second, &c->preferServerCiphers)) return false;
      } else if (key == "client_allowed_sans") {
        if (!List(entry.first, entry.second, &c->allowedSans)) return false;
        sansLine_ = entry.first.Mark().line;
      } else if (IsUnsupportedTlsKey(key)) {
        return Fail(entry.first, "tls_server_config: " + key + " is not supported by corvactl");
      } else {
        return Fail(entry.first, "unknown key '" + key + "' in tls_server_config");
      }
    }
    if (c->certFile.empty()) return Fail(node, "tls_server_config needs cert_file");
    if (c->keyFile.empty()) return Fail(node, "tls_server_config needs key_file");
    if (!authType.empty()) {
      static const std::pair<const char*, ClientAuth> kTypes[] = {
          {"NoClientCert", ClientAuth::kNone},
          {"RequestClientCert", ClientAuth::kRequest},
          {"RequireAnyClientCert", ClientAuth::kRequireAny},
          {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
          {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerify}};
      bool found = false;
      for (const auto& [name, type] : kTypes) {
        if (authType == name) {
          c->clientAuth = type;
          found = true;
        }
      }
      if (!found) {
        return FailAt(authLine_, "client_auth_type '" + authType +
                                     "' is none of NoClientCert, RequestClientCert, "
                                     "RequireAnyClientCert, VerifyClientCertIfGiven, "
                                     "RequireAndVerifyClientCert");
      }
    }
    if (c->clientAuth == ClientAuth::kNone && !c->clientCaFile.empty()) {
      return Fail(node,
                  "client_ca_file is given but client_auth_type is NoClientCert; "
                  "set client_auth_type, e.g. RequireAndVerifyClientCert");
    }
    if (c->clientAuth != ClientAuth::kNone && c->clientCaFile.empty()) {
      return FailAt(authLine_, "client_auth_type " + authType +
                                   " needs client_ca_file (the authorities the client "
                                   "certificates come from)");
    }
    if (!Version(minVersion, "min_version", minLine_, &c->minVersion) ||
        !Version(maxVersion, "max_version", maxLine_, &c->maxVersion)) {
      return false;
    }
    if (c->maxVersion < c->minVersion) {
      return FailAt(maxLine_, "max_version " + maxVersion + " is below min_version " +
                                  (minVersion.empty() ? std::string("TLS12") : minVersion));
    }
    if (!c->allowedSans.empty() && c->clientAuth != ClientAuth::kRequireAndVerify) {
      return FailAt(sansLine_,
                    "client_allowed_sans needs client_auth_type RequireAndVerifyClientCert");
    }
    return true;
  }

  bool Version(const std::string& text, const char* key, int line, TlsVersion* out) {
    if (text.empty()) return true;
    for (const auto& [name, version] : kVersions) {
      if (text == name) {
        *out = version;
        return true;
      }
    }
    return FailAt(line, std::string(key) + " '" + text + "' is none of TLS10, TLS11, TLS12, TLS13");
  }

  bool List(const YAML::Node& key, const YAML::Node& value, std::vector<std::string>* out) {
    if (!value.IsSequence() || value.size() == 0) {
      return Fail(value.IsNull() ? key : value, key.Scalar() + " needs a list of texts");
    }
    for (const auto& item : value) {
      if (!item.IsScalar()) return Fail(item, key.Scalar() + " needs a list of texts");
      out->push_back(item.Scalar());
    }
    return true;
  }

  bool Bool(const YAML::Node& key, const YAML::Node& value, bool* out) {
    if (!value.IsScalar() || (value.Scalar() != "true" && value.Scalar() != "false")) {
      return Fail(key, key.Scalar() + " must be true or false");
    }
    *out = value.Scalar() == "true";
    return true;
  }

  bool RateLimit(const YAML::Node& node, WebConfig* c) {
    if (!CheckMap(node, "rate_limit")) return false;
    if (node.IsNull()) return true;
    bool burstGiven = false;
    for (const auto& entry : node) {
      const std::string key = entry.first.Scalar();
      std::string value;
      if (key == "interval") {
        if (!Scalar(entry.first, entry.second, &value)) return false;
        if (!ParseDuration(value, &c->rateIntervalSeconds)) {
          return Fail(entry.second, "rate_limit: interval '" + value +
                                        "' is not a duration such as 100ms, 1s or 1m30s");
        }
      } else if (key == "burst") {
        if (!Scalar(entry.first, entry.second, &value)) return false;
        const auto [end, ec] =
            std::from_chars(value.data(), value.data() + value.size(), c->rateBurst);
        if (ec != std::errc() || end != value.data() + value.size() || c->rateBurst < 1) {
          return Fail(entry.second, "rate_limit: burst must be a whole number of at least 1");
        }
        burstGiven = true;
      } else {
        return Fail(entry.first,
                    "unknown key '" + key + "' in rate_limit (known: interval, burst)");
      }
    }
    if (c->rateIntervalSeconds > 0 && !burstGiven) {
      return Fail(node, "rate_limit needs burst (the requests let through at once)");
    }
    return true;
  }

  // Go's durations as far as they make sense here: 250ms, 1s, 1.5s, 1m30s, 1h.
  static bool ParseDuration(const std::string& text, double* seconds) {
    static const std::regex kPart(R"(([0-9]+(\.[0-9]+)?)(ms|s|m|h))");
    *seconds = 0;
    if (text.empty()) return false;
    auto at = text.cbegin();
    for (std::smatch m; at != text.cend();) {
      if (!std::regex_search(at, text.cend(), m, kPart, std::regex_constants::match_continuous)) {
        return false;
      }
      const double n = std::stod(m[1]);
      const std::string unit = m[3];
      *seconds += unit == "ms" ? n / 1000 : unit == "s" ? n : unit == "m" ? n * 60 : n * 3600;
      at = m[0].second;
    }
    return true;
  }

  bool Users(const YAML::Node& node, WebConfig* c) {
    if (!CheckMap(node, "basic_auth_users")) return false;
    if (node.IsNull()) return true;
    for (const auto& entry : node) {
      const std::string user = entry.first.Scalar();
      if (!IsUserName(user)) {
        return Fail(entry.first,
                    "basic_auth_users: a user name must not be empty nor hold ':' "
                    "or control characters");
      }
      std::string hash;
      if (!Scalar(entry.first, entry.second, &hash)) return false;
      // The message names the user and leaves out the rejected text, so a mistyped hash, or a
      // password put in its place, is not printed.
      if (!IsBcryptHash(hash)) {
        return Fail(entry.second, "the password hash of '" + user +
                                      "' is not a bcrypt hash ($2y$, $2b$ or $2a$, cost 04 to "
                                      "31, 60 characters); make one with `htpasswd -nBC 10 " +
                                      "USER`");
      }
      // CheckMap has refused repeated names, so this cannot replace an earlier user's hash.
      c->users[user] = hash;
    }
    return true;
  }

  bool Http(const YAML::Node& node, WebConfig* c) {
    if (!CheckMap(node, "http_server_config")) return false;
    if (node.IsNull()) return true;
    for (const auto& entry : node) {
      const std::string key = entry.first.Scalar();
      if (key == "http2") {
        // Only HTTP/1.1 is spoken; the setting only says whether HTTP/2 may be.
        if (!entry.second.IsScalar() ||
            (entry.second.Scalar() != "true" && entry.second.Scalar() != "false")) {
          // The value is checked but not stored, so true and false have the same effect here.
          // Other YAML spellings such as yes or on are refused.
          return Fail(entry.first, "http2 must be true or false");
        }
      } else if (key == "headers") {
        if (!CheckMap(entry.second, "headers")) return false;
        // A bare "headers:" adds nothing, and the loop goes on with the next key of the section.
        if (entry.second.IsNull()) continue;
        for (const auto& h : entry.second) {
          const std::string name = h.first.Scalar();
          if (!IsToken(name)) return Fail(h.first, "'" + name + "' is not a header name");
          for (const char* reserved : kReservedHeaders) {
            if (EqualsIgnoringCase(name, reserved)) {
              return Fail(h.first, "the endpoint sets the header " + name + " itself");
            }
          }
          std::string value;
          if (!Scalar(h.first, h.second, &value)) return false;
          if (!IsHeaderValue(value)) {
            return Fail(h.second,
                        "the value of header " + name + " holds characters a header cannot carry");
          }
          c->headers.emplace_back(name, value);
        }
      } else {
        return Fail(entry.first, "unknown key '" + key + "' in http_server_config");
      }
    }
    return true;
  }

  int certLine_ = -1;
  int keyLine_ = -1;
  int authLine_ = -1;
  int minLine_ = -1;
  int maxLine_ = -1;
  int sansLine_ = -1;

 private:
  static bool IsUnsupportedTlsKey(const std::string& key) {
    for (const char* k : kUnsupportedTlsKeys) {
      if (key == k) return true;
    }
    return false;
  }

  const std::string& file_;
  std::string* error_;
};

bool ParseInto(std::string_view text, WebConfig* config, Parser* parser) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return parser->FailAt(e.mark.line, "not valid YAML: " + e.msg);
  } catch (const std::exception& e) {
    return parser->FailAt(-1, std::string("not valid YAML: ") + e.what());
  }
  try {
    if (!root.IsDefined() || root.IsNull()) return true;  // an empty file sets nothing
    if (!root.IsMap()) {
      return parser->Fail(root,
                          "the file must be a mapping with tls_server_config, "
                          "basic_auth_users or http_server_config");
    }
    if (!parser->CheckMap(root, "the file")) return false;
    for (const auto& entry : root) {
      const std::string key = entry.first.Scalar();
      bool ok = true;
      if (key == "tls_server_config") {
        ok = parser->Tls(entry.second, config);
      } else if (key == "basic_auth_users") {
        ok = parser->Users(entry.second, config);
      } else if (key == "http_server_config") {
        ok = parser->Http(entry.second, config);
      } else if (key == "rate_limit") {
        ok = parser->RateLimit(entry.second, config);
      } else {
        ok = parser->Fail(entry.first, "unknown key '" + key +
                                           "' (known: tls_server_config, basic_auth_users, "
                                           "http_server_config, rate_limit)");
      }
      if (!ok) return false;
    }
  } catch (const YAML::Exception& e) {
    return parser->FailAt(e.mark.line, e.msg);
  }
  return true;
}

// Reads a file that the program did not make: not through a symbolic link,
// only a regular file, at most `limit` bytes.
bool ReadUntrustedFile(const std::string& path, size_t limit, std::string* text, std::string* why) {
  // O_NONBLOCK keeps open from waiting on a named pipe that has no writer, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal. Both matter because the kind of file
  // is known only after fstat.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Kept at once, since building the message could change errno.
    const int e = errno;
    *why = e == ELOOP ? "is a symbolic link; give the file it points to"
                      : std::string("cannot be read: ") + std::strerror(e);
    return false;
  }
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer concerns the very file that is
  // read below, even if the path is replaced meanwhile.
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *why = std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "is not a regular file";
    ok = false;
  } else if (static_cast<size_t>(st.st_size) > limit) {
    *why = "is larger than " + std::to_string(limit) + " bytes";
    ok = false;
  }
  text->clear();
  char buffer[4096];
  // The size is checked again while reading, because a file can grow after fstat. With a limit of
  // 5000, a first read of 4096 bytes is kept; 904 more reach the limit and pass, 905 are refused.
  // After a failure *text may hold the part read so far.
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("cannot be read: ") + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + static_cast<size_t>(n) > limit) {
      *why = "is larger than " + std::to_string(limit) + " bytes";
      ok = false;
    } else {
      text->append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return ok;
}

// A certificate, key or client CA file: as ReadUntrustedFile, except that
// symbolic links are followed when each of them and the file they lead to
// belong to root or to this process's user (an administrator's certificate
// store); a link of anyone else is refused.
bool ReadCertificateFile(const std::string& path, size_t limit, std::string* text,
                         std::string* why) {
  const auto trusted = [](uid_t owner) { return owner == 0 || owner == geteuid(); };
  std::string current = path;
  bool followed = false;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0) {
      *why = (followed ? "leads to " + current + ", which " : std::string()) +
             "cannot be read: " + std::strerror(errno);
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (followed && !trusted(st.st_uid)) {
        *why = "leads to " + current + ", which belongs to uid " + std::to_string(st.st_uid) +
               " (only files of root or of uid " + std::to_string(geteuid()) +
               " are read through a symbolic link)";
        return false;
      }
      break;
    }
    if (!trusted(st.st_uid)) {
      *why = (followed ? "leads to " + current + ", which " : std::string()) +
             "is a symbolic link of uid " + std::to_string(st.st_uid) +
             "; only links of root or of uid " + std::to_string(geteuid()) +
             " are followed: give the file it points to";
      return false;
    }
    if (links == kMaxCertificateLinks) {
      *why = "is a chain of more than " + std::to_string(kMaxCertificateLinks) + " symbolic links";
      return false;
    }
    std::string target(4096, '\0');
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
      *why = "is a symbolic link that cannot be read";
      return false;
    }
    target.resize(static_cast<size_t>(n));
    if (!target.starts_with('/')) {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) target.insert(0, current, 0, slash + 1);
    }
    current = target;
    followed = true;
  }
  if (!ReadUntrustedFile(current, limit, text, why)) {
    if (followed) *why = "leads to " + current + ", which " + *why;
    return false;
  }
  return true;
}

// Relative names count from the configuration file's directory, not the working directory. For
// "conf/web.yml" the slash is at 4, so the first 5 characters, "conf/", go before "cert.pem". A
// config name without a slash leaves the name as it is.
std::string Beside(const std::string& configFile, const std::string& name) {
  if (name.starts_with('/')) return name;
  const size_t slash = configFile.rfind('/');
  return slash == std::string::npos ? name : configFile.substr(0, slash + 1) + name;
}

// Copies nothing: the datum points into the string, which must stay alive and unchanged while it
// is used. The cast is needed because the field is not const, though the calls below only read it.
gnutls_datum_t Datum(const std::string& s) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
          static_cast<unsigned int>(s.size())};
}

}  // namespace

// Opens no file: fileName serves the messages only, and the PEM fields stay empty. The config is
// reset first, so nothing from an earlier parse remains.
bool ParseWebConfig(std::string_view text, const std::string& fileName, WebConfig* config,
                    std::string* error) {
  *config = WebConfig{};
  Parser parser(fileName, error);
  return ParseInto(text, config, &parser);
}

bool LoadWebConfig(const std::string& file, WebConfig* config, std::string* error) {
  std::string text;
  std::string why;
  if (!ReadUntrustedFile(file, kWebConfigMaxBytes, &text, &why)) {
    *error = "--web.config.file " + file + " " + why;
    return false;
  }
  *config = WebConfig{};
  Parser parser(file, error);
  if (!ParseInto(text, config, &parser)) return false;
  if (!config->tls) return true;

  const auto read = [&](const std::string& name, const char* key, int line, std::string* pem) {
    const std::string path = Beside(file, name);
    if (!ReadCertificateFile(path, kPemMaxBytes, pem, &why)) {
      return parser.FailAt(line, std::string(key) + " " + path + " " + why);
    }
    return true;
  };
  if (!read(config->certFile, "cert_file", parser.certLine_, &config->certPem) ||
      !read(config->keyFile, "key_file", parser.keyLine_, &config->keyPem)) {
    return false;
  }
  if (!config->clientCaFile.empty() &&
      !read(config->clientCaFile, "client_ca_file", parser.authLine_, &config->clientCaPem)) {
    return false;
  }

  // The same checks the TLS library makes when the endpoint starts, here so
  // that the message can name the files.
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) < 0) {
    return parser.FailAt(-1, "the TLS library cannot be set up");
  }
  const gnutls_datum_t cert = Datum(config->certPem);
  const gnutls_datum_t key = Datum(config->keyPem);
  bool ok = true;
  if (const int r = gnutls_certificate_set_x509_key_mem2(credentials, &cert, &key,
                                                         GNUTLS_X509_FMT_PEM, nullptr, 0);
      r < 0) {
    ok = parser.FailAt(parser.certLine_,
                       "cert_file " + Beside(file, config->certFile) + " and key_file " +
                           Beside(file, config->keyFile) +
                           " are not a PEM certificate and its key: " + gnutls_strerror(r));
  } else if (!config->clientCaPem.empty()) {
    const gnutls_datum_t ca = Datum(config->clientCaPem);
    if (gnutls_certificate_set_x509_trust_mem(credentials, &ca, GNUTLS_X509_FMT_PEM) <= 0) {
      ok = parser.FailAt(parser.authLine_, "client_ca_file " + Beside(file, config->clientCaFile) +
                                               " holds no PEM certificate");
    }
  }
  gnutls_certificate_free_credentials(credentials);
  if (ok) {
    gnutls_priority_t priority = nullptr;
    const std::string p = TlsPriorities(*config);
    const char* where = nullptr;
    if (const int r = gnutls_priority_init(&priority, p.c_str(), &where); r < 0) {
      ok = parser.FailAt(
          -1, "the TLS library refuses these TLS settings (" + p + "): " + gnutls_strerror(r));
    } else {
      gnutls_priority_deinit(priority);
    }
  }
  return ok;
}

std::vector<std::string> WebConfigFiles(const std::string& file, const WebConfig& config) {
  std::vector<std::string> files = {file};
  if (config.tls) {
    files.push_back(Beside(file, config.certFile));
    files.push_back(Beside(file, config.keyFile));
    if (!config.clientCaFile.empty()) files.push_back(Beside(file, config.clientCaFile));
  }
  return files;
}

std::string TlsPriorities(const WebConfig& c) {
  std::string p = "NORMAL:-VERS-ALL";
  constexpr std::pair<TlsVersion, const char*> kNames[] = {{TlsVersion::k13, ":+VERS-TLS1.3"},
                                                           {TlsVersion::k12, ":+VERS-TLS1.2"},
                                                           {TlsVersion::k11, ":+VERS-TLS1.1"},
                                                           {TlsVersion::k10, ":+VERS-TLS1.0"}};
  for (const auto& [version, name] : kNames) {
    if (version >= c.minVersion && version <= c.maxVersion) p += name;
  }
  if (c.cipherSuites.empty()) {
    p += ":-RSA";  // static RSA: no forward secrecy
  } else {
    std::vector<std::string> kx;
    std::vector<std::string> ciphers;
    std::vector<std::string> macs;
    const auto add = [](std::vector<std::string>& to, const char* what) {
      if (what != nullptr && std::find(to.begin(), to.end(), what) == to.end())
        to.emplace_back(what);
    };
    for (const std::string& name : c.cipherSuites) {
      for (const Suite& s : kSuites) {
        if (name != s.name) continue;
        add(kx, s.kx);
        add(ciphers, s.cipher);
        add(macs, s.mac);
      }
    }
    p += ":-KX-ALL";
    for (const std::string& k : kx) p += ":+" + k;
    p += ":-CIPHER-ALL";
    for (const std::string& k : ciphers) p += ":+" + k;
    p += ":-MAC-ALL";
    for (const std::string& k : macs) p += ":+" + k;
    if (c.maxVersion == TlsVersion::k13) p += kTls13Priorities;
  }
  if (!c.curves.empty()) {
    p += ":-GROUP-ALL";
    for (const std::string& name : c.curves) {
      for (const auto& [go, gnutls] : kCurves) {
        if (name == go) p += std::string(":+") + gnutls;
      }
    }
  }
  if (c.preferServerCiphers) p += ":%SERVER_PRECEDENCE";
  return p;
}

}  // namespace corva::cli
