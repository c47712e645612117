// Whether the CA is trusted, and trusting it.

#include "base/facility.h"
#include "certs/internal.h"

namespace varnok::certs {

using platform::truststore::Store;

Error Env::OpenStore(Store store) { return platform::truststore::Open(store); }
Error Env::AddToStore(Store store, const std::string& der, const std::string& label) {
  return platform::truststore::Add(store, der, label);
}
bool Env::StoreContains(Store store, const std::string& thumbprint, const std::string& label) {
  return platform::truststore::Contains(store, thumbprint, label);
}

bool inRootStore(Store store, const std::string& thumb, const std::string& label) {
  return Facility<Env>::Get().StoreContains(store, thumb, label);
}

bool IsCATrusted() {
  auto cert = readCert(CAPath());
  if (!cert.ok()) return false;
  std::string thumb = thumbprint(cert->get());
  if (thumb.empty()) return false;
  std::string label = storeLabel(cert->get());
  return inRootStore(Store::kUser, thumb, label) || inRootStore(Store::kMachine, thumb, label);
}

Error TrustCA(bool machine) {
  if (Error err = EnsureCA()) return err;
  auto ca = LoadCA();
  if (!ca.ok()) return Error::Wrap("certs: trust", ca.error());
  if (!constrained(ca->cert.get()))
    return Error::New("certs: trust: refusing to trust a CA without the Varnok name constraints");
  Store store = machine ? Store::kMachine : Store::kUser;
  Env& env = Facility<Env>::Get();
  if (Error err = env.OpenStore(store)) return Error::Wrap("certs: open Root store", err);
  auto der = certDER(ca->cert.get());
  if (!der.ok()) return Error::Wrap("certs: trust", der.error());
  std::string label = storeLabel(ca->cert.get());
  if (Error err = env.AddToStore(store, *der, label)) return Error::Wrap("certs: add CA to the Root store (dialog declined?)", err);
  // The store that was asked for must hold it now; the other one does not
  // count.
  if (!env.StoreContains(store, thumbprint(ca->cert.get()), label))
    return Error::New("certs: CA was not added to the trust store (dialog declined?)");
  return Error();
}

Error EnsureAndTrustCA() {
  if (Error err = EnsureCA()) return err;
  return TrustCA(false);
}

}  // namespace varnok::certs
