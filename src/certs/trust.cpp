// Whether the CA is trusted, and trusting it.

#include <mutex>

#include "certs/certs_internal.h"

namespace varnok::certs {
namespace {

using platform::truststore::Store;

std::mutex g_ops_mu;

TrustStoreOps& Ops() {
  static TrustStoreOps ops{platform::truststore::Open, platform::truststore::Add, platform::truststore::Contains};
  return ops;
}

TrustStoreOps CurrentOps() {
  std::lock_guard<std::mutex> lock(g_ops_mu);
  return Ops();
}

}  // namespace

TrustStoreOps SetTrustStoreOps(TrustStoreOps ops) {
  std::lock_guard<std::mutex> lock(g_ops_mu);
  TrustStoreOps old = Ops();
  Ops() = std::move(ops);
  return old;
}

bool inRootStore(Store store, const std::string& thumb, const std::string& label) {
  return CurrentOps().contains(store, thumb, label);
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
  TrustStoreOps ops = CurrentOps();
  if (Error err = ops.open(store)) return Error::Wrap("certs: open Root store", err);
  auto der = certDER(ca->cert.get());
  if (!der.ok()) return Error::Wrap("certs: trust", der.error());
  std::string label = storeLabel(ca->cert.get());
  if (Error err = ops.add(store, *der, label)) return Error::Wrap("certs: add CA to the Root store (dialog declined?)", err);
  // The store that was asked for must hold it now; the other one does not
  // count.
  if (!ops.contains(store, thumbprint(ca->cert.get()), label))
    return Error::New("certs: CA was not added to the trust store (dialog declined?)");
  return Error();
}

Error EnsureAndTrustCA() {
  if (Error err = EnsureCA()) return err;
  return TrustCA(false);
}

}  // namespace varnok::certs
