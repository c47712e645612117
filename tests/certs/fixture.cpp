#include "fixture.h"

#include <openssl/pem.h>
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

namespace {

struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

void AddExt(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  if (value.empty()) return;
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
  ASSERT_TRUE(ext) << OBJ_nid2sn(nid) << " = " << value;
  ASSERT_EQ(X509_add_ext(cert, ext.get(), -1), 1);
}

}  // namespace

void MakeCA(const CASpec& spec, const std::string& cert_path, const std::string& key_path) {
  certs::KeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  certs::CertPtr cert(X509_new());
  ASSERT_EQ(X509_set_version(cert.get(), X509_VERSION_3), 1);
  ASSERT_EQ(ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), std::time(nullptr) ^ ::getpid()), 1);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : std::vector<std::pair<const char*, std::string>>{
           {"O", "Varnok local development CA"}, {"OU", spec.ou}, {"CN", spec.cn}})
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0),
              1);
  ASSERT_EQ(X509_set_issuer_name(cert.get(), name), 1);
  std::time_t now = std::time(nullptr);
  ASSERT_TRUE(ASN1_TIME_set(X509_getm_notBefore(cert.get()), now));
  ASSERT_TRUE(ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + std::time_t(spec.days) * 86400));
  ASSERT_EQ(X509_set_pubkey(cert.get(), key.get()), 1);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  AddExt(cert.get(), &ctx, NID_key_usage, spec.key_usage);
  AddExt(cert.get(), &ctx, NID_basic_constraints, spec.basic);
  AddExt(cert.get(), &ctx, NID_ext_key_usage, spec.eku);
  AddExt(cert.get(), &ctx, NID_name_constraints, spec.name_constraints);
  AddExt(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  testkit::MakeDirs(lexpath::Dir(cert_path));
  testkit::MakeDirs(lexpath::Dir(key_path));
  std::unique_ptr<BIO, decltype(&BIO_free)> crt(BIO_new_file(cert_path.c_str(), "w"), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> pk(BIO_new_file(key_path.c_str(), "w"), BIO_free);
  ASSERT_TRUE(crt && pk);
  ASSERT_EQ(PEM_write_bio_X509(crt.get(), cert.get()), 1);
  ASSERT_EQ(PEM_write_bio_PrivateKey(pk.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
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
