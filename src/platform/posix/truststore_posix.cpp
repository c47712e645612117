#include "platform/truststore.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/lexpath.h"
#include "base/pem.h"
#include "base/text.h"
#include "platform/invoker.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace varnok::platform::truststore {
namespace {

using namespace std::chrono_literals;

constexpr auto kCertutilTimeout = 60s;
constexpr auto kUpdateTimeout = 180s;
// The files of an NSS "sql:" database.
const char* const kNSSFiles[] = {"cert9.db", "key4.db", "pkcs11.txt"};

std::string SHA1(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<const char*>(md), n);
}

bool AnyBlockHas(const std::string& pem_text, const std::string& thumbprint) {
  for (const auto& b : pem::All(pem_text))
    if (b.type == "CERTIFICATE" && SHA1(b.bytes) == thumbprint) return true;
  return false;
}

// Runs a tool; a failure carries its exit status and last output lines.
Result<process::Outcome> RunTool(const std::string& what, std::vector<std::string> argv,
                                 std::optional<std::string> stdin_data, std::chrono::milliseconds timeout) {
  process::Command cmd;
  cmd.argv = std::move(argv);
  cmd.stdin_data = std::move(stdin_data);
  cmd.timeout = timeout;
  cmd.output_limit = 1 << 20;
  auto out = process::Run(cmd);
  if (!out.ok()) return out.error();
  if (out->timed_out) return Error::Format("{}: {}", what, process::FailureText(*out, timeout));
  if (!out->Success()) {
    std::string tail = text::LastLines(out->output, 3, "\n", text::Blank::kSkipBlank);
    return Error::Format("{}: {}{}", what, process::FailureText(*out, timeout), tail.empty() ? "" : ": " + tail);
  }
  return out;
}

Result<std::string> Certutil() { return process::LookPath("certutil"); }

Result<std::string> UpdateCACertificates() {
  auto p = process::LookPath("update-ca-certificates");
  if (p.ok()) return p;
  // Not on the $PATH of ordinary users.
  auto sbin = process::LookPath("/usr/sbin/update-ca-certificates");
  if (sbin.ok()) return sbin;
  return p.error();
}

std::string NSSArg() { return "sql:" + UserDatabaseDir(); }

Error GiveNSSFiles() {
  for (const char* name : kNSSFiles) {
    std::string p = lexpath::Join({UserDatabaseDir(), name});
    if (!fs::Exists(p)) continue;
    if (Error err = invoker::GiveToInvokingUser(p)) return err;
  }
  return Error();
}

Error OpenUser() {
  if (env::ProfileDir().empty()) return Error::New("no home folder for the user's certificate store");
  auto tool = Certutil();
  if (!tool.ok()) return tool.error();
  std::string dir = UserDatabaseDir();
  if (fs::Exists(lexpath::Join({dir, "cert9.db"}))) return Error();
  if (Error err = invoker::MkdirAllForUser(dir, 0700)) return err;
  auto out = RunTool("certutil -N", {*tool, "-N", "--empty-password", "-d", NSSArg()}, std::nullopt,
                     kCertutilTimeout);
  if (!out.ok()) return out.error();
  return GiveNSSFiles();
}

Error OpenMachine() {
  auto tool = UpdateCACertificates();
  if (!tool.ok()) return tool.error();
  std::string dir = MachineCertDir();
  if (Error err = fs::MkdirAll(dir, 0755)) return err;
  if (::access(dir.c_str(), W_OK) != 0) return Error::Sys("open", dir, errno);
  return Error();
}

Error AddUser(const std::string& der, const std::string& label) {
  auto tool = Certutil();
  if (!tool.ok()) return tool.error();
  auto out = RunTool("certutil -A", {*tool, "-A", "-n", label, "-t", "C,,", "-d", NSSArg()}, der,
                     kCertutilTimeout);
  if (!out.ok()) return out.error();
  return GiveNSSFiles();
}

Error AddMachine(const std::string& der, const std::string& label) {
  auto tool = UpdateCACertificates();
  if (!tool.ok()) return tool.error();
  if (Error err = fs::WriteReplace(MachineCertFile(label), pem::Encode("CERTIFICATE", der), 0644, fs::Durability::kSync)) return err;
  auto out = RunTool("update-ca-certificates", {*tool}, std::nullopt, kUpdateTimeout);
  return out.ok() ? Error() : out.error();
}

bool ContainsUser(const std::string& thumbprint, const std::string& label) {
  if (env::ProfileDir().empty() || !fs::Exists(lexpath::Join({UserDatabaseDir(), "cert9.db"}))) return false;
  auto tool = Certutil();
  if (!tool.ok()) return false;
  auto out = RunTool("certutil -L", {*tool, "-L", "-n", label, "-a", "-d", NSSArg()}, std::nullopt,
                     kCertutilTimeout);
  return out.ok() && AnyBlockHas(out->output, thumbprint);
}

bool ContainsMachine(const std::string& thumbprint) {
  auto bundle = fs::ReadFile(MachineBundle(), int64_t(64) << 20);
  return bundle.ok() && AnyBlockHas(*bundle, thumbprint);
}

}  // namespace

std::string UserDatabaseDir() { return lexpath::Join({env::ProfileDir(), ".pki", "nssdb"}); }
std::string MachineCertDir() { return "/usr/local/share/ca-certificates"; }
std::string MachineBundle() { return "/etc/ssl/certs/ca-certificates.crt"; }

std::string MachineCertFile(const std::string& label) {
  std::string name;
  bool dash = false;
  for (char c : label) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      if (dash && !name.empty()) name.push_back('-');
      dash = false;
      name.push_back(l);
    } else {
      dash = true;
    }
  }
  if (name.empty()) name = "ca";
  return lexpath::Join({MachineCertDir(), name + ".crt"});
}

Error Open(Store store) { return store == Store::kUser ? OpenUser() : OpenMachine(); }

Error Add(Store store, const std::string& der, const std::string& label) {
  return store == Store::kUser ? AddUser(der, label) : AddMachine(der, label);
}

bool Contains(Store store, const std::string& thumbprint, const std::string& label) {
  return store == Store::kUser ? ContainsUser(thumbprint, label) : ContainsMachine(thumbprint);
}

}  // namespace varnok::platform::truststore
