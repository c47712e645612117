// The import command in this process against a temporary home and a Herd
// installation, with the package programs stood in for: what it prints
// after the run, and its outcome.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "base/text.h"
#include "cli/command.h"
#include "cmd/varnok/commands.h"
#include "config/config.h"
#include "testkit/herd_home.h"
#include "testkit/testkit.h"

namespace varnok::cmd {
namespace {

const struct ProcessHome {
  ProcessHome() { ::setenv("VARNOK_HOME", dir.path().c_str(), 1); }
  testkit::TempDir dir;
} kHome;

class ImportCommand : public testkit::HerdHomeTest {
 protected:
  // Standard output from the finish line on, and the error main would print.
  std::pair<std::string, std::string> Import(const std::vector<std::string>& args) {
    std::ostringstream captured;
    auto* saved = std::cout.rdbuf(captured.rdbuf());
    auto root = NewRootCmd();
    Error err = cli::Execute(*root, args, std::cout);
    std::cout.rdbuf(saved);
    const std::string out = captured.str();
    size_t finish = out.rfind("Import finished");
    if (finish == std::string::npos) return {"no finish line in: " + out, err.message()};
    return {out.substr(out.rfind('\n', finish) + 1), err.message()};
  }
};

// Each note on its own line after the finish line; a PHP version that was
// asked for and could not be installed is one of them, and the import
// succeeds.
TEST_F(ImportCommand, NotesFollowTheFinishLineAndAFailedPHPInstallIsANote) {
  FailingPHPAndOldBetaLink();
  HerdSite("alpha", "8.3", true);
  HerdSite("beta", "", false);

  // Without --install-php nothing is installed: notes only, and success.
  auto [out, err] = Import({"import", "herd", "--sites", "beta"});
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "✓ Import finished\n  beta was already linked; kept the existing link\n");

  std::tie(out, err) = Import({"import", "herd", "--sites", "alpha", "--install-php", "--secure"});
  EXPECT_EQ(err, "");
  // apt-get's message spans two lines, the second kept under the note.
  EXPECT_EQ(out,
            "✓ Import finished\n"
            "  PHP 8.3 could not be installed (php: apt-get install: exit status 100\n"
            "    E: Unable to fetch some archives); its sites use the default version\n"
            "  run `varnok trust` so browsers accept the secured sites\n");
  // The rest was applied all the same.
  auto after = config::Load();
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->Sites["alpha"].Secure);
  EXPECT_EQ(after->Sites["alpha"].PHP, "");
}

}  // namespace
}  // namespace varnok::cmd
