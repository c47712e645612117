#pragma once
// The inner steps of package certs, shared by its files and its tests.

#include <openssl/bn.h>

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "certs/certs.h"
#include "platform/truststore.h"

namespace varnok::certs {

struct BNFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BNPtr = std::unique_ptr<BIGNUM, BNFree>;

// Carried by the errors of files that exist but hold no usable certificate
// or key (no PEM block, bad DER, unsupported key, key of another
// certificate): such a CA is replaced, unlike one that cannot be read.
extern const Error kUnusable;

std::string sitesDir();
// The one lock of the package around EnsureCA and EnsureSiteCert.
std::mutex& packageLock();
// The CA check and creation; the caller holds the package lock.
Error ensureCA();
// Checks 2 to 9 of a loaded CA (1 is LoadCA itself).
bool fitCA(X509* cert, std::time_t now);
// What keeps a certificate's constraints from being exactly those a new CA
// gets, as a phrase for messages ("" when nothing does): critical name
// constraints permitting DNS test and localhost and IP 127.0.0.0/8 and
// ::1/128 and nothing else, with nothing excluded; critical basic
// constraints of a CA with path length 0; extended key usage server
// authentication alone; critical key usage digital signature, certificate
// and CRL signing.  A CA is fit to sign and to be trusted only without one.
std::string constraintFault(X509* cert);
bool constrained(X509* cert);
bool leafOK(const std::string& cert_path, const std::string& key_path, X509* ca, const std::string& domain);
bool permitted(const std::string& domain);
bool samePublicKey(EVP_PKEY* a, EVP_PKEY* b);

// Certificates and keys are small; anything bigger is not one.
constexpr int64_t kMaxPEMFile = 1 << 20;

Result<CertPtr> readCert(const std::string& path);
// The first PEM block of text as a certificate; errors name path.
Result<CertPtr> parseCert(const std::string& path, const std::string& text);
Result<KeyPtr> readKey(const std::string& path);
Error writePEM(const std::string& path, const std::string& type, const std::string& der);
Error writeSecretPEM(const std::string& path, const std::string& type, const std::string& der);
Error writeAtomic(const std::string& path, const std::string& data, bool protect);

// A uniformly random serial 1 <= n < 2^127.
Result<BNPtr> serial();
// The account name without any domain part; USERNAME, USER or "user" when
// there is none.
std::string username();
// A new P-256 key.
Result<KeyPtr> newKey();
// DER forms.
Result<std::string> certDER(X509* cert);
Result<std::string> pkcs8DER(EVP_PKEY* key);
// Seconds since the epoch of a certificate time.
std::optional<std::time_t> unixTime(const ASN1_TIME* t);
// The SHA-1 thumbprint of the certificate's DER (20 bytes).
std::string thumbprint(X509* cert);
// The nickname the user's trust store keeps the CA under: its common name
// and, when it has one, its organisational unit in parentheses.  The
// machine store's name is never taken from the certificate.
std::string storeLabel(X509* cert);
// The subject's (last) common name as UTF-8, or "".
std::string commonName(X509* cert);
// The last OpenSSL error queued, as text ("" when none); clears the queue.
std::string openSSLReason();

// What the package reaches outside itself, replaceable by tests
// (base/facility.h).
class Env {
 public:
  virtual ~Env() = default;
  // The trust stores as TrustCA and IsCATrusted see them
  // (platform/truststore.h); label is the user store's nickname or the
  // account the machine store keeps the CA for.
  virtual Error OpenStore(platform::truststore::Store store);
  virtual Error AddToStore(platform::truststore::Store store, const std::string& der, const std::string& label);
  virtual bool StoreContains(platform::truststore::Store store, const std::string& thumbprint,
                             const std::string& label);
};
bool inRootStore(platform::truststore::Store store, const std::string& thumbprint, const std::string& label);

}  // namespace varnok::certs
