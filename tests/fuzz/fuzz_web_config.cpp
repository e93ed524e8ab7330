// ParseWebConfig on arbitrary file contents.
//
// Input: the whole web config file. The parser must neither crash nor throw;
// a refusal is one line that starts with the file's name; an accepted file
// gives only what the endpoint can use as it is: bcrypt hashes, user names
// without ':', header lines that cannot end early, TLS with a certificate and
// key, and client certificates asked for exactly when their authorities are
// given. The same text gives the same answer twice.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/web_config.h"
#include "fuzz_support.h"

namespace corva::fuzz {
namespace {

constexpr char kName[] = "web.yml";

bool HasLineEnd(const std::string& s) {
  return s.find_first_of("\r\n", 0) != std::string::npos || s.find('\0') != std::string::npos;
}

}  // namespace

const char* RunWebConfig(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cli::WebConfig config;
  std::string error;
  const bool ok = cli::ParseWebConfig(text, kName, &config, &error);
  cli::WebConfig again;
  std::string errorAgain;
  if (cli::ParseWebConfig(text, kName, &again, &errorAgain) != ok || errorAgain != error) {
    return "a second parse of the same text differs";
  }
  if (!ok) {
    if (error.rfind(std::string(kName) + ":", 0) != 0) return "an error without the file's name";
    if (error.find('\n') != std::string::npos) return "an error of more than one line";
    return nullptr;
  }
  if (!error.empty()) return "an error text on success";
  for (const auto& [user, hash] : config.users) {
    if (user.empty() || user.find(':') != std::string::npos)
      return "a user name basic auth cannot carry";
    if (hash.size() != 60 || hash.rfind("$2", 0) != 0) return "a hash that is not bcrypt";
  }
  for (const auto& [name, value] : config.headers) {
    if (name.empty() || HasLineEnd(name) || HasLineEnd(value) ||
        name.find(':') != std::string::npos) {
      return "a header that could end its line early";
    }
  }
  if (config.tls && (config.certFile.empty() || config.keyFile.empty())) {
    return "TLS without a certificate or key";
  }
  if (!config.tls && (!config.certFile.empty() || !config.clientCaFile.empty())) {
    return "TLS files without TLS";
  }
  if ((config.clientAuth != cli::ClientAuth::kNone) != !config.clientCaFile.empty()) {
    return "client certificates asked for without their authorities, or the reverse";
  }
  if (!config.certPem.empty() || !config.keyPem.empty()) return "the parser read a file";
  return nullptr;
}

}  // namespace corva::fuzz

#ifdef CORVA_LIBFUZZER
CORVA_FUZZ_ENTRY(corva::fuzz::RunWebConfig)
#endif
