#pragma once
// The trusted root certificate stores.
//
// Two stores, as on Windows (the current user's and the local machine's
// Root store).  On Linux they are:
//  - kUser: the NSS database that browsers and other NSS programs of the
//    user read, $HOME/.pki/nssdb, managed with certutil (libnss3-tools).  A
//    certificate is added with the trust "C,," (trusted to issue server
//    certificates) under a nickname; NSS keeps one nickname per subject.
//  - kMachine: the system CA store, one PEM file per added certificate in
//    /usr/local/share/ca-certificates folded into
//    /etc/ssl/certs/ca-certificates.crt by update-ca-certificates.
//    Writing it needs root.
// Certificates are identified by their SHA-1 thumbprint (the digest of the
// DER encoding).  The tools are found on $PATH (and /usr/sbin) and run
// without a shell and with a time limit.  On an elevated run the NSS
// database files that a call creates are handed to the invoking user
// (platform/invoker.h).  Thread-safe as far as the tools are: calls for the
// same store from several threads are not serialised here.

#include <string>

#include "base/error.h"

namespace varnok::platform::truststore {

enum class Store { kUser, kMachine };

// Makes the store ready for Add: the user's NSS database is created (with
// an empty password) when it does not exist; the machine store's folder
// must be writable.  Fails when the tool is missing or the store cannot be
// made or written.
Error Open(Store store);

// Adds the certificate (DER) as a trusted root under label, replacing a
// certificate of the same label (same subject) in the machine store.
// Fails with the tool's last output lines when it does not succeed.
Error Add(Store store, const std::string& der, const std::string& label);

// Whether the store holds a certificate with this SHA-1 thumbprint (20
// bytes); label is the one it was added under.  A read-only look-up that
// creates nothing; any failure answers false.
bool Contains(Store store, const std::string& thumbprint, const std::string& label);

// Where the stores live (the user's from $HOME on every call).
std::string UserDatabaseDir();
std::string MachineCertDir();
std::string MachineBundle();
// The machine store's file for label: the label in lower case with every
// run of other characters than a-z and 0-9 turned into one dash, ".crt".
std::string MachineCertFile(const std::string& label);

}  // namespace varnok::platform::truststore
