// The blank kind: a welcome page and a README from built-in templates.

#include "platform/self.h"
#include "projects/internal.h"

namespace varnok::projects {
namespace {

// The page prints the domain and its own path through htmlspecialchars, so
// neither can inject markup.
constexpr const char* kIndexTemplate = R"TPL(<?php
if (isset($_GET['phpinfo'])) {
    phpinfo();
    exit;
}
$domain = '{{DOMAIN}}';
$h = fn(string $s): string => htmlspecialchars($s, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8');
?>
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><?= $h($domain) ?></title>
<style>
  :root { color-scheme: light dark; --bg: #f4f5f7; --card: #ffffff; --text: #1f2328; --muted: #59636e; --accent: #3b6fd8; }
  @media (prefers-color-scheme: dark) {
    :root { --bg: #14161a; --card: #1f2329; --text: #e6e8eb; --muted: #9aa3ad; --accent: #7aa2f7; }
  }
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: var(--bg); color: var(--text); font-family: system-ui, -apple-system, "Segoe UI", sans-serif; }
  .card { max-width: 520px; margin: 24px; padding: 40px 36px; background: var(--card); border-radius: 16px;
          box-shadow: 0 10px 30px rgba(0, 0, 0, 0.12); text-align: center; }
  h1 { margin: 0 0 12px; font-size: 1.6rem; }
  p { color: var(--muted); line-height: 1.5; }
  code { font-size: 0.9em; word-break: break-all; }
  a { color: var(--accent); }
</style>
</head>
<body>
<main class="card">
  <h1>Hello from <?= $h($domain) ?></h1>
  <p>Running PHP <?= $h(PHP_VERSION) ?> on Varnok.</p>
  <p>Edit this file to get started: <code><?= $h(__FILE__) ?></code></p>
  <p><a href="?phpinfo=1">View phpinfo()</a></p>
</main>
</body>
</html>
)TPL";

constexpr const char* kReadmeTemplate = R"TPL(# {{NAME}}

A blank PHP project served by Varnok at {{URL}}.

- `index.php` is the entry point.
- Pin a PHP version for the command line by writing a version such as 8.3 into a `.varnok-php` file here; isolate the site's PHP version {{ISOLATE}}.
)TPL";

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

Error createBlank(const Options& o) {
  // A name is lowercase letters, digits and dashes and the TLD comes from
  // the configuration: the domain needs no escaping inside the PHP string,
  // but a quote or backslash must not end it early all the same.
  std::string domain = phpSingleQuote(siteDomain(o));
  std::string index = ReplaceAll(kIndexTemplate, "{{DOMAIN}}", domain);
  std::string readme = ReplaceAll(ReplaceAll(kReadmeTemplate, "{{NAME}}", o.Name), "{{URL}}", appURL(o));
  // Only Windows has the desktop app.
  readme = ReplaceAll(readme, "{{ISOLATE}}",
                      platform::self::IsWindows() ? "from the Varnok app or with `varnok isolate`" : "with `varnok isolate`");
  if (Error err = writeProjectFile(o, "index.php", index)) return Error::Wrap("projects: blank", err);
  if (Error err = writeProjectFile(o, "README.md", readme)) return Error::Wrap("projects: blank", err);
  return Error();
}

}  // namespace varnok::projects
