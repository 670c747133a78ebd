// The toolkits as guests in a host's process: what the host does with its
// own OpenSSL (its default context's property defaults) and what it has in
// its environment does not change an enrollment, but for the proxy
// variables a user expects it to follow.

#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "http_relay.h"
#include "pki/environment.h"
#include "server_process.h"

namespace veskar::e2e {
namespace {

using toolkit_test::SignedRequest;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* before = std::getenv(name);
    had_ = before != nullptr;
    if (had_) before_ = before;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, before_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string before_;
};

class HostProcessTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    // A TLS server's certificate for the relay, issued before the CA is
    // served from its folder.
    tls_key_ = pki::NewEcKey();
    const ca::RegisteredUser server = ca_.AddUser("CN=localhost");
    ASSERT_TRUE(ca_.ca
                    ->Issue(server.reference_number, server.authorisation_code, tls_key_.get(), {},
                            &tls_certificate_)
                    .ok());
    toolkit_test::WriteFile(ca_.scratch.File("ca.pem"),
                            pki::CertificateToPem(ca_.ca->certificate()));
    ASSERT_TRUE(server_.Start({VESKAR_CLI, "ca", "serve", ca_.directory, "--listen", "127.0.0.1:0"},
                              {}, ca_.scratch.File("serve.log"), true));
    ca_port_ = std::stoi(server_.url().substr(server_.url().rfind(':') + 1));
    key_ = pki::NewEcKey();
    ASSERT_TRUE(key_);
    request_ = SignedRequest(key_.get(), "x");
  }
  Outcome EnrollCmsAt(const std::string& location) {
    return EnrollCms({location, "", Code(), Reference(), 0, request_});
  }
  static std::string DeadAddress() {
    return "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  }

  ServerProcess server_;
  int ca_port_ = 0;
  pki::EvpPkeyPtr key_;
  Bytes request_;
  pki::EvpPkeyPtr tls_key_;
  ca::IssuedCertificate tls_certificate_;
};

TEST_F(HostProcessTest, TheHostsDefaultContextDoesNotReachAnEnrollment) {
  const ca::RegisteredUser second = ca_.AddUser("CN=Second User");
  const std::string profile = ca_.scratch.File("user.p12");
  const toolkit_test::HostFetchesNothing host;
  ASSERT_TRUE(host.ok());

  const Outcome cms = EnrollCmsAt(server_.url());
  EXPECT_EQ(cms.message, 0) << cms.extended_error;
  EXPECT_FALSE(cms.certificate.empty());
  // Made, certified, written and read back as a profile.
  CQnPMCrtUsrEntIPSec record("e2e", server_.url().c_str(), "", "profile password", profile.c_str(),
                             second.authorisation_code.c_str(),
                             std::to_string(second.reference_number).c_str());
  const Outcome ipsec = Enroll<CQnEntIPSecPMA>(record);
  EXPECT_EQ(ipsec.message, 0) << ipsec.extended_error;
  EXPECT_FALSE(ipsec.certificate.empty());
}

// The host's proxy variables count as curl counts them, and the toolkit's
// own setting overrides them. A proxy that says it keeps the connection and
// then drops it still carries every message: each takes a fresh one.
TEST_F(HostProcessTest, TheHostsProxyVariablesAreHonouredUnlessTheSettingOverridesThem) {
  const std::string dead = DeadAddress();
  const ScopedEnv soon(pki::kEnvCmpMessageTimeout, "2");
  HttpRelay relay(ca_port_, HttpRelay::Ending::kClose);
  HttpRelay dropping(ca_port_, HttpRelay::Ending::kReset);
  HttpRelay in_pieces(ca_port_, HttpRelay::Ending::kInPieces);
  const std::string port = std::to_string(ca_port_);
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    HttpRelay* proxy;  // the relay the messages go through; null: direct
    bool enrolls;
  };
  const std::vector<Case> cases = {
      {"http_proxy", {{"http_proxy", relay.Address()}}, &relay, true},
      {"no scheme", {{"http_proxy", relay.Address().substr(7)}}, &relay, true},
      {"a dropping proxy", {{"http_proxy", dropping.Address()}}, &dropping, true},
      {"a proxy relaying line by line", {{"http_proxy", in_pieces.Address()}}, &in_pieces, true},
      {"HTTP_PROXY is ignored", {{"HTTP_PROXY", dead}}, nullptr, true},
      {"https_proxy is for https", {{"https_proxy", dead}}, nullptr, true},
      {"no_proxy host",
       {{"http_proxy", dead}, {"no_proxy", "example.org, 127.0.0.1"}},
       nullptr,
       true},
      {"NO_PROXY *", {{"http_proxy", dead}, {"NO_PROXY", "*"}}, nullptr, true},
      {"no_proxy port", {{"http_proxy", dead}, {"no_proxy", "127.0.0.1:" + port}}, nullptr, true},
      {"no_proxy other port", {{"http_proxy", dead}, {"no_proxy", "127.0.0.1:1"}}, nullptr, false},
      {"no_proxy suffix of an address",
       {{"http_proxy", dead}, {"no_proxy", "0.0.1"}},
       nullptr,
       false},
      {"empty setting", {{"http_proxy", dead}, {pki::kEnvCmpProxy, ""}}, nullptr, true},
      {"setting", {{"http_proxy", dead}, {pki::kEnvCmpProxy, relay.Address()}}, &relay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    const size_t relayed = c.proxy != nullptr ? c.proxy->FirstLines().size() : 0;
    const ca::RegisteredUser user = ca_.AddUser(std::string("CN=") + c.name);
    const Outcome outcome = EnrollCms({server_.url(), "", user.authorisation_code,
                                       std::to_string(user.reference_number), 0, request_});
    EXPECT_EQ(outcome.message == 0, c.enrolls) << outcome.extended_error;
    if (!c.enrolls) {
      EXPECT_NE(outcome.extended_error.find("(through the proxy " + dead + "): nothing listens"),
                std::string::npos)
          << outcome.extended_error;
    }
    if (c.proxy != nullptr) {
      const std::vector<std::string> lines = c.proxy->FirstLines();
      ASSERT_EQ(lines.size(), relayed + 2) << "the request and the confirmation";
      EXPECT_EQ(lines.back().rfind("POST " + server_.url(), 0), 0u) << lines.back();
    }
  }
}

TEST_F(HostProcessTest, TheProxySettingCarriesTheRequestsAndNoProxyDoesNotBypassIt) {
  HttpRelay proxy(ca_port_, HttpRelay::Ending::kClose);
  const ScopedEnv setting(pki::kEnvCmpProxy, proxy.Address());
  const ScopedEnv no_proxy("no_proxy", "127.0.0.1");
  const Outcome outcome = EnrollCmsAt(server_.url());
  EXPECT_EQ(outcome.message, 0) << outcome.extended_error;
  const std::vector<std::string> lines = proxy.FirstLines();
  ASSERT_EQ(lines.size(), 2u) << "the request and the confirmation";
  for (const std::string& line : lines)
    EXPECT_EQ(line.rfind("POST " + server_.url(), 0), 0u) << line;
}

TEST_F(HostProcessTest, AProxySettingThatCannotBeUsedFailsWithTheReason) {
  const std::string dead = DeadAddress();
  const ScopedEnv soon(pki::kEnvCmpMessageTimeout, "2");
  struct Case {
    std::string proxy;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {dead, "(through the proxy " + dead + "): nothing listens at " + dead.substr(7) +
                 " (connection refused)"},
      {"https://127.0.0.1:3128", "is not an http://host:port URL"},
      {"127.0.0.1:3128", "is not an http://host:port URL"},
      {"http://127.0.0.1:3128/path", "is not an http://host:port URL"},
      {"http://user:secret@127.0.0.1:3128", "holds a user name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    const ScopedEnv setting(pki::kEnvCmpProxy, c.proxy);
    const Outcome outcome = EnrollCmsAt(server_.url());
    EXPECT_NE(outcome.message, 0);
    EXPECT_NE(outcome.extended_error.find(c.reason), std::string::npos) << outcome.extended_error;
    EXPECT_EQ(outcome.extended_error.find("secret"), std::string::npos);
  }
  // None of them spent the pair.
  EXPECT_EQ(EnrollCmsAt(server_.url()).message, 0);
}

// Over https through the proxy: a tunnel to the server, whose certificate
// must chain to the configured CA file, or else to the system's store (the
// distribution's, which OpenSSL lets SSL_CERT_FILE stand in for).
TEST_F(HostProcessTest, HttpsGoesThroughATunnelAndIsVerified) {
  HttpRelay proxy(ca_port_, HttpRelay::Ending::kClose);
  ASSERT_TRUE(proxy.ServeTls(tls_certificate_.certificate.get(), tls_key_.get()));
  const ScopedEnv setting(pki::kEnvCmpProxy, proxy.Address());
  const std::string location = "https://localhost:4433/pkix/";
  const std::string ca_file = ca_.scratch.File("ca.pem");

  const Outcome untrusted = EnrollCmsAt(location);
  EXPECT_NE(untrusted.message, 0);
  EXPECT_NE(
      untrusted.extended_error.find("TLS: unable to get local issuer certificate (localhost)"),
      std::string::npos)
      << untrusted.extended_error;
  {
    // The CA file alone: the system's store is not consulted besides.
    const ScopedEnv system("SSL_CERT_FILE", ca_file);
    const ScopedEnv other(pki::kEnvCmpTlsCaFile, ca_.scratch.File("user.pem"));
    toolkit_test::WriteFile(ca_.scratch.File("user.pem"),
                            pki::CertificateToPem(tls_certificate_.certificate.get()));
    EXPECT_NE(EnrollCmsAt(location).message, 0);
  }
  {
    const ScopedEnv system("SSL_CERT_FILE", ca_file);
    const Outcome enrolled = EnrollCmsAt(location);
    EXPECT_EQ(enrolled.message, 0) << enrolled.extended_error;
  }
  const ca::RegisteredUser second = ca_.AddUser("CN=Second User");
  const ScopedEnv trust(pki::kEnvCmpTlsCaFile, ca_file);
  const Outcome enrolled = EnrollCms({location, "", second.authorisation_code,
                                      std::to_string(second.reference_number), 0, request_});
  EXPECT_EQ(enrolled.message, 0) << enrolled.extended_error;
  const std::vector<std::string> lines = proxy.FirstLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("CONNECT localhost:4433 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines.back().rfind("POST /pkix/ ", 0), 0u) << lines.back();
}

}  // namespace
}  // namespace veskar::e2e
