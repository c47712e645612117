// Measures importer::CopyDatabase (dump | filter | load) against the bare
// mariadb-dump | mariadb pipeline with the same options, copying one
// generated database from a source server into the home's.  Driven by
// bench/import_copy, which lays out the home and runs both servers:
//
//   import_copy_bench init <home> <port> <password>
//   import_copy_bench run  <home> <port> <password> <source port> <megabytes> <rounds>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "bench_data.h"
#include "importer/copy.h"
#include "importer/source.h"
#include "mysql/databases.h"
#include "mysql/server.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "platform/tempfile.h"

using namespace varnok;
using Clock = std::chrono::steady_clock;

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: import_copy_bench init|run <home> <port> <password> [source-port megabytes rounds]\n");
    return 2;
  }
  std::string mode = argv[1];
  paths::SetHome(argv[2]);
  int64_t port = std::atoll(argv[3]);
  std::string password = argv[4];
  if (mode == "init") {
    bench::InitHomeServer(port, password);
    return 0;
  }
  if (argc < 6) bench::Die("run", Error::New("source port missing"));
  int64_t source_port = std::atoll(argv[5]);
  int64_t megabytes = argc > 6 ? std::atoll(argv[6]) : 100;
  int rounds = argc > 7 ? std::atoi(argv[7]) : 5;

  api::MySQLSource typed;
  typed.Port = source_port;
  importer::Server source = importer::FromRequest(typed, "source MySQL");
  importer::Server target = importer::HomeServer(port, password);
  const std::string db = "bench_src";

  auto t0 = Clock::now();
  bench::Generate(source.Options(), db, megabytes);
  std::printf("generated in %.1fs\n", bench::Seconds(Clock::now() - t0));
  bench::Report(source.Options(), db);

  // The bare pipeline: the same tools and options, its own option files.
  auto source_cnf = importer::ClientCnf(source);
  auto target_cnf = importer::ClientCnf(target);
  if (!source_cnf.ok()) bench::Die("option file", source_cnf.error());
  if (!target_cnf.ok()) bench::Die("option file", target_cnf.error());
  platform::tempfile::RemoveOnExit remove_source(*source_cnf), remove_target(*target_cnf);
  auto flavour = importer::ToolFlavourOf(importer::DumpTool(source));
  std::string pipeline = Quoted(importer::DumpTool(source)) + " --defaults-file=" + Quoted(*source_cnf);
  for (const auto& arg : importer::DumpArgs(db, flavour.mariadb, true, flavour.has_option)) pipeline += " " + arg;
  pipeline += " | " + Quoted(importer::LoadTool()) + " --defaults-file=" + Quoted(*target_cnf) +
              " --protocol=TCP --default-character-set=utf8mb4 --max-allowed-packet=1G --sandbox " + db;

  const Context ctx = Context::Background();
  auto prepare = [&] {
    auto p = importer::PrepareTarget(ctx, target, db, "utf8mb4", "utf8mb4_unicode_ci", true);
    if (p.error) bench::Die("prepare", p.error);
  };
  std::vector<double> ours, bare;
  int64_t dumped = 0;  // dump bytes as the copy's last progress report saw them
  for (int round = 1; round <= rounds; ++round) {
    double o = 0, b = 0;
    // Alternate which goes first, so neither always follows the other's
    // writes.
    for (int k = 0; k < 2; ++k) {
      prepare();
      auto start = Clock::now();
      if ((round + k) % 2 == 0) {
        auto seen = [&dumped](int64_t bytes) { dumped = bytes; };
        if (Error err = importer::CopyDatabase(ctx, source, target, db, true, seen)) bench::Die("copy", err);
        o = bench::Seconds(Clock::now() - start);
      } else {
        platform::process::Command cmd;
        cmd.argv = {"/bin/bash", "-c", "set -o pipefail; " + pipeline};
        auto out = platform::process::Run(cmd);
        if (!out.ok()) bench::Die("pipeline", out.error());
        if (!out->Success()) bench::Die("pipeline", Error::New(mysql::LastLines(out->output, 5)));
        b = bench::Seconds(Clock::now() - start);
      }
    }
    std::printf("round %d: CopyDatabase %.2fs (%.1f MB of dump reported) | dump | load %.2fs\n", round, o,
                static_cast<double>(dumped) / (1024 * 1024), b);
    ours.push_back(o);
    bare.push_back(b);
  }
  bench::Report(target.Options(), db);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  double mo = median(ours), mb = median(bare);
  std::printf("median of %d: CopyDatabase %.2fs | dump | load %.2fs | ratio %.3f\n", rounds, mo, mb, mo / mb);
  return 0;
}
