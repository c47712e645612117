#include <gtest/gtest.h>

#include <unistd.h>

#include "base/facility.h"
#include "php/debian.h"
#include "php/ini.h"
#include "php/install.h"
#include "php/internal.h"
#include "php_test_home.h"

namespace varnok::php {
namespace {

std::string Edit(const std::string& text, const IniSettings& settings, const std::set<std::string>& exts = {}) {
  return EditIni(text, settings, exts);
}

TEST(EditIni, SettingLines) {
  struct Case {
    const char* name;
    std::string in;
    IniSettings settings;
    std::string want;
  } cases[] = {
      {"active line replaced in place", "[PHP]\nmemory_limit = 128M\nx = 1\n", {{"memory_limit", "512M"}},
       "[PHP]\nmemory_limit = 512M\nx = 1\n"},
      {"commented line taken", "[PHP]\n;date.timezone =\nx = 1\n", {{"date.timezone", "UTC"}},
       "[PHP]\ndate.timezone = UTC\nx = 1\n"},
      {"active wins over commented", ";memory_limit = 1M\n  Memory_Limit=2M ; note\n", {{"memory_limit", "512M"}},
       ";memory_limit = 1M\nmemory_limit = 512M\n"},
      {"later active duplicates commented out", "memory_limit = 128M\n\t memory_limit = 256M\n",
       {{"memory_limit", "512M"}}, "memory_limit = 512M\n;\t memory_limit = 256M\n"},
      {"blank after semicolon is no setting", "[PHP]\n; memory_limit = 1M\n", {{"memory_limit", "512M"}},
       "[PHP]\n; memory_limit = 1M\nmemory_limit = 512M\n"},
      {"appended without final line end", "[PHP]", {{"a", "1"}}, "[PHP]\na = 1"},
      {"settings appended in their order", "[PHP]\n", {{"b", "2"}, {"a", "1"}}, "[PHP]\nb = 2\na = 1\n"},
      {"carriage returns kept", "[PHP]\r\n;date.timezone =\r\nmemory_limit = 1M\r\n",
       {{"memory_limit", "512M"}, {"date.timezone", "UTC"}, {"new", "x"}},
       "[PHP]\r\ndate.timezone = UTC\r\nmemory_limit = 512M\r\nnew = x\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Edit(c.in, c.settings), c.want) << c.name;
}

TEST(EditIni, ExtensionLines) {
  struct Case {
    const char* name;
    std::string in;
    std::set<std::string> exts;
    std::string want;
  } cases[] = {
      {"commented lines enabled, others stay",
       ";extension=curl\n;extension=gd\n;zend_extension=opcache\n", {"curl", "opcache"},
       "extension=curl\n;extension=gd\nzend_extension=opcache\n"},
      {"active first keeps, commented later stays", "extension=curl\n;extension=curl\n", {"curl"},
       "extension=curl\n;extension=curl\n"},
      {"commented first enabled, active later commented out", ";extension=curl\n  extension=curl ; why\n",
       {"curl"}, "extension=curl\n;extension=curl ; why\n"},
      {"blank after semicolon skipped entirely", "; extension=curl\n[x]\n", {"curl"},
       "; extension=curl\n[x]\nextension=curl\n"},
      {"missing ones after last extension line, ascending", "[PHP]\nextension=gd\n;extension=zip\n[Date]\n",
       {"sodium", "bcmath", "gd"}, "[PHP]\nextension=gd\n;extension=zip\nbcmath=\nsodium=\n[Date]\n"},
      {"value forms normalised", "extension=\"C:\\php\\ext\\php_PDO_MySQL.dll\" ; old\n", {"pdo_mysql"},
       "extension=pdo_mysql\n"},
      {"directive follows the extension", ";extension=opcache\n", {"opcache"}, "zend_extension=opcache\n"},
  };
  for (auto& c : cases) {
    // The expected insertions are written above without their directive.
    std::string want = c.want;
    for (const char* name : {"bcmath", "sodium"}) {
      std::string bare = std::string(name) + "=\n";
      auto at = want.find(bare);
      if (at != std::string::npos) want.replace(at, bare.size(), std::string("extension=") + name + "\n");
    }
    EXPECT_EQ(Edit(c.in, {}, c.exts), want) << c.name;
  }
}

TEST(EditIni, ModulesLoadInTheirOrder) {
  struct Case {
    const char* name;
    std::string in;
    std::set<std::string> exts;
    std::vector<std::string> first, last;
    std::string want;
  } cases[] = {
      {"block before the first extension line, in the given order",
       "[PHP]\n;extension=bz2\n;extension=mysqli\n", {"mysqli"}, {"mysqlnd", "pdo"}, {},
       "[PHP]\nextension=mysqlnd\nextension=pdo\n;extension=bz2\nextension=mysqli\n"},
      {"an active one stays where it is", "[PHP]\nextension=pdo\n;extension=mysqli\n", {"mysqli"}, {"mysqlnd", "pdo"},
       {}, "[PHP]\nextension=mysqlnd\nextension=pdo\nextension=mysqli\n"},
      {"no extension line: added at the end", "[PHP]\n", {}, {"mysqlnd"}, {}, "[PHP]\nextension=mysqlnd\n"},
      // memcached builds on igbinary, which the ascending set places last.
      {"last ones after every other, in the given order", "[PHP]\n;extension=zip\n[Date]\n", {"igbinary", "zip"},
       {}, {"memcached", "apcu_bc"},
       "[PHP]\nextension=zip\nextension=igbinary\nextension=memcached\nextension=apcu_bc\n[Date]\n"},
      {"an active last one stays where it is", "extension=memcached\nextension=zip\n", {"igbinary"}, {},
       {"memcached"}, "extension=memcached\nextension=zip\nextension=igbinary\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(EditIni(c.in, {}, c.exts, c.first, c.last), c.want) << c.name;
}

TEST(EditIni, BareBase) {
  EXPECT_EQ(Edit("[PHP]\n", {{"memory_limit", "512M"}, {"date.timezone", "UTC"}}, {"zip", "curl", "opcache"}),
            "[PHP]\nmemory_limit = 512M\ndate.timezone = UTC\nextension=curl\nzend_extension=opcache\nextension=zip\n");
}

TEST(NormExt, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"C:\\php\\ext\\php_PDO_MySQL.dll", "pdo_mysql"}, {"curl", "curl"}, {" php_curl.dll ", "curl"},
      {"/usr/lib/php/20220829/mbstring.so", "mbstring"}, {"OPCACHE", "opcache"},
  };
  for (const auto& c : cases) EXPECT_EQ(normExt(c.in), c.want) << c.in;
}

class EnsureIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = paths::Current().PHPDir("8.3");
    testkit::MakeDirs(dir_ + "/ext");
  }
  void Ext(const std::string& name) { testkit::WriteFile(dir_ + "/ext/" + name, "bin"); }

  HomeScope scope_;
  std::string dir_;
};

TEST_F(EnsureIniTest, AvailableExtensions) {
  for (const char* n : {"php_curl.dll", "php_OPCACHE.dll", "mbstring.so", "php_zend_test.dll", "php_dl_test.dll",
                        "README.txt", "php_gd.txt"}) {
    Ext(n);
  }
  testkit::MakeDirs(dir_ + "/ext/php_dir.dll");
  EXPECT_EQ(availableExts("8.3"), (std::set<std::string>{"curl", "mbstring", "opcache"}));
  EXPECT_TRUE(availableExts("9.9").empty());
}

TEST_F(EnsureIniTest, ExistingIniIsLeftAlone) {
  testkit::WriteFile(IniPath("8.3"), "mine\r\nmemory_limit=1M");
  testkit::WriteFile(dir_ + "/php.ini-development", "[PHP]\n");
  ASSERT_FALSE(EnsureIni("8.3"));
  EXPECT_EQ(testkit::ReadFile(IniPath("8.3")), "mine\r\nmemory_limit=1M");
}

TEST_F(EnsureIniTest, FromTemplateWithExtensionsPresent) {
  testkit::WriteFile(dir_ + "/php.ini-development",
                     "[PHP]\r\nmemory_limit = 128M\r\n;extension=curl\r\n;extension=gd\r\n"
                     ";zend_extension=opcache\r\n;curl.cainfo =\r\n;openssl.cafile=\r\n");
  testkit::WriteFile(dir_ + "/php.ini-production", "[production]\n");
  Ext("php_curl.dll");
  Ext("php_opcache.dll");
  Ext("php_xdebug.dll");  // present but not a default: stays off
  ASSERT_FALSE(EnsureIni("8.3"));
  const std::string ext_dir = paths::Current().PHPDir("8.3") + "/ext";
  const std::string log = paths::Current().LogsDir() + "/php-8.3-error.log";
  EXPECT_EQ(testkit::ReadFile(IniPath("8.3")),
            "[PHP]\r\nmemory_limit = 512M\r\nextension=curl\r\n;extension=gd\r\nzend_extension=opcache\r\n"
            ";curl.cainfo =\r\n;openssl.cafile=\r\nupload_max_filesize = 128M\r\npost_max_size = 128M\r\n"
            "max_execution_time = 120\r\ndate.timezone = UTC\r\nextension_dir = \"" + ext_dir + "\"\r\n"
            "error_log = \"" + log + "\"\r\nopcache.validate_timestamps = 1\r\nopcache.revalidate_freq = 0\r\n");
}

// A build whose extension folder holds what a Windows build has compiled in
// (Debian's): mysqli and pdo_mysql load only after mysqlnd and pdo.
TEST_F(EnsureIniTest, SharedModulesLoadBeforeTheExtensionsOnThem) {
  testkit::WriteFile(dir_ + "/php.ini-development", "[PHP]\n;extension=bz2\n;extension=mysqli\n;extension=pdo_mysql\n");
  for (const char* n : {"mysqli.so", "mysqlnd.so", "pdo.so", "pdo_mysql.so", "ctype.so", "sockets.so"}) Ext(n);
  ASSERT_FALSE(EnsureIni("8.3"));
  std::string ini = testkit::ReadFile(IniPath("8.3"));
  EXPECT_NE(ini.find("[PHP]\nextension=mysqlnd\nextension=pdo\nextension=ctype\n;extension=bz2\n"
                     "extension=mysqli\nextension=pdo_mysql\n"),
            std::string::npos)
      << ini;
  EXPECT_EQ(ini.find("sockets"), std::string::npos) << ini;
}

TEST_F(EnsureIniTest, CertificateBundleAndProductionTemplate) {
  testkit::WriteFile(dir_ + "/php.ini-production", "[PHP]\n;curl.cainfo =\n;openssl.cafile=\n");
  testkit::WriteFile(paths::Current().PHPRoot() + "/cacert.pem", "pem");
  ASSERT_FALSE(EnsureIni("8.3"));
  std::string ini = testkit::ReadFile(IniPath("8.3"));
  std::string bundle = "\"" + paths::Current().PHPRoot() + "/cacert.pem\"";
  EXPECT_EQ(ini.rfind("[PHP]\ncurl.cainfo = " + bundle + "\nopenssl.cafile = " + bundle + "\n", 0), 0u) << ini;
}

TEST_F(EnsureIniTest, NoTemplateGivesBareBase) {
  ASSERT_FALSE(EnsureIni("8.3"));
  EXPECT_EQ(testkit::ReadFile(IniPath("8.3")),
            "[PHP]\nmemory_limit = 512M\nupload_max_filesize = 128M\npost_max_size = 128M\n"
            "max_execution_time = 120\ndate.timezone = UTC\nextension_dir = \"" + paths::Current().PHPDir("8.3") +
                "/ext\"\nerror_log = \"" + paths::Current().LogsDir() + "/php-8.3-error.log\"\n"
                "opcache.validate_timestamps = 1\nopcache.revalidate_freq = 0\n");
}

// A php.ini written before some modules were present: only what it does
// not name at all is added, in the places a new php.ini has them; lines the
// user wrote or commented out in any form stay as they are.
TEST_F(EnsureIniTest, CompletingAddsOnlyWhatPhpIniDoesNotName) {
  for (const char* n : {"xml.so", "dom.so", "simplexml.so", "xmlreader.so", "xmlwriter.so", "curl.so", "zip.so",
                        "xdebug.so", "mysqlnd.so"})
    Ext(n);
  const std::string before =
      "[PHP]\r\n"
      "extension=mysqlnd\r\n"
      "; extension=dom\r\n"                                    // commented by the user, with a blank
      "extension=\"/usr/lib/php/20220829/simplexml.so\"\r\n"  // a path names it too
      ";extension=curl\r\n"                                   // left off by the user
      "memory_limit = 64M ; mine\r\n"
      ";opcache.validate_timestamps=1\r\n"
      "opcache.revalidate_freq=5\r\n";  // the user's own choice
  testkit::WriteFile(IniPath("8.3"), before);
  auto added = CompleteIni("8.3");
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added->extensions, (std::vector<std::string>{"xml", "xmlreader", "xmlwriter", "zip"}));
  EXPECT_EQ(added->settings, (std::vector<std::string>{"opcache.validate_timestamps = 1"}));
  EXPECT_EQ(testkit::ReadFile(IniPath("8.3")),
            "[PHP]\r\n"
            "extension=xml\r\nextension=xmlreader\r\nextension=xmlwriter\r\n"
            "extension=mysqlnd\r\n"
            "; extension=dom\r\n"
            "extension=\"/usr/lib/php/20220829/simplexml.so\"\r\n"
            ";extension=curl\r\n"
            "extension=zip\r\n"
            "memory_limit = 64M ; mine\r\n"
            "opcache.validate_timestamps = 1\r\n"
            "opcache.revalidate_freq=5\r\n");

  // Complete already: not rewritten.
  const std::string done = testkit::ReadFile(IniPath("8.3"));
  added = CompleteIni("8.3");
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(added->extensions.empty());
  EXPECT_TRUE(added->settings.empty());
  EXPECT_EQ(testkit::ReadFile(IniPath("8.3")), done);

  // Without a php.ini, a new one is provisioned.
  ASSERT_EQ(::unlink(IniPath("8.3").c_str()), 0);
  added = CompleteIni("8.3");
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(added->extensions.empty());
  EXPECT_NE(testkit::ReadFile(IniPath("8.3")).find("extension=dom\n"), std::string::npos);
}

TEST(Debian, ModuleFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::string module;  // "" for none
    int priority;
  } cases[] = {
      {"Debian's form", "; configuration for php mysql module\n; priority=10\nextension=mysqlnd.so\n", "mysqlnd", 10},
      {"no priority is the default", "extension=imagick.so\n", "imagick", 20},
      {"blanks and a path", ";   priority = 25 \r\n  extension = \"/usr/lib/php/20220829/memcached.so\"\r\n",
       "memcached", 25},
      {"a Zend extension, its other settings ignored", "; priority=10\nzend_extension=opcache.so\nopcache.jit=off\n",
       "opcache", 10},
      {"a bad priority is the default", "; priority=high\nextension=redis.so\n", "redis", 20},
      {"a commented extension loads nothing", "; priority=20\n;extension=xdebug.so\n", "", 0},
      {"no extension line", "; priority=20\nfoo.bar=1\n", "", 0},
  };
  for (const auto& c : cases) {
    auto m = debian::ParseModuleFile(c.text);
    if (c.module.empty()) {
      EXPECT_FALSE(m) << c.name;
      continue;
    }
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->name, c.module) << c.name;
    EXPECT_EQ(m->priority, c.priority) << c.name;
  }
}

// A version whose distribution describes the modules it installed, in a
// folder of the test's own: a module file with its .so, without it (a
// removed package leaves its file), and php.ini lines naming them or not.
class DistributionModulesTest : public EnsureIniTest {
 protected:
  struct Modules : Env {
    std::string dir;
    std::string ModulesDir(const std::string&) override { return dir; }
  };
  void SetUp() override {
    EnsureIniTest::SetUp();
    modules_.dir = mods_.path();
    struct {
      const char* name;
      int priority;
      bool so;
    } installed[] = {
        {"mysqlnd", 10, true}, {"pdo", 10, true},     {"opcache", 10, true},   {"xml", 15, true},
        {"posix", 20, true},   {"readline", 20, true}, {"sockets", 20, true},  {"sysvsem", 20, true},
        {"imagick", 20, true}, {"igbinary", 20, true}, {"memcached", 25, true}, {"removed", 20, false},
    };
    for (const auto& m : installed) {
      const std::string directive = std::string(m.name) == "opcache" ? "zend_extension" : "extension";
      testkit::WriteFile(mods_.path() + "/" + m.name + ".ini",
                         fmt::format("; configuration for php {0} module\n; priority={1}\n{2}={0}.so\n", m.name,
                                     m.priority, directive));
      if (m.so) Ext(std::string(m.name) + ".so");
    }
  }

  testkit::TempDir mods_;
  Modules modules_;
  Replace<Env> use_{modules_};
};

TEST_F(DistributionModulesTest, NewIniEnablesEveryInstalledModuleInLoadOrder) {
  testkit::WriteFile(dir_ + "/php.ini-development",
                     "[PHP]\n;extension=bz2\n;extension=sockets\n;zend_extension=opcache\n");
  ASSERT_FALSE(EnsureIni("8.3"));
  const std::string ini = testkit::ReadFile(IniPath("8.3"));
  EXPECT_EQ(ini.rfind("[PHP]\n"
                      "extension=mysqlnd\nextension=pdo\nextension=xml\n"
                      ";extension=bz2\n"
                      "extension=sockets\n"
                      "zend_extension=opcache\n"
                      "extension=igbinary\nextension=imagick\nextension=posix\nextension=readline\n"
                      "extension=sysvsem\n"
                      "extension=memcached\n"
                      "memory_limit = 512M\n",
                      0),
            0u)
      << ini;
  EXPECT_EQ(ini.find("removed"), std::string::npos) << ini;
}

TEST_F(DistributionModulesTest, CompletingEnablesOnlyModulesPhpIniDoesNotMention) {
  testkit::WriteFile(IniPath("8.3"),
                     "[PHP]\n"
                     "extension=mysqlnd\n"
                     ";extension=sockets\n"   // turned off by the user
                     "; extension=sysvsem\n"  // likewise, with a blank
                     "extension=readline\n"
                     "zend_extension=opcache\n"
                     "opcache.validate_timestamps = 1\nopcache.revalidate_freq = 0\n");
  auto added = CompleteIni("8.3");
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added->extensions, (std::vector<std::string>{"pdo", "xml", "igbinary", "imagick", "posix", "memcached"}));
  EXPECT_TRUE(added->settings.empty());
  EXPECT_EQ(testkit::ReadFile(IniPath("8.3")),
            "[PHP]\n"
            "extension=pdo\nextension=xml\n"
            "extension=mysqlnd\n"
            ";extension=sockets\n"
            "; extension=sysvsem\n"
            "extension=readline\n"
            "zend_extension=opcache\n"
            "extension=igbinary\nextension=imagick\nextension=posix\n"
            "extension=memcached\n"
            "opcache.validate_timestamps = 1\nopcache.revalidate_freq = 0\n");

  // A module installed later (apt install php8.3-<module>) is found the
  // next time.
  testkit::WriteFile(mods_.path() + "/redis.ini", "; priority=20\nextension=redis.so\n");
  Ext("redis.so");
  added = CompleteIni("8.3");
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->extensions, (std::vector<std::string>{"redis"}));
}

TEST_F(EnsureIniTest, MySQLDefaults) {
  const std::string debian_like =
      "[MySQLi]\nmysqli.default_port = 3306\nmysqli.default_socket =\n[Pdo_mysql]\npdo_mysql.default_socket=\n";
  const std::string sock = "/srv/dev env/run/mysqld.sock";
  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> modules;
    MySQLDefaults defaults;
    std::string want;
  } cases[] = {
      {"the template's lines set in place", debian_like, {}, {3307, sock},
       "[MySQLi]\nmysqli.default_port = 3307\nmysqli.default_socket = \"" + sock +
           "\"\n[Pdo_mysql]\npdo_mysql.default_socket = \"" + sock + "\"\n"},
      {"no socket: the port alone", debian_like, {}, {3307, ""},
       "[MySQLi]\nmysqli.default_port = 3307\nmysqli.default_socket =\n[Pdo_mysql]\npdo_mysql.default_socket=\n"},
      {"missing lines added", "[PHP]\n", {}, {3307, sock},
       "[PHP]\nmysqli.default_port = 3307\nmysqli.default_socket = \"" + sock + "\"\npdo_mysql.default_socket = \"" +
           sock + "\"\n"},
      {"the old mysql extension too", "[PHP]\n", {"mysql.so"}, {3307, sock},
       "[PHP]\nmysqli.default_port = 3307\nmysql.default_port = 3307\nmysqli.default_socket = \"" + sock +
           "\"\npdo_mysql.default_socket = \"" + sock + "\"\nmysql.default_socket = \"" + sock + "\"\n"},
  };
  for (const auto& c : cases) {
    (void)::unlink((dir_ + "/ext/mysql.so").c_str());
    for (const auto& m : c.modules) Ext(m);
    testkit::WriteFile(IniPath("8.3"), c.ini);
    auto changed = SetMySQLDefaults("8.3", c.defaults);
    ASSERT_TRUE(changed.ok()) << c.name << ": " << changed.error().message();
    EXPECT_TRUE(*changed) << c.name;
    EXPECT_EQ(testkit::ReadFile(IniPath("8.3")), c.want) << c.name;
    // Again with the same values: nothing to write.
    changed = SetMySQLDefaults("8.3", c.defaults);
    ASSERT_TRUE(changed.ok());
    EXPECT_FALSE(*changed) << c.name;
  }
  // The port changed: written again.
  auto changed = SetMySQLDefaults("8.3", {3310, sock});
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(*changed);
  EXPECT_NE(testkit::ReadFile(IniPath("8.3")).find("mysqli.default_port = 3310\n"), std::string::npos);

  // A version without php.ini keeps none.
  changed = SetMySQLDefaults("8.4", {3307, sock});
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed);
  EXPECT_FALSE(platform::fs::Exists(IniPath("8.4")));
}

TEST_F(EnsureIniTest, WriteFailure) {
  Error err = EnsureIni("9.9");  // no such version folder
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "php: write php.ini: open " + IniPath("9.9") + ": no such file or directory");
}

}  // namespace
}  // namespace varnok::php
