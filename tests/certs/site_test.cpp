#include <openssl/x509v3.h>

#include <thread>

#include "base/lexpath.h"
#include "fixture.h"
#include "paths/paths.h"
#include "platform/fs.h"

namespace varnok::certs_test {
namespace {

using SiteTest = CertsTest;

// openssl verify of cert against the CA file as a TLS server certificate,
// optionally for a host name.
ToolResult Verify(const std::string& cert, const std::string& host = "") {
  std::vector<std::string> args{"verify", "-CAfile", certs::CAPath(), "-purpose", "sslserver"};
  if (!host.empty()) args.insert(args.end(), {"-verify_hostname", host});
  args.push_back(cert);
  return OpenSSL(args);
}

TEST_F(SiteTest, MixedCaseDomainGetsLowerCaseFilesAndBothNames) {
  std::time_t before = std::time(nullptr);
  auto paths = certs::EnsureSiteCert("  Shop.TEST \t");
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  std::string sites = lexpath::Join({paths::Current().CertsDir(), "sites"});
  EXPECT_EQ(paths->first, sites + "/shop.test.crt");
  EXPECT_EQ(paths->second, sites + "/shop.test.key");
  EXPECT_EQ(Names(sites), (std::vector<std::string>{"shop.test.crt", "shop.test.key"}));

  auto cert = LoadCert(paths->first);
  ASSERT_TRUE(cert);
  EXPECT_EQ(DNSNames(cert.get()), (std::vector<std::string>{"shop.test", "*.shop.test"}));
  EXPECT_GE(NotBefore(cert.get()), before - 3600 - 1);
  EXPECT_LE(NotAfter(cert.get()), std::time(nullptr) + 825L * 86400);
  EXPECT_GE(NotAfter(cert.get()), before + 825L * 86400);

  auto text = OpenSSL({"x509", "-in", paths->first, "-noout", "-text"});
  for (const char* want : {"Subject: O = Varnok development certificate, CN = shop.test",
                           "Issuer: O = Varnok local development CA, OU = ",
                           "X509v3 Key Usage: critical\n                Digital Signature\n",
                           "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
                           "X509v3 Authority Key Identifier:", "Signature Algorithm: ecdsa-with-SHA256",
                           "NIST CURVE: P-256"})
    EXPECT_NE(text.output.find(want), std::string::npos) << want << "\n" << text.output;
  EXPECT_EQ(text.output.find("Basic Constraints"), std::string::npos);

  // The authority key identifier names the CA's key.
  auto ca = LoadCert(certs::CAPath());
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(ca.get());
  const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(cert.get());
  ASSERT_TRUE(ski && aki);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(ski, aki), 0);

  std::string key = testkit::ReadFile(paths->second);
  EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(platform::fs::Stat(paths->second)->mode, 0600u);
  EXPECT_EQ(platform::fs::Stat(paths->first)->mode, 0644u);
  auto k = certs::readKey(paths->second);
  ASSERT_TRUE(k.ok());
  EXPECT_TRUE(certs::samePublicKey(k->get(), X509_get0_pubkey(cert.get())));
}

TEST_F(SiteTest, OpenSSLAcceptsTheSiteAndItsSubdomainOnly) {
  auto paths = certs::EnsureSiteCert("shop.test");
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  for (const char* host : {"shop.test", "x.shop.test"}) {
    auto r = Verify(paths->first, host);
    EXPECT_TRUE(r.ok) << host << ": " << r.output;
    EXPECT_NE(r.output.find(": OK"), std::string::npos) << r.output;
  }
  for (const char* host : {"other.test", "a.b.shop.test"}) {
    auto r = Verify(paths->first, host);
    EXPECT_FALSE(r.ok) << host << ": " << r.output;
    EXPECT_NE(r.output.find("hostname mismatch"), std::string::npos) << r.output;
  }
}

// A certificate outside the permitted names, signed by hand with the CA's
// key, is refused by any verifier that honours name constraints.
TEST_F(SiteTest, HandSignedCertificateOutsideTheConstraintsFailsVerification) {
  ASSERT_FALSE(certs::EnsureCA());
  testkit::TempDir work;
  SignLeaf("example.com", certs::CAPath(), certs::CAKeyPath(), work / "ex.crt", work / "ex.key");
  auto r = Verify(work / "ex.crt");
  EXPECT_FALSE(r.ok) << r.output;
  EXPECT_NE(r.output.find("permitted subtree violation"), std::string::npos) << r.output;
  // The same hand-made certificate for a permitted name passes: the refusal
  // above comes from the constraints alone.
  SignLeaf("hand.test", certs::CAPath(), certs::CAKeyPath(), work / "ok.crt", work / "ok.key");
  auto ok = Verify(work / "ok.crt");
  EXPECT_TRUE(ok.ok) << ok.output;
}

TEST_F(SiteTest, BadOrForeignDomainsFailBeforeAnyFileIsTouched) {
  struct Case {
    std::string domain;
    std::string want;
  } cases[] = {
      {"shop.dev", R"(certs: "shop.dev" is outside the local CA's permitted names (test, localhost))"},
      {" Shop.Example.COM ", R"(certs: "shop.example.com" is outside the local CA's permitted names (test, localhost))"},
      {"nottest", R"(certs: invalid domain "nottest")"},
      {"shop", R"(certs: invalid domain "shop")"},
      {"test", R"(certs: invalid domain "test")"},
      {"", R"(certs: invalid domain "")"},
      {"-shop.test", R"(certs: invalid domain "-shop.test")"},
      {"shop-.test", R"(certs: invalid domain "shop-.test")"},
      {"sh_op.test", R"(certs: invalid domain "sh_op.test")"},
      {"shop..test", R"(certs: invalid domain "shop..test")"},
      {"*.shop.test", R"(certs: invalid domain "*.shop.test")"},
      {"shop.test.", R"(certs: invalid domain "shop.test.")"},
      {"shop\n.test", R"(certs: invalid domain "shop\n.test")"},
      {std::string(249, 'a') + ".test", "certs: invalid domain \"" + std::string(249, 'a') + ".test\""},
  };
  for (const auto& c : cases) {
    auto r = certs::EnsureSiteCert(c.domain);
    ASSERT_FALSE(r.ok()) << c.domain;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_FALSE(platform::fs::Exists(paths::Current().CertsDir())) << c.domain;
  }
  // The longest site name under test makes a domain longer than the 64
  // characters a common name is usually limited to.
  std::string longest = std::string(63, 'a') + ".test";
  auto longest_ok = certs::EnsureSiteCert(longest);
  ASSERT_TRUE(longest_ok.ok()) << longest_ok.error().message();
  EXPECT_TRUE(Verify(longest_ok->first, "x." + longest).ok);
  EXPECT_TRUE(certs::EnsureSiteCert("app.localhost").ok());
}

TEST_F(SiteTest, SecondCallKeepsTheFiles) {
  auto first = certs::EnsureSiteCert("shop.test");
  ASSERT_TRUE(first.ok());
  Stamp crt = StampOf(first->first), key = StampOf(first->second), ca = StampOf(certs::CAPath());
  auto second = certs::EnsureSiteCert("SHOP.test");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->first, first->first);
  EXPECT_EQ(StampOf(first->first), crt);
  EXPECT_EQ(StampOf(first->second), key);
  EXPECT_EQ(StampOf(certs::CAPath()), ca);
  EXPECT_EQ(Names(certs::sitesDir()), (std::vector<std::string>{"shop.test.crt", "shop.test.key"}));
}

TEST_F(SiteTest, SiteCertificateEndsWithAShortLivedCA) {
  CASpec spec;
  spec.days = 100;
  MakeCA(spec, certs::CAPath(), certs::CAKeyPath());
  auto paths = certs::EnsureSiteCert("shop.test");
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  auto ca = LoadCert(certs::CAPath());
  auto leaf = LoadCert(paths->first);
  EXPECT_EQ(NotAfter(leaf.get()), NotAfter(ca.get()));
  EXPECT_TRUE(Verify(paths->first, "shop.test").ok);
}

TEST_F(SiteTest, ReplacedCAMakesEverySiteReissue) {
  auto shop = certs::EnsureSiteCert("shop.test");
  auto blog = certs::EnsureSiteCert("blog.localhost");
  ASSERT_TRUE(shop.ok() && blog.ok());
  std::string old_shop = testkit::ReadFile(shop->first), old_blog = testkit::ReadFile(blog->first);
  // An unconstrained CA in place of ours.
  CASpec spec;
  spec.name_constraints = "";
  MakeCA(spec, certs::CAPath(), certs::CAKeyPath());
  for (const char* d : {"shop.test", "blog.localhost"}) {
    auto p = certs::EnsureSiteCert(d);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_TRUE(Verify(p->first, d).ok) << d;
  }
  EXPECT_NE(testkit::ReadFile(shop->first), old_shop);
  EXPECT_NE(testkit::ReadFile(blog->first), old_blog);
  auto ca = certs::LoadCA();
  ASSERT_TRUE(ca.ok());
  EXPECT_TRUE(certs::constrained(ca->cert.get()));
}

// Everything that makes an existing site certificate unfit makes a new one.
TEST_F(SiteTest, UnfitSiteCertificateIsReissued) {
  struct Case {
    const char* name;
    std::function<void(const std::string& crt, const std::string& key)> spoil;
  } cases[] = {
      {"key of another certificate",
       [](const std::string&, const std::string& key) {
         auto other = certs::EnsureSiteCert("other.test");
         ASSERT_TRUE(other.ok());
         testkit::WriteFile(key, testkit::ReadFile(other->second));
       }},
      {"certificate missing", [](const std::string& crt, const std::string&) { ASSERT_FALSE(platform::fs::Remove(crt)); }},
      {"key missing", [](const std::string&, const std::string& key) { ASSERT_FALSE(platform::fs::Remove(key)); }},
      {"key garbage", [](const std::string&, const std::string& key) { testkit::WriteFile(key, "junk"); }},
      {"issued by another CA",
       [](const std::string& crt, const std::string& key) {
         testkit::TempDir other;
         MakeCA({}, other / "o.crt", other / "o.key");
         SignLeaf("shop.test", other / "o.crt", other / "o.key", crt, key);
       }},
      {"for another name",
       [](const std::string& crt, const std::string& key) {
         SignLeaf("other.test", certs::CAPath(), certs::CAKeyPath(), crt, key);
       }},
      {"ending within 30 days",
       [](const std::string& crt, const std::string& key) {
         testkit::TempDir work;
         testkit::WriteFile(work / "ext.cnf", "subjectAltName = DNS:shop.test\n");
         ASSERT_TRUE(OpenSSL({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                              "-keyout", key, "-out", work / "r.csr", "-subj", "/CN=shop.test"})
                         .ok);
         ASSERT_TRUE(OpenSSL({"x509", "-req", "-in", work / "r.csr", "-CA", certs::CAPath(), "-CAkey",
                              certs::CAKeyPath(), "-CAcreateserial", "-CAserial", work / "s.srl", "-days", "30",
                              "-extfile", work / "ext.cnf", "-out", crt})
                         .ok);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::fs::RemoveAll(paths::Current().CertsDir()));
    auto first = certs::EnsureSiteCert("shop.test");
    ASSERT_TRUE(first.ok());
    c.spoil(first->first, first->second);
    std::string spoiled_crt = platform::fs::Exists(first->first) ? testkit::ReadFile(first->first) : "";
    std::string spoiled_key = platform::fs::Exists(first->second) ? testkit::ReadFile(first->second) : "";
    auto again = certs::EnsureSiteCert("shop.test");
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_NE(testkit::ReadFile(again->first), spoiled_crt);
    EXPECT_NE(testkit::ReadFile(again->second), spoiled_key);
    auto ca = certs::LoadCA();
    ASSERT_TRUE(ca.ok());
    EXPECT_TRUE(certs::leafOK(again->first, again->second, ca->cert.get(), "shop.test"));
    EXPECT_TRUE(Verify(again->first, "shop.test").ok);
  }
}

TEST_F(SiteTest, ConcurrentCallsForOneSiteLeaveOneGoodPair) {
  std::vector<std::thread> threads;
  std::vector<bool> ok(6);
  for (size_t i = 0; i < ok.size(); ++i)
    threads.emplace_back([&ok, i] { ok[i] = certs::EnsureSiteCert("shop.test").ok(); });
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  EXPECT_EQ(Names(certs::sitesDir()), (std::vector<std::string>{"shop.test.crt", "shop.test.key"}));
  auto ca = certs::LoadCA();
  ASSERT_TRUE(ca.ok());
  auto p = certs::SiteCertPaths("shop.test");
  EXPECT_TRUE(certs::leafOK(p.first, p.second, ca->cert.get(), "shop.test"));
}

}  // namespace
}  // namespace varnok::certs_test
