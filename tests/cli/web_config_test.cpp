// The web config file of the metrics endpoint: what the parser accepts and
// every kind of refusal with its line, how the file and the files it names are
// read, and the endpoint it sets up, over TLS with a certificate made here by
// `openssl req` and asked for with curl: passwords, client certificates and
// the lowest TLS version.
#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include "cli/http_endpoint.h"
#include "cli/web_config.h"
#include "support/http_get.h"
#include "support/scratch_dir.h"

namespace corva::cli {
namespace {

// A bcrypt hash of `password` at the lowest cost, so that the tests stay quick.
std::string Bcrypt(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  // Cost 4 means 2^4 = 16 rounds. With null and 0 for the random bytes libxcrypt draws the salt
  // itself, so two calls for the same password give different hashes.
  if (crypt_gensalt_rn("$2y$", 4, nullptr, 0, setting, sizeof setting) == nullptr) return "";
  const char* out = crypt_rn(password.c_str(), setting, &data, sizeof data);
  // libxcrypt reports failure either as null or as a string starting with '*'. Both become "",
  // which the caller has to check before putting the hash into a config.
  return out != nullptr && out[0] != '*' ? out : "";
}

// Sixty characters: the 7 of "$2y$10$", 22 of salt and 31 of digest. It only serves as a
// well-formed value for the parser; no test logs in with it. The refusal cases cut it at these
// positions.
const std::string kHash = "$2y$10$Ewwp6JXZ4GNmWxcv1Zg0i.7pZ0bKyWfVIvC1mcW3C8U3EfhfP5Ebi";

TEST(WebConfigTest, AcceptsTheExportersFormat) {
  const std::string text =
      "tls_server_config:\n"
      "  cert_file: server.crt\n"
      "  key_file: server.key\n"
      "  client_auth_type: VerifyClientCertIfGiven\n"
      "  client_ca_file: clients.crt\n"
      "  min_version: TLS13\n"
      "basic_auth_users:\n"
      "  prometheus: " +
      kHash +
      "\n"
      "  alice: '" +
      kHash +
      "'\n"
      "http_server_config:\n"
      "  http2: false\n"
      "  headers:\n"
      "    Strict-Transport-Security: max-age=31536000\n"
      "    X-Frame-Options: deny\n";
  WebConfig c;
  std::string error;
  ASSERT_TRUE(ParseWebConfig(text, "web.yml", &c, &error)) << error;
  EXPECT_TRUE(c.tls);
  EXPECT_EQ(c.certFile, "server.crt");
  EXPECT_EQ(c.keyFile, "server.key");
  EXPECT_EQ(c.clientCaFile, "clients.crt");
  EXPECT_EQ(c.clientAuth, ClientAuth::kVerifyIfGiven);
  EXPECT_EQ(c.minVersion, TlsVersion::k13);
  EXPECT_EQ(c.users.size(), 2u);
  EXPECT_EQ(c.users["alice"], kHash);
  ASSERT_EQ(c.headers.size(), 2u);
  EXPECT_EQ(c.headers[0].first, "Strict-Transport-Security");
  EXPECT_EQ(c.headers[1].second, "deny");

  // Empty sections and an empty file set nothing.
  for (const char* empty : {"", "basic_auth_users:\n", "http_server_config:\n  headers:\n"}) {
    ASSERT_TRUE(ParseWebConfig(empty, "web.yml", &c, &error)) << error;
    EXPECT_FALSE(c.tls);
    EXPECT_TRUE(c.users.empty());
    EXPECT_TRUE(c.headers.empty());
  }
  WebConfig defaults;
  EXPECT_EQ(TlsPriorities(defaults), "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA");
}

// The toolkit's other TLS keys become GnuTLS priorities; without cipher
// suites static RSA key exchange (no forward secrecy) is left out.
TEST(WebConfigTest, TlsKeysBecomeGnutlsPriorities) {
  const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
  const struct {
    std::string extra;
    const char* priorities;
  } cases[] = {
      {"", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA"},
      {"  min_version: TLS10\n  max_version: TLS12\n",
       "NORMAL:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.1:+VERS-TLS1.0:-RSA"},
      {"  max_version: TLS12\n  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, "
       "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305]\n",
       "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:+ECDHE-ECDSA:-CIPHER-ALL:+AES-128-GCM:"
       "+CHACHA20-POLY1305:-MAC-ALL:+AEAD"},
      // TLS 1.3 keeps its own ciphers, as with Go.
      {"  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA]\n",
       "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-256-CBC:"
       "-MAC-ALL:+SHA1:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AEAD"},
      {"  curve_preferences: [X25519, CurveP384]\n  prefer_server_cipher_suites: true\n",
       "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA:-GROUP-ALL:+GROUP-X25519:"
       "+GROUP-SECP384R1:%SERVER_PRECEDENCE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    WebConfig config;
    std::string error;
    ASSERT_TRUE(ParseWebConfig(tls + c.extra, "web.yml", &config, &error)) << error;
    EXPECT_EQ(TlsPriorities(config), c.priorities);
    gnutls_priority_t p = nullptr;
    EXPECT_GE(gnutls_priority_init(&p, TlsPriorities(config).c_str(), nullptr), 0);
    gnutls_priority_deinit(p);
  }
  WebConfig config;
  std::string error;
  ASSERT_TRUE(ParseWebConfig(tls + "  client_auth_type: RequireAndVerifyClientCert\n"
                                   "  client_ca_file: ca.crt\n"
                                   "  client_allowed_sans: [scraper.example, 127.0.0.1]\n"
                                   "rate_limit:\n  interval: 1m30s\n  burst: 4\n",
                             "web.yml", &config, &error))
      << error;
  EXPECT_EQ(config.allowedSans, (std::vector<std::string>{"scraper.example", "127.0.0.1"}));
  EXPECT_DOUBLE_EQ(config.rateIntervalSeconds, 90);
  EXPECT_EQ(config.rateBurst, 4);
  ASSERT_TRUE(
      ParseWebConfig("rate_limit:\n  interval: 250ms\n  burst: 1\n", "web.yml", &config, &error))
      << error;
  EXPECT_DOUBLE_EQ(config.rateIntervalSeconds, 0.25);
}

TEST(WebConfigTest, EveryRefusalNamesTheFileAndLine) {
  const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"tls_server_config:\n  cert_file: [a\n", "web.yml:3: not valid YAML"},
      {"- a\n- b\n", "web.yml:1: the file must be a mapping"},
      {"tls_config:\n  cert_file: a\n", "web.yml:1: unknown key 'tls_config'"},
      {"basic_auth_users: {}\nbasic_auth_users: {}\n",
       "web.yml:2: 'basic_auth_users' is given twice"},
      {"tls_server_config: yes\n", "web.yml:1: tls_server_config must be a mapping"},
      {tls + "  certfile: b\n", "web.yml:4: unknown key 'certfile' in tls_server_config"},
      {tls + "  max_version: TLS14\n", "web.yml:4: max_version 'TLS14' is none of"},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "web.yml:5: max_version TLS12 is below min_version TLS13"},
      {tls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n",
       "web.yml:4: cipher_suites: 'TLS_RSA_WITH_RC4_128_SHA' is not a cipher suite"},
      {tls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n",
       "web.yml:4: cipher_suites needs a list of texts"},
      {tls + "  curve_preferences: [CurveP224]\n",
       "web.yml:4: curve_preferences: 'CurveP224' is none of"},
      {tls + "  prefer_server_cipher_suites: sometimes\n",
       "web.yml:4: prefer_server_cipher_suites must be true or false"},
      {tls + "  client_allowed_sans: [a.example]\n",
       "web.yml:4: client_allowed_sans needs client_auth_type RequireAndVerifyClientCert"},
      {tls + "  cert: inline\n", "web.yml:4: tls_server_config: cert is not supported"},
      {"rate_limit:\n  interval: 1 s\n  burst: 3\n",
       "web.yml:2: rate_limit: interval '1 s' is not a duration"},
      {"rate_limit:\n  interval: 1s\n  burst: 0\n",
       "web.yml:3: rate_limit: burst must be a whole number of at least 1"},
      {"rate_limit:\n  interval: 1s\n", "web.yml:2: rate_limit needs burst"},
      {"rate_limit:\n  every: 1s\n", "web.yml:2: unknown key 'every' in rate_limit"},
      {"tls_server_config:\n  key_file: a.key\n", "web.yml:2: tls_server_config needs cert_file"},
      {"tls_server_config:\n  cert_file: a.crt\n", "web.yml:2: tls_server_config needs key_file"},
      {tls + "  cert_file: b\n", "web.yml:4: 'cert_file' is given twice"},
      {"tls_server_config:\n  cert_file: [a]\n  key_file: b\n",
       "web.yml:2: cert_file needs a text value"},
      {tls + "  client_auth_type: Sometimes\n",
       "web.yml:4: client_auth_type 'Sometimes' is none of"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "web.yml:4: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
      {tls + "  client_ca_file: ca.crt\n",
       "web.yml:2: client_ca_file is given but client_auth_type is NoClientCert"},
      {tls + "  min_version: TLS14\n", "web.yml:4: min_version 'TLS14' is none of"},
      {"basic_auth_users:\n  bob: secret\n",
       "web.yml:2: the password hash of 'bob' is not a bcrypt hash"},
      {"basic_auth_users:\n  bob: $1$abc$def\n", "web.yml:2: the password hash of 'bob'"},
      {"basic_auth_users:\n  bob: " + kHash.substr(0, 59) + "\n", "web.yml:2: the password hash"},
      {"basic_auth_users:\n  bob: $2y$03$" + kHash.substr(7) + "\n",
       "web.yml:2: the password hash"},
      {"basic_auth_users:\n  bob: $2y$10$" + kHash.substr(7, 52) + "!\n",
       "web.yml:2: the password hash"},
      {"basic_auth_users:\n  'a:b': " + kHash + "\n", "web.yml:2: basic_auth_users: a user name"},
      {"basic_auth_users:\n  bob:\n", "web.yml:2: bob needs a text value"},
      {"basic_auth_users: [bob]\n", "web.yml:1: basic_auth_users must be a mapping"},
      {"http_server_config:\n  http2: maybe\n", "web.yml:2: http2 must be true or false"},
      {"http_server_config:\n  tls: on\n", "web.yml:2: unknown key 'tls' in http_server_config"},
      {"http_server_config:\n  headers:\n    content-type: x\n",
       "web.yml:3: the endpoint sets the header content-type itself"},
      {"http_server_config:\n  headers:\n    WWW-Authenticate: x\n",
       "web.yml:3: the endpoint sets"},
      {"http_server_config:\n  headers:\n    'X A': x\n", "web.yml:3: 'X A' is not a header name"},
      {"http_server_config:\n  headers:\n    X-A: \"a\\r\\nSet-Cookie: b\"\n",
       "web.yml:3: the value of header X-A holds characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WebConfig config;
    std::string error;
    EXPECT_FALSE(ParseWebConfig(c.text, "web.yml", &config, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// --- Files ---------------------------------------------------------------------------

std::string RunShell(const std::string& command) {
  std::string out;
  // The parentheses make the redirection cover a whole chain of commands, so error text from any
  // link of it lands in the result.
  FILE* p = popen(("( " + command + " ) 2>&1").c_str(), "r");
  if (p == nullptr) return "";
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int status = pclose(p);
  // This trailer carries the exit status inside the returned text. TlsFiles looks for "exit 0" at
  // the end and Code() cuts at the last "\nexit", so its form must change in all three places
  // together.
  return out + "\nexit " + std::to_string(WEXITSTATUS(status));
}

bool Have(const char* program) {
  // The name goes into the shell line as it stands, so it has to be a plain command name.
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

void Write(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a loader or openssl opens it. An existing file is replaced, and the tests rely on
  // that to reuse one name.
  std::ofstream(path, std::ios::binary) << text;
}

// A CA, a server certificate for 127.0.0.1 it signed, a client certificate it
// signed and one from another CA, made once for the tests below.
class TlsFiles {
 public:
  explicit TlsFiles(const std::string& dir) : dir_(dir) {
    const std::string d = "'" + dir + "'";
    const auto ca = [&](const std::string& name) {
      return "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
             "/CN=" +
             name + " -keyout " + d + "/" + name + ".key -out " + d + "/" + name + ".crt";
    };
    const auto leaf = [&](const std::string& name, const std::string& issuer,
                          const std::string& extra) {
      return "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + name +
             " -keyout " + d + "/" + name + ".key -out " + d + "/" + name + ".csr && " +
             "openssl x509 -req -days 2 -in " + d + "/" + name + ".csr -CA " + d + "/" + issuer +
             ".crt -CAkey " + d + "/" + issuer + ".key -CAcreateserial -out " + d + "/" + name +
             ".crt" + extra;
    };
    const std::string san = " -extfile " + d + "/san.ext";
    Write(dir + "/san.ext", "subjectAltName=IP:127.0.0.1\n");
    Write(dir + "/client.ext", "subjectAltName=DNS:scraper.example\n");
    // server2: the same name from the other CA (a rotated certificate);
    // rsa: an RSA key, for the key exchanges.
    const std::string rsa =
        "openssl req -newkey rsa:2048 -nodes -subj /CN=rsa -keyout " + d + "/rsa.key -out " + d +
        "/rsa.csr 2>/dev/null && openssl x509 -req -days 2 -in " + d + "/rsa.csr -CA " + d +
        "/ca.crt -CAkey " + d + "/ca.key -CAcreateserial -out " + d + "/rsa.crt" + san;
    output_ = RunShell(ca("ca") + " && " + ca("other") + " && " + leaf("server", "ca", san) +
                       " && " + leaf("server2", "other", san) + " && " +
                       leaf("client", "ca", " -extfile " + d + "/client.ext") + " && " +
                       leaf("stranger", "other", "") + " && " + rsa);
    ok_ = output_.ends_with("exit 0");
  }
  bool ok() const { return ok_; }
  const std::string& output() const { return output_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::string output_;
  bool ok_ = false;
};

TEST(WebConfigFileTest, TheFileAndTheFilesItNamesAreReadSafely) {
  testsupport::ScratchDir dir("corva-web-config");
  ASSERT_TRUE(dir.ok());
  WebConfig c;
  std::string error;

  EXPECT_FALSE(LoadWebConfig(dir.File("missing.yml"), &c, &error));
  EXPECT_EQ(error, "--web.config.file " + dir.File("missing.yml") +
                       " cannot be read: No such file or directory");
  EXPECT_FALSE(LoadWebConfig(dir.path().string(), &c, &error));
  EXPECT_EQ(error, "--web.config.file " + dir.path().string() + " is not a regular file");
  Write(dir.File("real.yml"), "basic_auth_users:\n  bob: " + kHash + "\n");
  ASSERT_EQ(symlink(dir.File("real.yml").c_str(), dir.File("link.yml").c_str()), 0);
  EXPECT_FALSE(LoadWebConfig(dir.File("link.yml"), &c, &error));
  EXPECT_EQ(error, "--web.config.file " + dir.File("link.yml") +
                       " is a symbolic link; give the file it points to");
  ASSERT_TRUE(LoadWebConfig(dir.File("real.yml"), &c, &error)) << error;
  EXPECT_EQ(c.users.at("bob"), kHash);
  Write(dir.File("big.yml"), "# " + std::string(kWebConfigMaxBytes, 'x') + "\n");
  EXPECT_FALSE(LoadWebConfig(dir.File("big.yml"), &c, &error));
  EXPECT_NE(error.find("is larger than"), std::string::npos) << error;

  if (!Have("openssl")) GTEST_SKIP() << "openssl is missing (scripts/deps.sh)";
  TlsFiles files(dir.path().string());
  ASSERT_TRUE(files.ok()) << files.output();
  // Relative names are taken from the config file's directory.
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  Write(dir.File("tls.yml"), tls);
  ASSERT_TRUE(LoadWebConfig(dir.File("tls.yml"), &c, &error)) << error;
  EXPECT_NE(c.certPem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(c.keyPem.find("PRIVATE KEY"), std::string::npos);

  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"tls_server_config:\n  cert_file: none.crt\n  key_file: server.key\n",
       ":2: cert_file " + dir.File("none.crt") + " cannot be read: No such file or directory"},
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n",
       ":2: cert_file " + dir.File("server.crt") + " and key_file " + dir.File("client.key") +
           " are not a PEM certificate and its key"},
      // A link of this user is followed (to a file that is no key here).
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: link.yml\n",
       ":2: cert_file " + dir.File("server.crt") + " and key_file " + dir.File("link.yml") +
           " are not a PEM certificate and its key"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: real.yml\n",
       ":4: client_ca_file " + dir.File("real.yml") + " holds no PEM certificate"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    Write(dir.File("case.yml"), k.text);
    EXPECT_FALSE(LoadWebConfig(dir.File("case.yml"), &c, &error));
    EXPECT_EQ(error.rfind(dir.File("case.yml") + k.error, 0), 0u) << error;
  }

  // Certificate files through links, as an ACME client keeps them: followed
  // when the links and the file are root's or this user's.
  ASSERT_EQ(mkdir(dir.File("archive").c_str(), 0700), 0);
  ASSERT_EQ(rename(dir.File("server.crt").c_str(), dir.File("archive/cert1.pem").c_str()), 0);
  ASSERT_EQ(symlink("../archive/cert1.pem", dir.File("archive/cert.pem").c_str()), 0);
  ASSERT_EQ(symlink("archive/cert.pem", dir.File("server.crt").c_str()), 0);
  ASSERT_TRUE(LoadWebConfig(dir.File("tls.yml"), &c, &error)) << error;
  if (geteuid() == 0) {
    // A link of another user is not followed, however it points.
    ASSERT_EQ(lchown(dir.File("archive/cert.pem").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(LoadWebConfig(dir.File("tls.yml"), &c, &error));
    EXPECT_NE(error.find("cert_file " + dir.File("server.crt") + " leads to " +
                         dir.File("archive/cert.pem") + ", which is a symbolic link of uid 65534"),
              std::string::npos)
        << error;
    ASSERT_EQ(lchown(dir.File("archive/cert.pem").c_str(), 0, 0), 0);
    ASSERT_EQ(chown(dir.File("archive/cert1.pem").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(LoadWebConfig(dir.File("tls.yml"), &c, &error));
    EXPECT_NE(error.find("which belongs to uid 65534"), std::string::npos) << error;
  }
}

// --- The endpoint over TLS with passwords ---------------------------------------------

class TlsEndpointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created once for all tests of the suite, because making the keys and certificates starts
    // several processes. The hooks are static, hence the static pointers.
    dir_ = new testsupport::ScratchDir("corva-tls-endpoint");
    files_ = new TlsFiles(dir_->path().string());
  }
  static void TearDownTestSuite() {
    delete files_;
    delete dir_;
  }
  void SetUp() override {
    // Checked before files_->ok(): without openssl the certificates cannot have been made, and
    // that should count as a skip, not a failure.
    if (!Have("openssl") || !Have("curl"))
      GTEST_SKIP() << "openssl or curl is missing (scripts/deps.sh)";
    ASSERT_TRUE(files_->ok()) << files_->output();
    Snapshot s;
    // Shows up as the version label of corvalink_build_info, by which PasswordsOverTls recognises
    // that the answer came from this snapshot.
    s.version = "tls-test";
    box_.Publish(std::make_shared<const Snapshot>(s));
  }

  // Starts an endpoint with the web config TEXT.
  void Serve(const std::string& text) {
    Write(dir_->File("web.yml"), text);
    WebConfig config;
    std::string error;
    ASSERT_TRUE(LoadWebConfig(dir_->File("web.yml"), &config, &error)) << error;
    endpoint_ = std::make_unique<MetricsEndpoint>(box_, std::move(config), dir_->File("web.yml"));
    endpoint_->SetMessages([this](const std::string& line) {
      std::lock_guard lock(messagesMutex_);
      messages_.push_back(line);
    });
    ASSERT_TRUE(endpoint_->Bind("127.0.0.1", 0, &error)) << error;
    ASSERT_TRUE(endpoint_->Start(&error)) << error;
  }

  std::vector<std::string> Messages() {
    std::lock_guard lock(messagesMutex_);
    return messages_;
  }

  // curl's status code ("000": no answer) and the body, with the extra
  // arguments ARGS.
  std::string Curl(const std::string& args, const std::string& scheme = "https",
                   const std::string& ca = "ca.crt") {
    return RunShell("curl -sS --max-time 5 --cacert '" + files_->Path(ca) +
                    "' -o /dev/null -w '%{http_code}' " + args + " " + scheme +
                    "://127.0.0.1:" + std::to_string(endpoint_->port()) + "/metrics");
  }

  static std::string Code(const std::string& curlOutput) {
    const size_t at = curlOutput.rfind("\nexit");
    // Takes the three characters right before the trailer: "200\nexit 0" has it at 3 and gives
    // "200". Error text in front of the digits does not matter, and with fewer than three
    // characters the result is "".
    return at < 3 ? "" : curlOutput.substr(at - 3, 3);
  }

  static testsupport::ScratchDir* dir_;
  static TlsFiles* files_;
  SnapshotBox box_;
  std::unique_ptr<MetricsEndpoint> endpoint_;
  std::mutex messagesMutex_;
  std::vector<std::string> messages_;
};
testsupport::ScratchDir* TlsEndpointTest::dir_ = nullptr;
TlsFiles* TlsEndpointTest::files_ = nullptr;

TEST_F(TlsEndpointTest, PasswordsOverTls) {
  const std::string hash = Bcrypt("right horse");
  ASSERT_FALSE(hash.empty());
  Serve(
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "basic_auth_users:\n  prometheus: " +
      hash +
      "\n"
      "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  // The order matters: the second request repeats a password that was just accepted, and the wrong
  // one follows for the same user, so a remembered login must not let in another password under
  // that name.
  const struct {
    const char* what;
    std::string args;
    const char* code;
  } cases[] = {
      {"right password", "-u 'prometheus:right horse'", "200"},
      {"right password again (remembered)", "-u 'prometheus:right horse'", "200"},
      {"wrong password", "-u 'prometheus:wrong horse'", "401"},
      {"unknown user", "-u 'root:right horse'", "401"},
      {"no password", "", "401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Curl(c.args);
    EXPECT_EQ(Code(out), c.code) << out;
  }
  // The answer itself, with the extra header and the challenge.
  const std::string ok = RunShell("curl -sS -i --cacert '" + files_->Path("ca.crt") +
                                  "' -u 'prometheus:right horse' https://127.0.0.1:" +
                                  std::to_string(endpoint_->port()) + "/metrics");
  EXPECT_NE(ok.find("corvalink_build_info{version=\"tls-test\"} 1\n"), std::string::npos) << ok;
  EXPECT_NE(ok.find("X-Frame-Options: deny\r\n"), std::string::npos) << ok;
  // Asks for "/" and not /metrics, so the challenge is seen to cover other paths too.
  const std::string refused =
      RunShell("curl -sS -i --cacert '" + files_->Path("ca.crt") +
               "' https://127.0.0.1:" + std::to_string(endpoint_->port()) + "/");
  EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"corvalink\""), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << refused;
  // A refusal must not carry any metric in its body.
  EXPECT_EQ(refused.find("corvalink_"), std::string::npos) << refused;

  // Plain HTTP to the TLS port gets no answer.
  const testsupport::HttpReply plain = testsupport::HttpGet(endpoint_->port(), "/metrics", 3000);
  // How the connection ends is left open: an error, a close or another status will do, as long as
  // it is not a 200.
  EXPECT_FALSE(plain.ok && plain.status == 200) << plain.head;
  EXPECT_EQ(plain.body.find("corvalink_"), std::string::npos);
  // The password is the right one here, so only the missing TLS can explain the lack of an answer.
  EXPECT_EQ(Code(Curl("-u 'prometheus:right horse'", "http")), "000");
}

TEST_F(TlsEndpointTest, ClientCertificatesAndTheLowestVersion) {
  Serve(
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
      "  min_version: TLS13\n");
  const std::string mine =
      "--cert '" + files_->Path("client.crt") + "' --key '" + files_->Path("client.key") + "'";
  // Properly made and still valid, but signed by "other", which client_ca_file does not contain.
  const std::string theirs =
      "--cert '" + files_->Path("stranger.crt") + "' --key '" + files_->Path("stranger.key") + "'";
  // A refused handshake ends before any HTTP, hence "000" and not a 401. The TLS 1.2 case brings
  // the good client certificate, so that only the version is left to refuse.
  const struct {
    const char* what;
    std::string args;
    const char* code;
  } cases[] = {
      {"client certificate from the CA", mine, "200"},
      {"no client certificate", "", "000"},
      {"client certificate from another CA", theirs, "000"},
      {"TLS 1.2 at most", mine + " --tls-max 1.2", "000"},
      {"TLS 1.3", mine + " --tlsv1.3", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Curl(c.args);
    EXPECT_EQ(Code(out), c.code) << out;
  }
}

TEST_F(TlsEndpointTest, TlsTwelveIsTheDefaultLowest) {
  Serve("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n");
  EXPECT_EQ(Code(Curl("--tls-max 1.2")), "200");
  // --tlsv1.0 lowers curl's own minimum; with only a maximum of 1.1 its range of versions could be
  // empty.
  EXPECT_EQ(Code(Curl("--tls-max 1.1 --tlsv1.0")), "000");
}

// Passwords are checked off the server's thread: clients trying passwords
// (each check a bcrypt of cost 8) do not hold up a scrape whose password is
// remembered. Plain HTTP, basic auth only.
TEST(PasswordCheckTest, GuessesDoNotHoldUpARememberedScrape) {
  using Clock = std::chrono::steady_clock;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  // 2^8 = 256 rounds, 16 times the work of Bcrypt() above, so that one check is long enough to
  // measure.
  ASSERT_NE(crypt_gensalt_rn("$2y$", 8, nullptr, 0, setting, sizeof setting), nullptr);
  const auto before = Clock::now();
  const std::string hash = crypt_rn("right horse", setting, &data, sizeof data);
  // The yardstick for the wait and the limit below. Both scale with the machine instead of being
  // fixed times.
  const double bcryptMs = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
  WebConfig config;
  std::string error;
  ASSERT_TRUE(
      ParseWebConfig("basic_auth_users:\n  prometheus: " + hash + "\n", "web.yml", &config, &error))
      << error;
  SnapshotBox box;
  box.Publish(std::make_shared<const Snapshot>());
  MetricsEndpoint endpoint(box, std::move(config));
  ASSERT_TRUE(endpoint.Bind("127.0.0.1", 0, &error)) << error;
  ASSERT_TRUE(endpoint.Start(&error)) << error;
  const auto get = [&](const std::string& credentials, const std::string& source) {
    return testsupport::HttpGet(endpoint.port(), "/metrics", 30000, "127.0.0.1",
                                "Authorization: Basic " + credentials + "\r\n", source);
  };
  const std::string right = "cHJvbWV0aGV1czpyaWdodCBob3JzZQ==";  // prometheus:right horse
  const std::string wrong = "cHJvbWV0aGV1czp3cm9uZyBob3JzZQ==";  // prometheus:wrong horse
  // Has to come before the guessers start: otherwise the timed scrape would need a bcrypt of its
  // own and would measure that.
  ASSERT_EQ(get(right, "").status, 200);                         // now remembered

  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  guessers.reserve(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go away.
    guessers.emplace_back([&, t] {
      if (get(wrong, "127.0.0." + std::to_string(2 + t)).status == 401) ++refused;
    });
  }
  // Half a check: if one takes 20 ms, the scrape starts after 10 ms, when the guesses should have
  // arrived but the first are not yet done.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(bcryptMs / 2)));
  const auto start = Clock::now();
  const testsupport::HttpReply scrape = get(right, "");
  const double scrapeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Joined before the checks below, as the count is final only when every guesser has its answer.
  for (std::thread& t : guessers) t.join();
  EXPECT_EQ(scrape.status, 200) << scrape.error;
  EXPECT_EQ(refused, 8);
  // On the server's thread it would wait behind up to 8 checks.
  EXPECT_LT(scrapeMs, 4 * bcryptMs) << "one bcrypt takes " << bcryptMs << " ms";
}

// A certificate replaced on disk is served to the next connection, with no
// restart; a file that then fails to load keeps the last good configuration
// and says so once; a forced reload (SIGHUP) tries again.
TEST_F(TlsEndpointTest, ARotatedCertificateIsServedToTheNextConnection) {
  const std::string copy = "cp '" + files_->Path("server.crt") + "' '" + dir_->File("live.crt") +
                           "' && cp '" + files_->Path("server.key") + "' '" +
                           dir_->File("live.key") + "'";
  ASSERT_TRUE(RunShell(copy).ends_with("exit 0"));
  Serve("tls_server_config:\n  cert_file: live.crt\n  key_file: live.key\n");
  EXPECT_EQ(Code(Curl("")), "200");
  EXPECT_EQ(Code(Curl("", "https", "other.crt")), "000");
  // Rotated the way certificate tools do it: new files renamed over the old.
  ASSERT_TRUE(RunShell("cp '" + files_->Path("server2.crt") + "' '" + dir_->File("new.crt") +
                       "' && cp '" + files_->Path("server2.key") + "' '" + dir_->File("new.key") +
                       "' && mv '" + dir_->File("new.key") + "' '" + dir_->File("live.key") +
                       "' && mv '" + dir_->File("new.crt") + "' '" + dir_->File("live.crt") + "'")
                  .ends_with("exit 0"));
  EXPECT_EQ(Code(Curl("", "https", "other.crt")), "200");
  EXPECT_EQ(Code(Curl("")), "000");
  // A broken key: the rotated certificate stays in use, said once.
  Write(dir_->File("live.key"), "not a key\n");
  EXPECT_EQ(Code(Curl("", "https", "other.crt")), "200");
  EXPECT_EQ(Code(Curl("", "https", "other.crt")), "200");
  const auto kept = [&] {
    const std::vector<std::string> m = Messages();
    return std::count_if(m.begin(), m.end(), [](const std::string& line) {
      return line.find("keeps its last good configuration") != std::string::npos;
    });
  };
  EXPECT_EQ(kept(), 1);
  endpoint_->Reload(/*force=*/true);
  EXPECT_EQ(kept(), 2);
  const std::vector<std::string> m = Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_NE(m.back().find(dir_->File("live.key")), std::string::npos) << m.back();
}

// The client CA file re-read applies to the next connection: clients of the
// new CA are let in, those of the old one no longer.
TEST_F(TlsEndpointTest, ARotatedClientCaAppliesToTheNextConnection) {
  ASSERT_TRUE(RunShell("cp '" + files_->Path("ca.crt") + "' '" + dir_->File("clients.crt") + "'")
                  .ends_with("exit 0"));
  Serve(
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: clients.crt\n");
  const std::string mine =
      "--cert '" + files_->Path("client.crt") + "' --key '" + files_->Path("client.key") + "'";
  const std::string theirs =
      "--cert '" + files_->Path("stranger.crt") + "' --key '" + files_->Path("stranger.key") + "'";
  EXPECT_EQ(Code(Curl(mine)), "200");
  EXPECT_EQ(Code(Curl(theirs)), "000");
  ASSERT_TRUE(RunShell("cp '" + files_->Path("other.crt") + "' '" + dir_->File("new.crt") +
                       "' && mv '" + dir_->File("new.crt") + "' '" + dir_->File("clients.crt") +
                       "'")
                  .ends_with("exit 0"));
  EXPECT_EQ(Code(Curl(theirs)), "200");
  EXPECT_EQ(Code(Curl(mine)), "000");
}

// Without cipher_suites only forward-secret key exchanges are offered, also
// with an RSA key; cipher_suites can ask for static RSA explicitly.
TEST_F(TlsEndpointTest, ForwardSecrecyUnlessCipherSuitesSayOtherwise) {
  const std::string rsa = "tls_server_config:\n  cert_file: rsa.crt\n  key_file: rsa.key\n";
  const std::string staticRsa = "--tls-max 1.2 --ciphers AES128-GCM-SHA256";
  const std::string ecdhe = "--tls-max 1.2 --ciphers ECDHE-RSA-AES128-GCM-SHA256";
  const struct {
    std::string config;
    std::string args;
    const char* code;
  } cases[] = {
      {rsa, staticRsa, "000"},
      {rsa, ecdhe, "200"},
      {rsa, "--tlsv1.3", "200"},
      {rsa + "  max_version: TLS12\n  cipher_suites: [TLS_RSA_WITH_AES_128_GCM_SHA256]\n",
       staticRsa, "200"},
      {rsa + "  max_version: TLS12\n  cipher_suites: [TLS_RSA_WITH_AES_128_GCM_SHA256]\n", ecdhe,
       "000"},
      {rsa + "  max_version: TLS12\n", "--tlsv1.3", "000"},
      {rsa + "  curve_preferences: [CurveP384]\n", "--curves P-256", "000"},
      {rsa + "  curve_preferences: [CurveP384]\n", "--curves P-384", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + c.args);
    Serve(c.config);
    const std::string out = Curl(c.args);
    EXPECT_EQ(Code(out), c.code) << out;
    endpoint_.reset();
  }
}

TEST_F(TlsEndpointTest, ClientAllowedSansAndRateLimit) {
  const std::string base =
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n";
  const std::string mine =
      "--cert '" + files_->Path("client.crt") + "' --key '" + files_->Path("client.key") + "'";
  Serve(base + "  client_allowed_sans: [other.example, scraper.example]\n");
  EXPECT_EQ(Code(Curl(mine)), "200");
  endpoint_.reset();
  Serve(base + "  client_allowed_sans: [other.example]\n");
  EXPECT_EQ(Code(Curl(mine)), "000");
  endpoint_.reset();
  Serve(base + "rate_limit:\n  interval: 1m\n  burst: 2\n");
  EXPECT_EQ(Code(Curl(mine)), "200");
  EXPECT_EQ(Code(Curl(mine)), "200");
  EXPECT_EQ(Code(Curl(mine)), "429");
}

// A scrape whose password had to be checked keeps its connection too: the
// next scrape on it is answered without a new connection.
TEST(PasswordCheckTest, ACheckedScrapeKeepsItsConnection) {
  WebConfig config;
  std::string error;
  ASSERT_TRUE(ParseWebConfig("basic_auth_users:\n  prometheus: " + Bcrypt("right horse") + "\n",
                             "web.yml", &config, &error))
      << error;
  SnapshotBox box;
  box.Publish(std::make_shared<const Snapshot>());
  MetricsEndpoint endpoint(box, config);
  ASSERT_TRUE(endpoint.Bind("127.0.0.1", 0, &error)) << error;
  ASSERT_TRUE(endpoint.Start(&error)) << error;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(endpoint.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request =
      "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
      "cHJvbWV0aGV1czpyaWdodCBob3JzZQ==\r\n\r\n";  // prometheus:right horse
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "checked" : "remembered");
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[8192];
    while (reply.find("process_start_time_seconds") == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply.substr(0, 200);
    EXPECT_EQ(reply.find("Connection: close"), std::string::npos) << reply.substr(0, 300);
    // The rest of the body: the last family's sample line.
    while (!reply.ends_with("\n") && recv(fd, buffer, 1, 0) == 1) reply += buffer[0];
  }
  close(fd);
}

// Password checks waiting are bounded per address and in total: beyond,
// 429 or 503 with Retry-After at once. A check whose client has gone costs
// nothing. An unknown user is checked against a hash as costly as the
// costliest user's, so user names cannot be told apart by the time taken.
TEST(PasswordCheckTest, ChecksAreBoundedDroppedWhenGoneAndAsCostlyForUnknownUsers) {
  using Clock = std::chrono::steady_clock;
  const auto hashOf = [](const char* password, int cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting);
    return std::string(crypt_rn(password, setting, &data, sizeof data));
  };
  const auto before = Clock::now();
  const std::string slow = hashOf("right horse", 10);
  const double bcryptMs = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
  WebConfig config;
  std::string error;
  ASSERT_TRUE(ParseWebConfig(
      "basic_auth_users:\n  prometheus: " + slow + "\n  cheap: " + hashOf("x", 4) + "\n", "web.yml",
      &config, &error))
      << error;
  SnapshotBox box;
  box.Publish(std::make_shared<const Snapshot>());
  MetricsEndpoint endpoint(box, std::move(config));
  ASSERT_TRUE(endpoint.Bind("127.0.0.1", 0, &error)) << error;
  ASSERT_TRUE(endpoint.Start(&error)) << error;
  const auto get = [&](const std::string& credentials, const std::string& source) {
    return testsupport::HttpGet(endpoint.port(), "/metrics", 30000, "127.0.0.1",
                                "Authorization: Basic " + credentials + "\r\n", source);
  };
  const std::string wrong = "cHJvbWV0aGV1czp3cm9uZyBob3JzZQ==";  // prometheus:wrong horse
  const std::string unknown = "bm9ib2R5Ondyb25nIGhvcnNl";        // nobody:wrong horse
  const std::string right = "cHJvbWV0aGV1czpyaWdodCBob3JzZQ==";  // prometheus:right horse

  // An unknown user costs what the costliest known one costs.
  const auto timed = [&](const std::string& credentials) {
    const auto start = Clock::now();
    EXPECT_EQ(get(credentials, "").status, 401);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const double knownMs = std::min(timed(wrong), timed(wrong));
  const double unknownMs = std::min(timed(unknown), timed(unknown));
  EXPECT_GT(unknownMs, 0.5 * knownMs) << "known " << knownMs << " ms, unknown " << unknownMs;

  const struct {
    const char* what;
    int addresses;
    int perAddress;
    int refusedStatus;
  } cases[] = {
      {"8 guesses from one address", 1, 8, 429},
      {"one guess from each of 24 addresses", 24, 1, 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mutex;
    std::vector<std::pair<int, double>> answers;  // status, ms
    std::vector<std::string> retryAfter;
    std::vector<std::thread> guessers;
    for (int a = 0; a < c.addresses; ++a) {
      for (int i = 0; i < c.perAddress; ++i) {
        guessers.emplace_back([&, a] {
          const auto start = Clock::now();
          const testsupport::HttpReply r = get(wrong, "127.0.1." + std::to_string(1 + a));
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          std::lock_guard lock(mutex);
          answers.emplace_back(r.status, ms);
          if (r.status == c.refusedStatus) retryAfter.push_back(r.Header("Retry-After"));
        });
      }
    }
    for (std::thread& t : guessers) t.join();
    const int total = c.addresses * c.perAddress;
    const int queued = c.addresses == 1 ? kHttpChecksPerAddress : kHttpChecksTotal;
    int refused = 0;
    int checked = 0;
    for (const auto& [status, ms] : answers) {
      if (status == c.refusedStatus) {
        ++refused;
        EXPECT_LT(ms, bcryptMs) << "refused at once";
      } else {
        EXPECT_EQ(status, 401);
        ++checked;
      }
    }
    // Guesses that arrive after a check ended may be checked too.
    EXPECT_GE(checked, queued);
    EXPECT_GE(refused, total - queued - 4);
    for (const std::string& r : retryAfter) EXPECT_EQ(r, std::to_string(kHttpRetryAfterSeconds));
  }

  // Guesses whose clients hang up at once: their checks are dropped, and a
  // scrape with a password not yet remembered waits for none of them.
  for (int a = 0; a < 8; ++a) {
    for (int i = 0; i < kHttpChecksPerAddress; ++i) {
      const std::string request =
          "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + wrong + "\r\n\r\n";
      const std::string source = "127.0.2." + std::to_string(1 + a);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source.c_str(), &from.sin_addr);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(endpoint.port()));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = Clock::now();
  EXPECT_EQ(get(right, "127.0.3.1").status, 200);
  const double scrapeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_LT(scrapeMs, 5 * bcryptMs)
      << "16 checks of gone clients would take " << 16 * bcryptMs << " ms";
}

// The endpoint on IPv6 loopback, where the host has it.
TEST(Ipv6EndpointTest, ServesOnIpv6Loopback) {
  if (!Have("curl")) GTEST_SKIP() << "curl is missing (scripts/deps.sh)";
  SnapshotBox box;
  box.Publish(std::make_shared<const Snapshot>());
  // Built without a web config, so this one speaks plain HTTP and asks for no password.
  MetricsEndpoint endpoint(box);
  std::string error;
  // A failed bind is taken as a host without IPv6 and skips the test, with the reason as its
  // message.
  if (!endpoint.Bind("::1", 0, &error)) GTEST_SKIP() << error;
  ASSERT_TRUE(endpoint.Start(&error)) << error;
  // -g turns off curl's URL globbing, which would otherwise read the brackets around the address
  // as a range.
  const std::string out = RunShell(
      "curl -sS -g --max-time 5 http://[::1]:" + std::to_string(endpoint.port()) + "/metrics");
  EXPECT_NE(out.find("corvalink_build_info"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("exit 0")) << out;
}

}  // namespace
}  // namespace corva::cli
