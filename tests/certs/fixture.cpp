#include "fixture.h"

#include <openssl/x509v3.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/lexpath.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace varnok::certs_test {
namespace {

// The one home of this test process.  Nothing may have fixed another home
// before: the tests would then write into a real one.
const std::string& ProcessHome() {
  static testkit::TempDir dir;
  static const std::string home = [] {
    paths::SetHome(dir.path());
    std::string h = paths::Home();
    if (h != dir.path()) std::abort();
    return h;
  }();
  return home;
}

const char* const kElevationVars[] = {"SUDO_UID", "SUDO_GID", "PKEXEC_UID"};

}  // namespace

ToolResult OpenSSL(const std::vector<std::string>& args, const std::string& dir) {
  platform::process::Command cmd;
  cmd.argv = {"/usr/bin/openssl"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.dir = dir;
  cmd.timeout = std::chrono::seconds(60);
  auto out = platform::process::Run(cmd);
  if (!out.ok()) return {false, out.error().message()};
  return {out->Success(), out->output};
}

void MakeCA(const CASpec& spec, const std::string& cert_path, const std::string& key_path) {
  testkit::TempDir work;
  std::string cfg = "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = ext\n"
                    "[dn]\nO = Varnok local development CA\nOU = tester\nCN = " + spec.cn + "\n[ext]\n";
  if (!spec.key_usage.empty()) cfg += "keyUsage = " + spec.key_usage + "\n";
  if (!spec.basic.empty()) cfg += "basicConstraints = " + spec.basic + "\n";
  if (!spec.eku.empty()) cfg += "extendedKeyUsage = " + spec.eku + "\n";
  if (!spec.name_constraints.empty()) cfg += "nameConstraints = " + spec.name_constraints + "\n";
  cfg += "subjectKeyIdentifier = hash\n";
  testkit::WriteFile(work / "ca.cnf", cfg);
  testkit::MakeDirs(lexpath::Dir(cert_path));
  testkit::MakeDirs(lexpath::Dir(key_path));
  auto r = OpenSSL({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key_path, "-out", cert_path, "-days", std::to_string(spec.days), "-config",
                    work / "ca.cnf"});
  ASSERT_TRUE(r.ok) << r.output;
}

void SignLeaf(const std::string& dns, const std::string& ca_cert, const std::string& ca_key,
              const std::string& cert_path, const std::string& key_path) {
  testkit::TempDir work;
  testkit::WriteFile(work / "ext.cnf", "subjectAltName = DNS:" + dns +
                                           "\nextendedKeyUsage = serverAuth\nkeyUsage = critical,digitalSignature\n"
                                           "authorityKeyIdentifier = keyid\n");
  auto r = OpenSSL({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    key_path, "-out", work / "leaf.csr", "-subj", "/CN=" + dns});
  ASSERT_TRUE(r.ok) << r.output;
  r = OpenSSL({"x509", "-req", "-in", work / "leaf.csr", "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
               "-CAserial", work / "ca.srl", "-days", "100", "-extfile", work / "ext.cnf", "-out", cert_path});
  ASSERT_TRUE(r.ok) << r.output;
}

certs::CertPtr LoadCert(const std::string& path) {
  auto c = certs::readCert(path);
  EXPECT_TRUE(c.ok()) << c.error().message();
  if (!c.ok()) return nullptr;
  return std::move(c).value();
}

std::time_t NotAfter(X509* cert) { return certs::unixTime(X509_get0_notAfter(cert)).value_or(0); }
std::time_t NotBefore(X509* cert) { return certs::unixTime(X509_get0_notBefore(cert)).value_or(0); }

std::vector<std::string> DNSNames(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS)
      out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                       static_cast<size_t>(ASN1_STRING_length(gn->d.dNSName)));
    else
      out.push_back("<other>");
  }
  GENERAL_NAMES_free(names);
  return out;
}

Stamp StampOf(const std::string& path) {
  auto st = platform::fs::Stat(path);
  if (!st.ok() || !st->exists) return {};
  return {st->ino, st->mtime_ns};
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  auto entries = platform::fs::ReadDir(dir);
  if (!entries.ok()) return out;
  for (const auto& e : *entries) out.push_back(e.name);
  return out;
}

std::optional<std::pair<uid_t, gid_t>> TestAccount() {
  if (::geteuid() != 0) return std::nullopt;
  struct passwd* pw = ::getpwnam("varnok-test");
  if (!pw) return std::nullopt;
  return std::make_pair(pw->pw_uid, pw->pw_gid);
}

void CertsTest::SetUp() {
  ProcessHome();
  ASSERT_FALSE(platform::fs::RemoveAll(paths::Current().CertsDir()));
  home_ = std::make_unique<testkit::TempDir>();
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  ::setenv("HOME", home_->path().c_str(), 1);
  // The tests decide themselves whether a run looks elevated.
  for (const char* var : kElevationVars) {
    if (const char* v = std::getenv(var)) saved_[var] = v;
    ::unsetenv(var);
  }
}

void CertsTest::TearDown() {
  if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  else ::unsetenv("HOME");
  for (const char* var : kElevationVars) ::unsetenv(var);
  for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  saved_.clear();
  home_.reset();
}

}  // namespace varnok::certs_test
