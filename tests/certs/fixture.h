#pragma once
// Shared support of the certificate tests: one home for the whole test
// process (the home is fixed once per process) with a clean certs folder per
// test, a temporary $HOME per test for the user's NSS store, and CAs made
// with OpenSSL's own functions and certificates made with the openssl
// command line, independently of the code under test.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certs/internal.h"
#include "testkit/testkit.h"

namespace varnok::certs_test {

// openssl with these arguments; the output (stdout and stderr) and whether
// it exited with 0.
struct ToolResult {
  bool ok = false;
  std::string output;
};
ToolResult OpenSSL(const std::vector<std::string>& args, const std::string& dir = "");

// The extensions of a hand-made CA, as openssl configuration lines; an
// empty text leaves the extension out.
struct CASpec {
  std::string cn = "Varnok Local CA";
  std::string ou = "tester";
  std::string key_usage = "critical,digitalSignature,keyCertSign,cRLSign";
  std::string basic = "critical,CA:TRUE,pathlen:0";
  std::string eku = "serverAuth";
  std::string name_constraints =
      "critical,permitted;DNS:test,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,"
      "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
  int days = 3650;
};
// Makes a self-signed P-256 CA with OpenSSL's functions into cert_path and
// key_path (PKCS #8), valid from now for spec.days days.
void MakeCA(const CASpec& spec, const std::string& cert_path, const std::string& key_path);
// Makes a certificate for dns (a subject alternative name) signed by the CA
// files, into cert_path/key_path.
void SignLeaf(const std::string& dns, const std::string& ca_cert, const std::string& ca_key,
              const std::string& cert_path, const std::string& key_path);

// Parses a PEM certificate file (fails the test when it cannot).
certs::CertPtr LoadCert(const std::string& path);
// The certificate's not-after in seconds since the epoch.
std::time_t NotAfter(X509* cert);
std::time_t NotBefore(X509* cert);
// The certificate's DNS subject alternative names, in order.
std::vector<std::string> DNSNames(X509* cert);

// A file's inode and modification time, to tell whether it was rewritten.
struct Stamp {
  uint64_t ino = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Stamp& o) const { return ino == o.ino && mtime_ns == o.mtime_ns; }
};
Stamp StampOf(const std::string& path);
// The names in a folder (sorted), "" entries never.
std::vector<std::string> Names(const std::string& dir);

// The id of the unprivileged test account, when the tests run as root and
// it exists.
std::optional<std::pair<uid_t, gid_t>> TestAccount();

// A fresh certs folder (removed) and a fresh $HOME per test.
class CertsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string user_home() const { return home_->path(); }

 private:
  std::unique_ptr<testkit::TempDir> home_;
  std::optional<std::string> old_home_;
  std::map<std::string, std::string> saved_;
};

}  // namespace varnok::certs_test
