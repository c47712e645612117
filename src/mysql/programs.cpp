#include "mysql/programs.h"

namespace varnok::mysql::programs {

std::vector<std::string> ServerArgs(const std::string& ini) { return {"--defaults-file=" + ini}; }

std::vector<std::string> VersionArgs() { return {"--version"}; }

std::vector<std::string> InitArgs(const std::string& ini, const std::string& staging,
                                  const std::string& init_file) {
  std::vector<std::string> args = {"--defaults-file=" + ini, "--datadir=" + staging, "--initialize-insecure",
                                   "--console"};
  if (!init_file.empty()) args.push_back("--init-file=" + init_file);
  return args;
}

std::vector<std::string> ImportArgs(const std::string& option_file, const std::string& database) {
  return {"--defaults-extra-file=" + option_file, "--protocol=TCP", database};
}

std::vector<std::string> ExportArgs(const std::string& option_file, const std::string& result_file,
                                    const std::string& database) {
  return {"--defaults-extra-file=" + option_file,
          "--protocol=TCP",
          "--single-transaction",
          "--routines",
          "--triggers",
          "--events",
          "--no-tablespaces",
          "--result-file=" + result_file,
          database};
}

}  // namespace varnok::mysql::programs
