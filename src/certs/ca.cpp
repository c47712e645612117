// The local certificate authority: when an existing one is kept, and how a
// new one is made.

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <set>

#include "base/lexpath.h"
#include "certs/internal.h"
#include "paths/paths.h"

namespace varnok::certs {
namespace {

constexpr const char* kCACommonName = "Varnok Local CA";
constexpr const char* kCAOrganisation = "Varnok local development CA";
constexpr std::time_t kDay = 24 * 60 * 60;
constexpr std::time_t kCADays = 3650;
constexpr std::time_t kRenewBefore = 30 * kDay;

struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

Error AddExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
    return Error::Format("extension {}: {}", OBJ_nid2sn(nid), openSSLReason());
  return Error();
}

Error AddName(X509_NAME* name, const char* field, const std::string& value) {
  if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                 static_cast<int>(value.size()), -1, 0) != 1)
    return Error::Format("subject {}: {}", field, openSSLReason());
  return Error();
}

Result<CertPtr> CreateCA(EVP_PKEY* key, BIGNUM* serial_number, std::time_t now, const std::string& user) {
  CertPtr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return Error::New(openSSLReason());
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(cert.get()));
  if (!sn) return Error::New(openSSLReason());
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (Error err = AddName(name, "O", kCAOrganisation)) return err;
  if (Error err = AddName(name, "OU", user)) return err;
  if (Error err = AddName(name, "CN", kCACommonName)) return err;
  if (X509_set_issuer_name(cert.get(), name) != 1) return Error::New(openSSLReason());
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - 60 * 60) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + kCADays * kDay))
    return Error::New("validity: " + openSSLReason());
  if (X509_set_pubkey(cert.get(), key) != 1) return Error::New(openSSLReason());

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  if (Error err = AddExt(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign"))
    return err;
  if (Error err = AddExt(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")) return err;
  if (Error err = AddExt(cert.get(), &ctx, NID_ext_key_usage, "serverAuth")) return err;
  if (Error err = AddExt(cert.get(), &ctx, NID_name_constraints,
                         "critical,permitted;DNS:test,permitted;DNS:localhost,"
                         "permitted;IP:127.0.0.0/255.0.0.0,"
                         "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"))
    return err;
  if (Error err = AddExt(cert.get(), &ctx, NID_subject_key_identifier, "hash")) return err;
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return Error::New("sign: " + openSSLReason());
  return cert;
}

struct NCFree {
  void operator()(NAME_CONSTRAINTS* nc) const { NAME_CONSTRAINTS_free(nc); }
};
struct EKUFree {
  void operator()(EXTENDED_KEY_USAGE* eku) const { sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free); }
};

bool NameConstraintsCritical(X509* cert) {
  int idx = X509_get_ext_by_NID(cert, NID_name_constraints, -1);
  return idx >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, idx)) == 1;
}

bool OnlyServerAuth(X509* cert) {
  std::unique_ptr<EXTENDED_KEY_USAGE, EKUFree> eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  return eku && sk_ASN1_OBJECT_num(eku.get()) == 1 && OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), 0)) == NID_server_auth;
}

}  // namespace

std::string CAPath() { return lexpath::Join({paths::Current().CertsDir(), "ca.crt"}); }
std::string CAKeyPath() { return lexpath::Join({paths::Current().CertsDir(), "ca.key"}); }
std::string sitesDir() { return lexpath::Join({paths::Current().CertsDir(), "sites"}); }

std::mutex& packageLock() {
  static std::mutex mu;
  return mu;
}

bool constrained(X509* cert) {
  if (!NameConstraintsCritical(cert)) return false;
  std::unique_ptr<NAME_CONSTRAINTS, NCFree> nc(
      static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_name_constraints, nullptr, nullptr)));
  if (!nc) {
    ERR_clear_error();
    return false;
  }
  int ip_ranges = 0;
  std::multiset<std::string> dns;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i) {
    const GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base;
    if (base->type == GEN_IPADD) ++ip_ranges;
    if (base->type == GEN_DNS) {
      const ASN1_IA5STRING* s = base->d.dNSName;
      dns.insert(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                             static_cast<size_t>(ASN1_STRING_length(s))));
    }
  }
  if (ip_ranges == 0) return false;
  if (X509_get_pathlen(cert) != 0) return false;
  if (!OnlyServerAuth(cert)) return false;
  return dns == std::multiset<std::string>{kPermittedNames[0], kPermittedNames[1]};
}

bool fitCA(X509* cert, std::time_t now) {
  uint32_t flags = X509_get_extension_flags(cert);
  if (!(flags & EXFLAG_BCONS) || !(flags & EXFLAG_CA)) return false;
  auto not_after = unixTime(X509_get0_notAfter(cert));
  if (!not_after || *not_after <= now + kRenewBefore) return false;
  if (!constrained(cert)) return false;
  return commonName(cert) == kCACommonName;
}

Result<CA> LoadCA() {
  auto cert = readCert(CAPath());
  if (!cert.ok()) return cert.error();
  auto key = readKey(CAKeyPath());
  if (!key.ok()) return key.error();
  if (!samePublicKey(key->get(), X509_get0_pubkey(cert->get())))
    return Error::WithCause("certs: CA key does not match certificate", kUnusable);
  return CA{std::move(cert).value(), std::move(key).value()};
}

Error ensureCA() {
  std::time_t now = std::time(nullptr);
  auto loaded = LoadCA();
  if (loaded.ok() && fitCA(loaded->cert.get(), now)) return Error();
  // Only a CA that is missing, unusable or unfit is replaced: one that
  // cannot be read right now may be trusted and sign every site.
  if (!loaded.ok() && !loaded.error().Is(ENOENT) && !loaded.error().Is(kUnusable))
    return Error::Wrap("certs: load CA", loaded.error());

  auto key = newKey();
  if (!key.ok()) return Error::Wrap("certs: generate CA key", key.error());
  auto sn = serial();
  if (!sn.ok()) return sn.error();
  auto cert = CreateCA(key->get(), sn->get(), now, username());
  if (!cert.ok()) return Error::Wrap("certs: create CA", cert.error());
  auto key_der = pkcs8DER(key->get());
  if (!key_der.ok()) return key_der.error();
  auto cert_der = certDER(cert->get());
  if (!cert_der.ok()) return Error::Wrap("certs: create CA", cert_der.error());
  if (Error err = writeSecretPEM(CAKeyPath(), "PRIVATE KEY", *key_der)) return Error::Wrap("certs: write CA key", err);
  if (Error err = writePEM(CAPath(), "CERTIFICATE", *cert_der)) return Error::Wrap("certs: write CA", err);
  return Error();
}

Error EnsureCA() {
  std::lock_guard<std::mutex> lock(packageLock());
  return ensureCA();
}

}  // namespace varnok::certs
