// GET over libcurl's multi interface, so that the body can be pulled in
// pieces (the transfer is paused while the caller has not taken what came)
// and so that cancellation and the stall limit are checked between waits.


#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "download/curl_api.h"
#include "download/download.h"
#include "download/internal.h"

namespace varnok::download {
namespace {

// What the transfer may hold before it is paused for the reader.
constexpr size_t kBufferCap = 1 << 20;
// The longest single wait for the network, so that cancellation is seen.
constexpr long kPollMs = 100;

// Fallback for statusText when the server sent no phrase. An unlisted code gives no text, and
// statusText then returns the bare number, such as "299".
const char* ReasonPhrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

// Matches a header line by name, ignoring case, and writes value only on a match. The size test
// keeps the index in range. For "Location: /a" the colon must stand at index 8, so "Location-X:
// /a" does not match.
bool HeaderIs(std::string_view line, std::string_view name, std::string* value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  if (!text::EqualFoldASCII(line.substr(0, name.size()), name)) return false;
  *value = std::string(text::TrimSpace(line.substr(name.size() + 1)));
  return true;
}

// One GET, driven on the caller's thread. Start runs the transfer until the final response's
// headers are known; Read then hands out buffer_ and calls Step when it is empty. OnHeader and
// OnBody run inside the libcurl calls made here, so the state they share with the methods needs no
// lock.
class CurlResponse : public Response {
 public:
  CurlResponse(const Context& ctx, std::string url, std::string user_agent, const Settings& settings)
      : ctx_(ctx), url_(std::move(url)), user_agent_(std::move(user_agent)), stall_(settings.stall_timeout) {}
  ~CurlResponse() override { Close(); }

  // On failure the handles created so far stay in place for Close to release.
  Error Start(const Settings& settings) {
    auto api = Curl();
    if (!api.ok()) return Error::Wrap("Get " + text::Quote(url_), api.error());
    curl_ = *api;
    easy_ = curl_->easy_init();
    multi_ = curl_->multi_init();
    if (!easy_ || !multi_) return TransportError("cannot start a transfer");
    errbuf_[0] = '\0';
    curl_->easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_->easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_->easy_setopt(easy_, CURLOPT_USERAGENT, user_agent_.c_str());
    headers_ = curl_->slist_append(nullptr, "Accept: */*");
    curl_->easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_->easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_->easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
    curl_->easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // A download that is later run must not be diverted to plain HTTP.
    curl_->easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_->easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    curl_->easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_->easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) {
      curl_->easy_setopt(easy_, CURLOPT_CAINFO, settings.ca_file.c_str());
      // Without this, libcurl's built-in certificate folder could still be trusted beside ca_file.
      curl_->easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    }
    // Keeps a proxy's reply to CONNECT away from OnHeader, which would record its status line as
    // the server's.
    curl_->easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // NOSIGNAL stays off: libcurl then keeps SIGPIPE away from a write to a
    // connection the server closed (its resolver is threaded, so no alarm
    // signals are used either).
    curl_->easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_->easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::OnHeader);
    // libcurl keeps this raw pointer, so the object must stay at one address until Close; Get
    // therefore creates it on the heap.
    curl_->easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_->easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::OnBody);
    curl_->easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (curl_->multi_add_handle(multi_, easy_) != CURLM_OK) return TransportError("cannot start a transfer");
    added_ = true;
    last_activity_ = Clock::now();

    while (!headers_done_ && !done_) {
      if (Error err = Step()) return err;
    }
    // Covers a transfer that died before its headers were complete. A failure after them is left
    // to Read, which reports it through Finish once the buffered bytes are taken.
    if (!headers_done_ && result_ != CURLE_OK) return TransportError("");

    // libcurl writes through this pointer as a long, so a narrower type would be overrun.
    long code = 0;
    curl_->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = statusText(static_cast<int>(code), status_raw_);
    if (code != 200) return Error::Format("GET {}: {}", url_, status_);
    curl_off_t len = -1;
    curl_->easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    // The announced length of an encoded body is its compressed size, which
    // says nothing about how much the decoded body holds.
    length_ = encoded_ ? -1 : static_cast<int64_t>(len);
    return Error();
  }

  const std::string& Status() const override { return status_; }
  int64_t ContentLength() const override { return length_; }

  // Buffered bytes go out first, without a look at the context or the stall limit. n must be above
  // 0, because a result of 0 means the end of the body. After Close it fails even if bytes were
  // still buffered.
  Result<size_t> Read(char* buf, size_t n) override {
    if (!easy_) return Error::New("read on closed response body");
    for (;;) {
      if (off_ < buffer_.size()) {
        size_t k = std::min(n, buffer_.size() - off_);
        std::copy_n(buffer_.data() + off_, k, buf);
        off_ += k;
        if (off_ == buffer_.size()) {
          buffer_.clear();
          off_ = 0;
        }
        if (paused_ && buffer_.size() - off_ < kBufferCap) {
          // Cleared before easy_pause because that call may run OnBody at once, which can append
          // to buffer_ or set paused_ again. For the same reason off_ is brought up to date first.
          paused_ = false;
          // No data arrives during a pause, so the time the reader took would otherwise count as a
          // stall.
          last_activity_ = Clock::now();
          curl_->easy_pause(easy_, CURLPAUSE_CONT);
        }
        return k;
      }
      // Tested after the buffer, since the transfer can be finished while its last bytes still
      // wait to be read.
      if (done_) return Finish();
      if (Error err = Step()) return err;
    }
  }

  // May be called repeatedly and after a failed Start, as each handle is tested and then cleared.
  // The easy handle leaves the multi handle before either is destroyed, and the header list goes
  // last because libcurl uses it without copying it.
  void Close() override {
    if (multi_ && easy_ && added_) curl_->multi_remove_handle(multi_, easy_);
    added_ = false;
    if (easy_) curl_->easy_cleanup(easy_);
    easy_ = nullptr;
    if (multi_) curl_->multi_cleanup(multi_);
    multi_ = nullptr;
    if (headers_) curl_->slist_free_all(headers_);
    headers_ = nullptr;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // One round of network work: checks the context and the stall limit,
  // waits at most kPollMs for the network and lets curl run.
  Error Step() {
    // Comes before the stall check, so a cancelled transfer is reported as cancelled even when it
    // has stalled too.
    if (Error err = ctx_.Err()) return Error::Wrap("Get " + text::Quote(url_), err);
    auto now = Clock::now();
    if (now - last_activity_ >= stall_) {
      return Error::Format("Get {}: no data received for {}", text::Quote(url_),
                           text::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(stall_)));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_ - (now - last_activity_)).count();
    if (auto dl = ctx_.Deadline()) {
      left = std::min<long long>(left, std::chrono::duration_cast<std::chrono::milliseconds>(*dl - now).count());
    }
    // The wait is the nearest of stall limit, deadline and kPollMs. With 50 ms left to the stall
    // limit and 20 ms to the deadline it is 20; with 30000 ms left and no deadline it is 100. The
    // lower bound of 1 covers a remainder that rounds down to 0 or a deadline already past.
    int wait = static_cast<int>(std::clamp<long long>(left, 1, kPollMs));
    int running = 0;
    // OnHeader and OnBody run inside this call, so headers_done_, buffer_ and last_activity_ may
    // have changed when it returns.
    if (curl_->multi_perform(multi_, &running) != CURLM_OK) return TransportError("transfer failed");
    CollectDone();
    if (done_ || headers_done_ || off_ < buffer_.size()) return Error();
    curl_->multi_poll(multi_, nullptr, 0, wait, nullptr);
    curl_->multi_perform(multi_, &running);
    CollectDone();
    return Error();
  }

  // Records how the transfer ended. The result is copied out because libcurl owns the message. It
  // must follow multi_perform, which is what queues the message.
  void CollectDone() {
    int left = 0;
    while (CURLMsg* msg = curl_->multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
  }

  // The end of the body: a clean end, a short one, or a transport error.
  Result<size_t> Finish() {
    // The byte count is compared as well, in case libcurl reports success for a short body. With
    // length_ 1000 and delivered_ 400 the text is "short read: got 400 of 1000 bytes". When
    // length_ is -1 there is no total to name, so a partial transfer ends in TransportError
    // instead.
    bool cut = result_ == CURLE_PARTIAL_FILE || (result_ == CURLE_OK && length_ >= 0 && delivered_ < length_);
    if (cut && length_ >= 0)
      return Error::WithCause(fmt::format("short read: got {} of {} bytes", delivered_, length_), kShortBody);
    if (result_ != CURLE_OK) return TransportError("");
    return size_t{0};
  }

  // Prefers libcurl's detailed message, then the caller's fallback, then the general text for
  // result_.
  Error TransportError(const std::string& fallback) const {
    std::string reason = errbuf_[0] ? std::string(errbuf_) : fallback;
    if (reason.empty()) reason = curl_->easy_strerror(result_);
    // A redirect barred by the protocol list ends with this code, and location_ still holds its
    // target because no further status line came to clear it.
    if (result_ == CURLE_UNSUPPORTED_PROTOCOL && !location_.empty()) {
      reason = "redirect to " + text::Quote(location_) + " refused: only HTTPS addresses are followed";
    }
    return Error::Format("Get {}: {}", text::Quote(url_), reason);
  }

  // Called once per header line, for each response in a redirect chain. A return value other than
  // n would make libcurl abort the transfer.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    size_t n = size * count;
    self->last_activity_ = Clock::now();
    if (self->headers_done_) return n;  // trailers
    std::string_view line(data, n);
    std::string value;
    // A status line starts a new response, so what an earlier hop said about encoding and target
    // must not carry over.
    if (text::StartsWith(line, "HTTP/")) {
      self->status_raw_ = std::string(text::TrimSpace(line));
      self->encoded_ = false;
      self->location_.clear();
    } else if (HeaderIs(line, "Content-Encoding", &value)) {
      if (!value.empty() && !text::EqualFoldASCII(value, "identity")) self->encoded_ = true;
    } else if (HeaderIs(line, "Location", &value)) {
      self->location_ = value;
    } else if (text::TrimSpace(line).empty()) {
      long code = 0;
      self->curl_->easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      // The blank line ends one header block, not necessarily the last. A 100 is below 200 and a
      // 302 with a Location is a redirect, so both keep Start waiting; a 200, or a 304 without
      // Location, ends the wait.
      bool redirect = code / 100 == 3 && !self->location_.empty();
      if (code >= 200 && !redirect) self->headers_done_ = true;
    }
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    size_t n = size * count;
    // The test looks at the bytes already waiting, so buffer_ may pass the cap by part of a block:
    // 1048575 waiting plus 16384 new makes 1064959. On a pause nothing is taken, and libcurl
    // delivers the same block again after the transfer resumes.
    if (self->buffer_.size() - self->off_ >= kBufferCap) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->headers_done_ = true;
    self->buffer_.append(data, n);
    // Counts bytes as they arrive, not as Read hands them out. Finish runs with an empty buffer,
    // when the two agree.
    self->delivered_ += static_cast<int64_t>(n);
    self->last_activity_ = Clock::now();
    return n;
  }

  Context ctx_;
  std::string url_;
  std::string user_agent_;
  std::chrono::milliseconds stall_;
  const CurlApi* curl_ = nullptr;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  char errbuf_[CURL_ERROR_SIZE];

  // Set by OnHeader or by the first body block; later header lines no longer change the status.
  bool headers_done_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string status_raw_;
  std::string status_;
  std::string location_;
  bool encoded_ = false;
  int64_t length_ = -1;

  std::string buffer_;
  // Start of the unread part of buffer_. Both are reset once everything is read, which avoids
  // moving bytes on each Read.
  size_t off_ = 0;
  bool paused_ = false;
  int64_t delivered_ = 0;
  Clock::time_point last_activity_;
};

}  // namespace

const Error kShortBody = Error::New("body shorter than announced");

// Cuts two fields off the line and keeps the rest. "HTTP/1.1 404 Not Found" leaves "Not Found";
// "HTTP/2 404" runs out of spaces and leaves nothing, so the standard phrase is used. The number
// comes from code, not from the line.
std::string statusText(int code, const std::string& raw_status_line) {
  std::string_view rest = text::TrimSpace(raw_status_line);
  // Skip the protocol and the code.
  for (int field = 0; field < 2; ++field) {
    size_t sp = rest.find(' ');
    rest = sp == std::string_view::npos ? std::string_view() : text::TrimSpace(rest.substr(sp + 1));
  }
  std::string reason = rest.empty() ? ReasonPhrase(code) : std::string(rest);
  std::string out = std::to_string(code);
  if (!reason.empty()) out += " " + reason;
  return out;
}

Result<std::unique_ptr<Response>> Get(const Context& ctx, const std::string& url, const std::string& user_agent) {
  // One snapshot serves both the constructor and Start, so a concurrent SetSettings cannot mix old
  // and new values within a request.
  Settings settings = CurrentSettings();
  auto resp = std::make_unique<CurlResponse>(ctx, url, user_agent, settings);
  if (Error err = resp->Start(settings)) {
    resp->Close();
    return err;
  }
  return std::unique_ptr<Response>(std::move(resp));
}

}  // namespace varnok::download
