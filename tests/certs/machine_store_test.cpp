// The machine store is the system's CA store.  These tests never let it be
// written: the outer test starts this test binary again in a private mount
// namespace with temporary folders bound over the store's folders, and only
// there the inner (disabled by default) tests run.

#include <unistd.h>

#include "base/lexpath.h"
#include "base/text.h"
#include "fixture.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "platform/self.h"

namespace varnok::certs_test {
namespace {

namespace ts = platform::truststore;

constexpr const char* kMarker = ".varnok-private-mount";
constexpr const char* kHooksDir = "/etc/ca-certificates/update.d";
constexpr const char* kCertsConf = "/etc/ca-certificates.conf";

bool InPrivateMounts() { return platform::fs::Exists(lexpath::Join({ts::MachineCertDir(), kMarker})); }

std::string MachineFileOfOurCA() {
  auto ca = LoadCert(certs::CAPath());
  return ca ? ts::MachineCertFile(certs::storeLabel(ca.get())) : "";
}

using MachineStoreTest = CertsTest;

TEST_F(MachineStoreTest, TrustInAPrivateMountNamespace) {
  if (!platform::fs::IsDir(ts::MachineCertDir()) && !platform::fs::IsDir("/usr/local/share"))
    GTEST_SKIP() << "no system CA store here";
  if (!platform::fs::IsDir("/etc/ssl/certs")) GTEST_SKIP() << "no /etc/ssl/certs";
  testkit::TempDir local, etc, hooks, conf;
  testkit::WriteFile(local / kMarker, "");
  std::vector<std::string> argv{testkit::BuiltProgram("private_mounts"), local.path() + "=" + ts::MachineCertDir(),
                                etc.path() + "=/etc/ssl/certs"};
  // Hooks of update-ca-certificates write outside the two folders; an
  // empty list of the distribution's CAs keeps each run short.
  if (platform::fs::IsDir(kHooksDir)) argv.push_back(hooks.path() + "=" + kHooksDir);
  if (platform::fs::Exists(kCertsConf)) {
    testkit::WriteFile(conf / "ca-certificates.conf", "# none\n");
    argv.push_back(conf / "ca-certificates.conf=" + kCertsConf);
  }
  auto self = platform::self::ExecutablePath();
  ASSERT_TRUE(self.ok());
  argv.insert(argv.end(), {"--", *self, "--gtest_filter=MachineStoreInside.*", "--gtest_also_run_disabled_tests"});
  std::vector<std::string> before = Names(ts::MachineCertDir());

  auto r = testkit::Run(argv);
  if (r.status == 77) GTEST_SKIP() << "no private mount namespace: " << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 2 tests."), std::string::npos) << r.out;
  // The tools wrote into the temporary folders, never into the real ones.
  bool ours = false;
  for (const auto& n : Names(local.path())) ours = ours || text::StartsWith(n, "varnok-local-ca-");
  EXPECT_TRUE(ours);
  EXPECT_TRUE(platform::fs::Exists(etc / "ca-certificates.crt"));
  EXPECT_EQ(Names(ts::MachineCertDir()), before);
}

}  // namespace

// Run only by the test above, inside the namespace.
class MachineStoreInside : public CertsTest {
 protected:
  void SetUp() override {
    CertsTest::SetUp();
    if (!InPrivateMounts()) FAIL() << "refusing to touch the real system CA store";
  }
};

TEST_F(MachineStoreInside, DISABLED_TrustCAForTheMachine) {
  EXPECT_FALSE(certs::IsCATrusted());
  Error err = certs::TrustCA(true);
  ASSERT_FALSE(err) << err.message();
  auto ca = LoadCert(certs::CAPath());
  ASSERT_TRUE(ca);
  std::string file = MachineFileOfOurCA();
  EXPECT_EQ(lexpath::Base(file), "varnok-local-ca-" + text::ToLowerASCII(certs::username()) + ".crt");
  EXPECT_EQ(testkit::ReadFile(file), testkit::ReadFile(certs::CAPath()));
  EXPECT_TRUE(certs::IsCATrusted());
  EXPECT_FALSE(platform::fs::Exists(user_home() + "/.pki"));  // the user's store was not asked

  // A site certificate now verifies against the system bundle alone.
  auto site = certs::EnsureSiteCert("shop.test");
  ASSERT_TRUE(site.ok());
  auto v = OpenSSL({"verify", "-CAfile", ts::MachineBundle(), "-purpose", "sslserver", "-verify_hostname",
                    "shop.test", site->first});
  EXPECT_TRUE(v.ok) << v.output;

  // Again: no error.  A replaced CA is not trusted until trusted again, and
  // then replaces the old one in the store.
  ASSERT_FALSE(certs::TrustCA(true));
  std::string old_pem = testkit::ReadFile(certs::CAPath());
  CASpec spec;
  spec.days = 10;
  MakeCA(spec, certs::CAPath(), certs::CAKeyPath());
  ASSERT_FALSE(certs::EnsureCA());
  EXPECT_FALSE(certs::IsCATrusted());
  ASSERT_FALSE(certs::TrustCA(true));
  EXPECT_TRUE(certs::IsCATrusted());
  std::string bundle = testkit::ReadFile(ts::MachineBundle());
  EXPECT_EQ(bundle.find(old_pem), std::string::npos);
  EXPECT_NE(bundle.find(testkit::ReadFile(certs::CAPath())), std::string::npos);
}

TEST_F(MachineStoreInside, DISABLED_TrustMachineCommand) {
  testkit::RunOptions o;
  o.env["HOME"] = user_home();
  o.env["VARNOK_HOME"] = paths::Home();
  o.env["NO_COLOR"] = "1";
  auto r = testkit::Run({testkit::BuiltProgram("varnok"), "trust", "--machine"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Varnok certificate authority trusted\n");
  EXPECT_TRUE(certs::IsCATrusted());
  EXPECT_NE(testkit::ReadFile(ts::MachineBundle()).find(testkit::ReadFile(certs::CAPath())), std::string::npos);
}

}  // namespace varnok::certs_test
