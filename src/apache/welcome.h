#pragma once
// The welcome page of the localhost site (www/index.php in the home).

#include <string>

#include "base/error.h"

namespace varnok::apache {

// The page's PHP text: phpinfo() when the query has a phpinfo parameter,
// else a small page naming the web server and the PHP version.
extern const std::string kWelcomePage;

// Writes the welcome page into the home's www folder when nothing is there
// yet; an existing index.php, whatever it holds, is left alone.
Error ensureWelcome();
// The same for a given www folder.
Error ensureWelcomeIn(const std::string& www_dir);

}  // namespace varnok::apache
