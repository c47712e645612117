#include <unistd.h>


#include "base/lexpath.h"
#include "fixture.h"
#include "paths/paths.h"
#include "platform/fs.h"

namespace varnok::certs_test {
namespace {

using FilesTest = CertsTest;

// Key files in every accepted form, made with the openssl command line.
TEST_F(FilesTest, ReadKeyAcceptsPKCS8SEC1AndPKCS1) {
  testkit::TempDir dir;
  ASSERT_TRUE(OpenSSL({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", dir / "p8.pem"}).ok);
  ASSERT_TRUE(OpenSSL({"ec", "-in", dir / "p8.pem", "-out", dir / "sec1.pem"}).ok);
  ASSERT_TRUE(OpenSSL({"genrsa", "-traditional", "-out", dir / "rsa1.pem", "2048"}).ok);
  struct Case {
    std::string file;
    std::string begins;
    int kind;
  } cases[] = {
      {"p8.pem", "-----BEGIN PRIVATE KEY-----", EVP_PKEY_EC},
      {"sec1.pem", "-----BEGIN EC PRIVATE KEY-----", EVP_PKEY_EC},
      {"rsa1.pem", "-----BEGIN RSA PRIVATE KEY-----", EVP_PKEY_RSA},
  };
  for (const auto& c : cases) {
    std::string text = testkit::ReadFile(dir / c.file);
    ASSERT_EQ(text.rfind(c.begins, 0), 0u) << c.file;
    auto key = certs::readKey(dir / c.file);
    ASSERT_TRUE(key.ok()) << c.file << ": " << key.error().message();
    EXPECT_EQ(EVP_PKEY_get_base_id(key->get()), c.kind) << c.file;
  }
  // An EC key in a PKCS #1 block is not read as one.
  std::string sec1 = testkit::ReadFile(dir / "sec1.pem");
  std::string relabelled = sec1;
  for (size_t at; (at = relabelled.find(" EC PRIVATE")) != std::string::npos;)
    relabelled.replace(at, 3, " RSA");
  testkit::WriteFile(dir / "wrong.pem", relabelled);
  EXPECT_FALSE(certs::readKey(dir / "wrong.pem").ok());
}

TEST_F(FilesTest, ReadKeyAndReadCertMessages) {
  testkit::TempDir dir;
  ASSERT_TRUE(OpenSSL({"genpkey", "-algorithm", "X25519", "-out", dir / "x25519.pem"}).ok);
  testkit::WriteFile(dir / "plain.txt", "no pem here\n");
  MakeCA({}, dir / "ca.crt", dir / "ca.key");
  // Only the first block counts.
  testkit::WriteFile(dir / "key-then-cert.pem", testkit::ReadFile(dir / "ca.key") + testkit::ReadFile(dir / "ca.crt"));

  auto no_pem = certs::readKey(dir / "plain.txt");
  EXPECT_EQ(no_pem.error().message(), dir / "plain.txt" + ": no PEM block");
  auto unsupported = certs::readKey(dir / "x25519.pem");
  EXPECT_EQ(unsupported.error().message(), dir / "x25519.pem" + ": unsupported key type");
  auto not_cert = certs::readCert(dir / "ca.key");
  EXPECT_EQ(not_cert.error().message(), dir / "ca.key" + ": no certificate PEM block");
  auto first_only = certs::readCert(dir / "key-then-cert.pem");
  EXPECT_EQ(first_only.error().message(), dir / "key-then-cert.pem" + ": no certificate PEM block");
  auto missing = certs::readCert(dir / "none.crt");
  EXPECT_TRUE(missing.error().Is(ENOENT));
  for (const auto* e : {&no_pem.error(), &unsupported.error(), &not_cert.error(), &first_only.error()})
    EXPECT_TRUE(e->Is(certs::kUnusable)) << e->message();
  EXPECT_FALSE(missing.error().Is(certs::kUnusable));
  EXPECT_TRUE(certs::readCert(dir / "ca.crt").ok());
}

using WriteAtomicTest = CertsTest;

TEST_F(WriteAtomicTest, PlantedTemporaryIsRemovedAndNeverFollowed) {
  testkit::TempDir dir;
  std::string target = dir / "sub/ca.key";
  testkit::MakeDirs(dir / "sub");
  testkit::WriteFile(dir / "victim", "precious");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / ("sub/" + platform::fs::TempName("ca.key", 0))).c_str()), 0);
  ASSERT_FALSE(certs::writeAtomic(target, "secret", true));
  EXPECT_EQ(testkit::ReadFile(target), "secret");
  EXPECT_EQ(testkit::ReadFile(dir / "victim"), "precious");
  EXPECT_EQ(Names(dir / "sub"), (std::vector<std::string>{"ca.key"}));
  EXPECT_EQ(platform::fs::Stat(target)->mode, 0600u);
}

TEST_F(WriteAtomicTest, TargetLinkIsReplacedNotWrittenThrough) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "victim", "precious");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "ca.crt").c_str()), 0);
  ASSERT_FALSE(certs::writeAtomic(dir / "ca.crt", "public", false));
  EXPECT_EQ(testkit::ReadFile(dir / "victim"), "precious");
  auto st = platform::fs::Lstat(dir / "ca.crt");
  EXPECT_TRUE(st->is_regular);
  EXPECT_EQ(st->mode, 0644u);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"ca.crt", "victim"}));
}

TEST_F(WriteAtomicTest, FailedRenameLeavesNoTemporaryFile) {
  testkit::TempDir dir;
  // A non-empty folder at the target: the rename fails.
  testkit::MakeDirs(dir / "ca.crt/inside");
  Error err = certs::writeAtomic(dir / "ca.crt", "data", false);
  ASSERT_TRUE(err);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"ca.crt"}));
}

TEST_F(WriteAtomicTest, ParentThatIsAFileFails) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "certs", "file");
  Error err = certs::writeAtomic(dir / "certs/ca.crt", "data", false);
  EXPECT_TRUE(err.Is(ENOTDIR)) << err.message();
}

}  // namespace
}  // namespace varnok::certs_test
