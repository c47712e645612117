#pragma once
// The local certificate authority and the certificates of secured sites.
//
// The CA (certs/ca.crt, certs/ca.key of the home) is an ECDSA P-256
// self-signed certificate whose critical name constraints permit only names
// under "test" and "localhost" and loopback addresses, so trusting it
// vouches for no real site.  Each secured site gets certs/sites/<domain>.crt
// and .key for the domain and its wildcard, signed by the CA.  Keys are
// PKCS #8 PEM files readable by their owner only (0600); every file is
// written to a new exclusive temporary file and renamed into place, keys
// before certificates.  They belong to the account that runs: the
// superuser works only on a home of its own (another account's home is
// worked on as that account).
//
// EnsureCA and EnsureSiteCert are serialised by one process-wide lock;
// LoadCA and the trust functions take no lock.

#include <memory>
#include <string>
#include <utility>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/error.h"

namespace varnok::certs {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

struct CA {
  CertPtr cert;
  KeyPtr key;
};

// The permitted DNS names of the CA, in this order.
inline constexpr const char* kPermittedNames[] = {"test", "localhost"};

std::string CAPath();
std::string CAKeyPath();
// The certificate and key files of a domain in certs/sites; the domain is
// used as given.
std::pair<std::string, std::string> SiteCertPaths(const std::string& domain);

// Keeps a fit CA or makes a new one.  Afterwards ca.crt and ca.key hold a
// matching, constrained CA with more than 30 days left.  A CA that cannot be
// read for another reason than being missing or unusable (permissions, I/O)
// is reported ("certs: load CA: ...") and never replaced.
Error EnsureCA();
// Issues or keeps the certificate of a domain under test or localhost;
// returns the certificate and key paths.
Result<std::pair<std::string, std::string>> EnsureSiteCert(const std::string& domain);
// The HTTPS catch-all's certificate: it answers the names no secured site
// serves, so it names none of them: a name under "localhost" that no site's
// domain can be (a site's domain is one label before the top-level
// domain), in certs/fallback.crt and certs/fallback.key.
inline constexpr const char* kFallbackDomain = "unknown-host.varnok.localhost";
std::pair<std::string, std::string> FallbackCertPaths();
// Issues or keeps that certificate, as EnsureSiteCert does for a site.
Result<std::pair<std::string, std::string>> EnsureFallbackCert();
// Reads ca.crt and ca.key and checks that they belong together.
Result<CA> LoadCA();

// Whether ca.crt is in the user's or the machine's trust store.
bool IsCATrusted();
// Which of the two stores hold ca.crt.
struct TrustedIn {
  bool user = false;
  bool machine = false;
};
TrustedIn WhereCATrusted();
// Ensures the CA, then adds it to the user's (machine false) or the
// machine's trust store and checks that store.  The machine's copy is
// kept for the account this process runs as (TrustExistingCAForMachine).
Error TrustCA(bool machine);
// The machine step alone, also for an administrator on a home another
// account owns (who ensured the CA as that account): ca.crt is read once,
// through a directory guard, and exactly the certificate read is checked
// and added to the machine's store as the CA of account, the home's owner,
// which alone names the store's file.  No CA is made and the key is never
// read.
Error TrustExistingCAForMachine(const std::string& account);

}  // namespace varnok::certs
