#pragma once
// The download package's own building blocks, shared by its files and the
// tests.

#include <string>
#include <vector>

namespace varnok::download {

// The common top folder of the entry names with its trailing slash, or "".
// is_dir tells for each entry whether its mode says folder.
std::string commonTopDir(const std::vector<std::string>& names, const std::vector<bool>& is_dir);
// "<code> <reason>": the server's reason phrase, or the standard one when
// the status line has none (HTTP/2 sends none).
std::string statusText(int code, const std::string& raw_status_line);

}  // namespace varnok::download
