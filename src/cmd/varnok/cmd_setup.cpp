#include <ctime>
#include <iostream>

#include "base/lexpath.h"
#include "cli/output.h"
#include "cmd/varnok/commands.h"
#include "cmd/varnok/helpers.h"
#include "paths/paths.h"
#include "platform/calendar.h"
#include "platform/fs.h"

namespace varnok::cmd {

namespace {

core::SetupOptions g_opts;
std::string g_password_file;

std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm = platform::calendar::InLocalZone(now).fields;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Error runSetup(cli::Command&, const std::vector<std::string>&) {
  std::string log_file;
  if (!platform::fs::MkdirAll(paths::Current().LogsDir(), 0755)) log_file = paths::Current().LogFile("setup.log");
  auto log = [&](const std::string& text) {
    std::cout << text << "\n" << std::flush;
    if (!log_file.empty() && platform::fs::Append(log_file, Stamp() + " " + text + "\n", 0644)) log_file.clear();
  };
  log(fmt::format("varnok {} setup (home {})", kAppVersion, paths::Home()));
  core::SetupOptions opts = g_opts;
  if (!g_password_file.empty()) {
    auto data = platform::fs::ReadFile(g_password_file, 1 << 20);
    (void)platform::fs::Remove(g_password_file);
    if (!data.ok()) {
      Error err = Error::Wrap("read MySQL password file", data.error());
      log("error: " + err.message());
      return err;
    }
    std::string pw = *data;
    if (pw.compare(0, 3, "\xEF\xBB\xBF") == 0) pw = pw.substr(3);
    while (!pw.empty() && (pw.back() == '\r' || pw.back() == '\n')) pw.pop_back();
    opts.MySQLPassword = pw;
  }
  Error err = backend().Setup(opts, log);
  if (err) log("error: " + err.message());
  return err;
}

}  // namespace

void AddSetupCommand(cli::Command& root) {
  auto setup = NewCommand(
      "setup", "Prepare the data directory (run by the installer)", "misc",
      "Prepare a freshly installed or upgraded Varnok data directory: PHP ini files,\n"
      "MySQL data directory, local certificate authority, Apache config and hosts\n"
      "entries. Safe to run repeatedly. The installer runs it elevated.\n\n"
      "Examples:\n  varnok setup\n  varnok setup --home D:\\Varnok --park-default --trust-ca-machine",
      cli::ArgRule::None());
  setup->BoolFlag(&g_opts.ParkDefault, "park-default", "", "create and park ~/Varnok/Sites");
  setup->BoolFlag(&g_opts.TrustCAMachine, "trust-ca-machine", "",
                  "trust the Varnok CA machine-wide (requires admin)");
  setup->StringFlag(&g_password_file, "mysql-password-file", "", "",
                    "file holding the root password for a fresh MySQL install (deleted after reading)");
  setup->run = runSetup;
  root.Add(std::move(setup));
}

}  // namespace varnok::cmd
