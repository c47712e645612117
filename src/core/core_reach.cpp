// Whether httpd's workers can reach a folder they are to serve: a folder
// they cannot search or read answers every request with 403 while the
// command that added it reported success.

#include <fmt/format.h>

#include "apache/apache.h"
#include "base/lexpath.h"
#include "core/internal.h"
#include "paths/paths.h"
#include "platform/account.h"

namespace varnok::core {

std::string reachProblem(const std::string& folder) {
  auto account = apache::WorkerAccount();
  if (!account) return "";
  platform::account::ReachCheck check(*account);
  return reachProblem(&check, folder);
}

std::string reachProblem(platform::account::ReachCheck* check, const std::string& folder) {
  if (!check) return "";
  auto blocked = check->Check(folder);
  if (!blocked.ok()) return blocked.error().message();
  if (blocked->folder.empty()) return "";
  const std::string verb = blocked->lacks == "x" ? "search" : blocked->lacks == "r" ? "read" : "read and search";
  std::string text = fmt::format("the servers' account {} may not {} {} (mode {:04o}): allow it (chmod {}+{} {})",
                                 check->account().name, verb, blocked->folder, blocked->mode, blocked->who,
                                 blocked->lacks, blocked->folder);
  std::string instead = paths::DefaultSitesDir();
  auto fits = check->Check(instead);
  if (!lexpath::IsWithin(instead, folder) && fits.ok() && fits->folder.empty())
    return text + " or use a folder it can reach, such as " + instead;
  return text + " or use a folder it can reach";
}

}  // namespace varnok::core
