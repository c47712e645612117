// Core's import of sites from another stack (Herd, whose configuration root
// is found through USERPROFILE): the notes of the final report for a PHP
// version that cannot be installed (which fails the import), a link name
// kept from before and the HTTPS trust still missing, and what the one
// configuration change holds.

#include <gtest/gtest.h>

#include "base/text.h"
#include "config/config.h"
#include "core/core.h"
#include "testkit/herd_home.h"
#include "testkit/testkit.h"

namespace varnok::core {
namespace {

using CoreImportTest = testkit::HerdHomeTest;

TEST_F(CoreImportTest, FailedPHPInstallKeptLinkAndTrustAreNotedAndTheRestApplied) {
  const std::string unsafe = FailingPHPAndOldBetaLink();
  const std::string alpha = HerdSite("alpha", "8.3", true);
  const std::string beta = HerdSite("beta", "8.2", false);

  Core core;
  auto scan = core.ScanImport("herd", std::nullopt);
  ASSERT_TRUE(scan.ok()) << scan.error().message();
  ASSERT_EQ(scan->Sites.size(), 2u);
  for (const auto& s : scan->Sites) EXPECT_EQ(s.Conflict, "") << s.Name;
  EXPECT_EQ(scan->MissingPHP, std::vector<std::string>{"8.3"});

  importer::ImportRequest req;
  req.Kind = "herd";
  req.Sites = {alpha, beta};
  req.InstallPHP = true;
  req.Secure = true;
  std::vector<api::Progress> reports;
  std::vector<std::string> notes;
  Error err = core.RunImport(req, [&](const api::Progress& p) { reports.push_back(p); }, &notes);
  // The version asked for could not be installed: a note, and the import
  // succeeds with its sites on the default version.
  EXPECT_FALSE(err) << err.message();
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports.back().Done);
  EXPECT_EQ(reports.back().Error, "");
  const std::string& message = reports.back().Message;
  EXPECT_EQ(message, "Import finished: " + text::Join(notes, "; "));
  ASSERT_EQ(notes.size(), 3u) << message;
  EXPECT_TRUE(text::StartsWith(message, "Import finished: ")) << message;
  EXPECT_NE(message.find("PHP 8.3 could not be installed ("), std::string::npos) << message;
  EXPECT_NE(message.find("); its sites use the default version"), std::string::npos) << message;
  EXPECT_NE(message.find("beta was already linked; kept the existing link"), std::string::npos) << message;
  EXPECT_NE(message.find("run `varnok trust` so browsers accept the secured sites"),
            std::string::npos)
      << message;
  bool installing = false;
  for (const auto& r : reports) installing = installing || (r.Message == "Installing PHP 8.3" && r.Percent == 85);
  EXPECT_TRUE(installing);

  // alpha is linked and secured but follows the default; beta keeps the old
  // link, and its pin to an installed version still applies.
  auto after = config::Load();
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->Links->size(), 2u);
  EXPECT_EQ((*after->Links)[0], (config::Link{"beta", unsafe}));
  EXPECT_EQ((*after->Links)[1], (config::Link{"alpha", alpha}));
  EXPECT_EQ(after->Sites["alpha"].PHP, "");
  EXPECT_TRUE(after->Sites["alpha"].Secure);
  EXPECT_EQ(after->Sites["beta"].PHP, "8.2");
  EXPECT_FALSE(after->Sites["beta"].Secure);
}

}  // namespace
}  // namespace varnok::core
