#pragma once
// Fetching files over HTTPS and unpacking ZIP archives.
//
// Every request carries the fixed User-Agent and Accept headers, verifies
// the server's certificate, follows at most 10 redirects and only to HTTPS
// addresses, takes proxy settings from the environment and decompresses a
// compressed body transparently.  A transfer that receives nothing for
// Settings::stall_timeout is aborted.  Downloads land in "<dest>.part" and
// replace dest only when complete; extraction refuses any entry that would
// leave the target folder.  No shared state besides Settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "download/settings.h"

namespace varnok::download {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0 Safari/537.36 Varnok/1.0";

// The cause of a body that ended before the length its server announced
// (test with err.Is).
extern const Error kShortBody;

// An open response of status 200.  Read pulls the body; Close (or the
// destructor) ends the transfer.  Used by one thread at a time.
class Response {
 public:
  virtual ~Response() = default;
  // The status line without the protocol, such as "200 OK".
  virtual const std::string& Status() const = 0;
  // The length of the body as it is read here, -1 when unknown (no length
  // announced, or a compressed body whose decoded size is not announced).
  virtual int64_t ContentLength() const = 0;
  // Up to n bytes of the body; 0 at its end.  A body that ends before its
  // announced length fails with "short read: got %d of %d bytes".
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual void Close() = 0;
};

// GET url bound to ctx.  A transport failure gives "Get %q: <reason>"; a
// status other than 200 gives "GET %s: %s" with the status line ("404 Not
// Found").
// user_agent replaces kUserAgent for a site that is told the real platform.
Result<std::unique_ptr<Response>> Get(const Context& ctx, const std::string& url,
                                      const std::string& user_agent = kUserAgent);

// Called with the bytes received so far and the expected total (-1 when
// the server gave no length).
using ProgressFunc = std::function<void(int64_t received, int64_t total)>;

// Downloads url to dest through dest + ".part"; progress (may be empty) is
// called for the first chunk, then at most every 100 ms, and once more at
// the end.
Error File(const Context& ctx, const std::string& url, const std::string& dest, const ProgressFunc& progress);

// The SHA-256 of the file's content in lower-case hexadecimal; errors of
// opening and reading unchanged.
Result<std::string> SHA256File(const std::string& path);

// Unpacks archive into dest; with strip_top the common top folder of all
// entries is left out.
Error Unzip(const std::string& archive, const std::string& dest, bool strip_top);
// Unpacks into dest only the entries whose names (backslashes read as
// slashes) begin with prefix, the prefix removed.  An entry that would land
// outside dest fails with "illegal path in archive: %s" and its name as
// stored; other failures are Unzip's.  What was written before stays.
Error UnzipPrefix(const std::string& archive, const std::string& dest, const std::string& prefix);

}  // namespace varnok::download
