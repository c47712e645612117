#include "mysql/posix_flavour.h"

#include <cerrno>

#include "base/facility.h"
#include "base/lexpath.h"
#include "base/text.h"
#include "mysql/internal.h"
#include "mysql/server.h"
#include "paths/paths.h"
#include "platform/exclusive_file.h"
#include "platform/fs.h"
#include "platform/self.h"

namespace varnok::mysql::posix_flavour {
namespace {

namespace account = platform::account;

// Accounts the server falls back to when the home belongs to the superuser.

constexpr const char* kServerRunDir = "mysqld";
constexpr const char* kPidFileName = "mysqld-internal.pid";

}  // namespace

bool Applies() { return !platform::self::IsWindows(); }

bool SwitchesAccount(const Facts& facts) { return facts.superuser && facts.account.has_value(); }

std::optional<account::Account> ChooseAccount(const Result<account::Account>& home_owner) {
  return account::ServerAccount(home_owner, {"mysql", "nobody"});
}

Facts Env::Probe(const std::string& home) {
  Facts facts;
  if (!Applies()) return facts;
  facts.superuser = account::IsSuperuser();
  if (facts.superuser) facts.account = ChooseAccount(account::OwnerOf(home));
  return facts;
}

Facts Current(const std::string& home) { return Facility<Env>::Get().Probe(home); }

std::string AccountArg(const account::Account& acc) {
  // A "#<uid>" stand-in would start a comment in my.ini; mysqld and
  // install-db take a number as well.
  if (acc.name.empty() || acc.name[0] == '#') return std::to_string(acc.uid);
  return acc.name;
}

std::string ServerRunDir(const std::string& home) { return paths::Layout(home).RunFile(kServerRunDir); }

std::string SocketPath(const std::string& home, const Facts& facts) {
  return mariadb::SocketPath(SwitchesAccount(facts) ? ServerRunDir(home) : paths::Layout(home).RunDir());
}

std::string ApplyToIni(const std::string& ini, const std::string& home, const Facts& facts) {
  if (!SwitchesAccount(facts)) return ini;
  std::vector<std::string> lines = text::Split(ini, '\n');
  const bool final_newline = !lines.empty() && lines.back().empty();
  if (final_newline) lines.pop_back();

  std::vector<std::string> out;
  bool in_server = false;
  for (const auto& line : lines) {
    if (text::StartsWith(line, "[")) in_server = line == "[mysqld]";
    if (in_server && text::StartsWith(line, "pid-file=")) {
      out.push_back("pid-file=" + IniPathValue(lexpath::Join({ServerRunDir(home), kPidFileName})));
      continue;
    }
    if (in_server && text::StartsWith(line, "socket=")) {
      out.push_back("socket=" + IniPathValue(SocketPath(home, facts)));
      continue;
    }
    out.push_back(line);
    if (line == "[mysqld]") out.push_back("user=" + AccountArg(*facts.account));
  }
  std::string text = text::Join(out, "\n");
  if (final_newline) text += '\n';
  return text;
}

std::vector<std::string> InitArgs(const Facts& facts, Flavour flavour) {
  if (!SwitchesAccount(facts)) return {};
  // MariaDB's install-db is not given its own --user: it would chown the
  // data directory through an unquoted shell word (a home such as
  // "/srv/Dev Env" breaks it) and hand the installation's PAM helper folder
  // to the account.  The option it does not know goes to the bootstrapping
  // server unchanged, and the staging folder is the account's already.
  const std::string account = AccountArg(*facts.account);
  if (flavour == Flavour::kMariaDB) return {"--loose-user=" + account};
  return {"--user=" + account};
}

std::vector<std::string> ServerOwned(const std::string& home) {
  const paths::Layout layout(home);
  std::vector<std::string> owned = {ServerRunDir(home), layout.TmpDir(), layout.MySQLFilesDir(), layout.MySQLLog()};
  const std::string data_dir = layout.MySQLDataDir();
  if (auto st = platform::fs::Lstat(data_dir); st.ok() && st->exists) owned.push_back(data_dir);
  return owned;
}

Error GiveToAccount(const std::string& path, const Facts& facts) {
  if (!SwitchesAccount(facts)) return Error();
  return account::GiveTo(path, *facts.account);
}

Error PrepareHome(const std::string& home, const Facts& facts) {
  if (!SwitchesAccount(facts)) return Error();
  if (Error err = platform::fs::MkdirAll(ServerRunDir(home), 0755)) return err;
  // Whatever the umask: the clients of other accounts connect through the
  // socket in it.
  if (Error err = platform::fs::Chmod(ServerRunDir(home), 0755)) return err;
  // Made only when nothing has the name: an existing log is kept, and a
  // link there is neither followed nor given away beyond itself.
  auto log = platform::fs::ExclusiveFile::Create(paths::Layout(home).MySQLLog(), 0640);
  if (log.ok()) {
    if (Error err = log->Close()) return err;
  } else if (!log.error().Is(EEXIST)) {
    return log.error();
  }
  for (const auto& path : ServerOwned(home)) {
    if (Error err = GiveToAccount(path, facts)) return err;
  }
  return Error();
}

}  // namespace varnok::mysql::posix_flavour
