/*
 * Streams a response body to disk and computes file digests. File pulls chunks from the Response
 * that Get opened and writes them to a side file. Once that file exists, a failure in the copy
 * loop is kept in err, so that one place closes both ends and removes the partial file. SHA256File
 * is independent of the download and shares just the chunk size.
 */
#include <openssl/evp.h>

#include <chrono>
#include <vector>

#include "base/lexpath.h"
#include "download/download.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace varnok::download {
namespace {

constexpr size_t kChunk = 262144;
constexpr auto kReportEvery = std::chrono::milliseconds(100);

}  // namespace

Error File(const Context& ctx, const std::string& url, const std::string& dest, const ProgressFunc& progress) {
  namespace fs = platform::fs;
  if (Error err = fs::MkdirAll(lexpath::Dir(dest), 0755)) return Error::Wrap("download", err);
  auto resp = Get(ctx, url);
  if (!resp.ok()) return Error::Wrap("download", resp.error());
  std::unique_ptr<Response> body = std::move(resp).value();

  const std::string part = dest + ".part";
  auto file = platform::fileio::File::Create(part, 0666);
  if (!file.ok()) return Error::Wrap("download", file.error());

  // An unknown length is -1, which also switches off the length check after the loop.
  const int64_t total = body->ContentLength();
  int64_t count = 0;
  Error err;
  std::vector<char> buf(kChunk);
  auto last_report = std::chrono::steady_clock::now();
  bool reported = false;
  for (;;) {
    auto got = body->Read(buf.data(), buf.size());
    if (!got.ok()) {
      err = got.error();
      break;
    }
    if (*got == 0) break;
    if ((err = file->Write(std::string_view(buf.data(), *got)))) break;
    count += static_cast<int64_t>(*got);
    auto now = std::chrono::steady_clock::now();
    // With chunks at 0, 60 and 120 ms, the first and third are reported: 60 is within the
    // interval, 120 is past it.
    if (progress && (!reported || now - last_report > kReportEvery)) {
      progress(count, total);
      reported = true;
      last_report = now;
    }
  }
  body->Close();
  Error close_err = file->Close();
  // The first failure wins; a close error counts too, since written data may be lost there.
  if (!err) err = close_err;
  if (!err && total > 0 && count != total) err = Error::Format("short read: got {} of {} bytes", count, total);
  if (err) {
    (void)fs::Remove(part);
    return Error::Wrap("download " + url, err);
  }
  if (progress) progress(count, total);
  // A first download has no old file to remove, so ENOENT is no failure.
  if (Error rm = fs::Remove(dest); rm && !rm.Is(ENOENT)) return Error::Wrap("download", rm);
  if (Error mv = fs::Rename(part, dest)) return Error::Wrap("download", mv);
  return Error();
}

Result<std::string> SHA256File(const std::string& path) {
  auto file = platform::fileio::File::Open(path);
  if (!file.ok()) return file.error();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Error::New("sha256: cannot start digest");
  std::vector<char> buf(kChunk);
  for (;;) {
    auto got = file->Read(buf.data(), buf.size());
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), *got);
  }
  (void)file->Close();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xAB becomes "ab", and the 32-byte digest 64
  // characters.
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace varnok::download
