/*
 * Builds a table of libcurl function pointers by looking the names up in the shared library at run
 * time. Curl is the entry point: under a once flag it runs Load, which opens the library, binds
 * the table and initialises libcurl, and it keeps the outcome for later callers.
 */
#include "download/curl_api.h"

#include <mutex>

#include "platform/dynlib.h"

namespace varnok::download {
namespace {

// libcurl's ABI version since 7.16.
constexpr int kLibraryVersion = 4;

// F is deduced from the table member, so the cast trusts the signature in CurlApi; those
// declarations must match libcurl's own.
template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(platform::dynlib::Symbol(lib, name));
  return fn != nullptr;
}

Result<const CurlApi*> Load() {
  const std::string library = platform::dynlib::FileName("curl", kLibraryVersion);
  auto lib = platform::dynlib::Open(library);
  if (!lib.ok()) return lib.error();
  static CurlApi api;
  void* l = *lib;
  // The chain stops at the first missing name and leaves later pointers null, so a partial table
  // must not be returned.
  bool ok = Bind(l, "curl_global_init", api.global_init) && Bind(l, "curl_easy_init", api.easy_init) &&
            Bind(l, "curl_easy_setopt", api.easy_setopt) && Bind(l, "curl_easy_getinfo", api.easy_getinfo) &&
            Bind(l, "curl_easy_pause", api.easy_pause) && Bind(l, "curl_easy_cleanup", api.easy_cleanup) &&
            Bind(l, "curl_easy_strerror", api.easy_strerror) && Bind(l, "curl_multi_init", api.multi_init) &&
            Bind(l, "curl_multi_add_handle", api.multi_add_handle) &&
            Bind(l, "curl_multi_remove_handle", api.multi_remove_handle) &&
            Bind(l, "curl_multi_perform", api.multi_perform) && Bind(l, "curl_multi_poll", api.multi_poll) &&
            Bind(l, "curl_multi_info_read", api.multi_info_read) &&
            Bind(l, "curl_multi_cleanup", api.multi_cleanup) && Bind(l, "curl_slist_append", api.slist_append) &&
            Bind(l, "curl_slist_free_all", api.slist_free_all);
  if (!ok) return Error::New("load " + library + ": a function is missing (libcurl too old)");
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Error::New("libcurl: global initialisation failed");
  return static_cast<const CurlApi*>(&api);
}

}  // namespace

Result<const CurlApi*> Curl() {
  static std::once_flag once;
  static Result<const CurlApi*> loaded = Error::New("libcurl not loaded");
  // Concurrent first callers wait here until Load has finished, so copying loaded afterwards needs
  // no lock.
  std::call_once(once, [] { loaded = Load(); });
  return loaded;
}

}  // namespace varnok::download
