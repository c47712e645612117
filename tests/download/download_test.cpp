/*
 * Runs the download functions against in-process test servers and checks results, error texts and
 * the files left on disk. The fixture points the shared settings at a test certificate authority,
 * so HTTPS requests to its own server verify, and puts the old settings back after each test. A
 * test registers replies by path, then calls Get, GetBody or File, and looks at the body, the
 * target and the ".part" file beside it. Replies can be cut, stalled, compressed or sent in pieces
 * to provoke failures. Status text and file hashing are tested without a server.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "download/download.h"
#include "download/internal.h"
#include "platform/fs.h"
#include "testkit/https_server.h"
#include "testkit/testkit.h"

namespace varnok::download {
namespace {

using testkit::Reply;
using testkit::TestServer;

// One certificate authority for the whole binary.
const testkit::TestCerts& Certs() {
  // The folder is declared before the certificates built in it, so it is created first and
  // destroyed last. Both are static, which keeps the certificate files in place for the tests that
  // follow.
  static testkit::TempDir dir;
  static testkit::TestCerts certs = testkit::MakeTestCerts(dir.path());
  return certs;
}

// Gives repeatable letters in which lost or misplaced blocks show up. The step of 7 runs through
// the alphabet, and i / 251 shifts the pattern by one letter every 251 bytes: index 250 gives 'i',
// and index 251 gives 'q' where the plain step would give 'p'.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// The settings are shared beyond the fixture, so a test may change them freely: TearDown restores
// the copy taken in SetUp.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CurrentSettings();
    Settings s = saved_;
    s.ca_file = Certs().ca_file;
    SetSettings(s);
  }
  void TearDown() override { SetSettings(saved_); }

  // Starts from the current settings, not from saved_, because the saved copy lacks the test
  // authority and HTTPS to server_ would then fail.
  void SetStall(std::chrono::milliseconds d) {
    Settings s = CurrentSettings();
    s.stall_timeout = d;
    SetSettings(s);
  }

  // Reads a whole body through Get, without the file handling of File. The length is stored as
  // soon as the headers are in, so it is set even if a later Read fails; if Get itself fails it
  // stays untouched. Text read before an error is dropped.
  Result<std::string> GetBody(const std::string& url, int64_t* length = nullptr) {
    auto resp = Get(Context::Background(), url);
    if (!resp.ok()) return resp.error();
    if (length) *length = (*resp)->ContentLength();
    std::string body;
    char buf[7000];
    for (;;) {
      auto n = (*resp)->Read(buf, sizeof buf);
      if (!n.ok()) return n.error();
      // Zero bytes mark the regular end of the body; a broken transfer must arrive as an error
      // instead.
      if (*n == 0) break;
      body.append(buf, *n);
    }
    return body;
  }

  // Arguments of one progress call. The total is -1 when the size of the body is not known in
  // advance.
  struct Report {
    int64_t received, total;
  };

  // With certificates the server speaks HTTPS; one built without them serves plain HTTP. The test
  // framework makes a new fixture per test, so routes and hit counts start empty.
  TestServer server_{&Certs()};
  testkit::TempDir tmp_;
  Settings saved_;
};

TEST_F(DownloadTest, GetSendsFixedHeadersAndReadsBody) {
  server_.Serve("/a.txt", Reply::Text("hello"));
  int64_t length = 0;
  auto body = GetBody(server_.Base() + "/a.txt", &length);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, "hello");
  EXPECT_EQ(length, 5);
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].headers["user-agent"], kUserAgent);
  EXPECT_EQ(reqs[0].headers["accept"], "*/*");
}

// The unregistered path and the bare reply both end in the standard phrase, while the teapot's own
// phrase is kept as sent.
TEST_F(DownloadTest, StatusOtherThan200FailsWithStatusLine) {
  server_.Serve("/teapot", Reply::Text("x", 418, "Short And Stout"));
  // A status line without a phrase, as HTTP/2 always sends.
  server_.Serve("/bare", Reply::Text("x", 404, ""));
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/missing", "GET " + server_.Base() + "/missing: 404 Not Found"},
      {"/bare", "GET " + server_.Base() + "/bare: 404 Not Found"},
      {"/teapot", "GET " + server_.Base() + "/teapot: 418 Short And Stout"},
  };
  for (const auto& c : cases) {
    auto resp = Get(Context::Background(), server_.Base() + c.path);
    ASSERT_FALSE(resp.ok()) << c.path;
    EXPECT_EQ(resp.error().message(), c.want);
  }
}

TEST(StatusText, FallsBackToStandardPhrase) {
  EXPECT_EQ(statusText(404, "HTTP/2 404"), "404 Not Found");
  EXPECT_EQ(statusText(404, "HTTP/2 404 "), "404 Not Found");
  EXPECT_EQ(statusText(503, "HTTP/1.1 503 Busy Right Now"), "503 Busy Right Now");
  // No standard phrase exists for 599, so the number stands alone, without a trailing space.
  EXPECT_EQ(statusText(599, "HTTP/2 599"), "599");
}

TEST_F(DownloadTest, RedirectsAreFollowedUpToTen) {
  server_.Serve("/file", Reply::Text("payload"));
  server_.Serve("/moved", Reply::Redirect(server_.Base() + "/file"));
  // The parent folders do not exist yet, so File has to create them.
  std::string dest = tmp_ / "sub/dir/out.bin";
  // An Error is true when something failed, so ASSERT_FALSE here means success.
  ASSERT_FALSE(File(Context::Background(), server_.Base() + "/moved", dest, nullptr));
  EXPECT_EQ(testkit::ReadFile(dest), "payload");

  // Hop i points to hop i + 1 by a relative address. From hop1 to hop11 that makes 10 redirects,
  // the last number allowed; from hop0 it makes 11.
  for (int i = 0; i < 11; ++i) {
    server_.Serve("/hop" + std::to_string(i), Reply::Redirect("/hop" + std::to_string(i + 1)));
  }
  server_.Serve("/hop11", Reply::Text("too far"));
  server_.Serve("/hop1", Reply::Redirect("/hop2"));
  auto ten = GetBody(server_.Base() + "/hop1");  // 10 redirects: allowed
  ASSERT_TRUE(ten.ok()) << ten.error().message();
  EXPECT_EQ(*ten, "too far");
  auto eleven = GetBody(server_.Base() + "/hop0");
  ASSERT_FALSE(eleven.ok());
  // The error names the address first asked for, not the hop where following stopped.
  EXPECT_NE(eleven.error().message().find("Get \"" + server_.Base() + "/hop0\": "), std::string::npos)
      << eleven.error().message();
}

TEST_F(DownloadTest, RedirectToPlainHTTPIsRefused) {
  TestServer plain;
  plain.Serve("/php.zip", Reply::Text("unchecked code"));
  server_.Serve("/php.zip", Reply::Redirect(plain.Base() + "/php.zip"));
  std::string dest = tmp_ / "php.zip";
  Error err = File(Context::Background(), server_.Base() + "/php.zip", dest, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("refused: only HTTPS addresses are followed"), std::string::npos) << err.message();
  // No hit shows that the redirect was refused before a request went out, not after the answer
  // came.
  EXPECT_EQ(plain.Hits("/php.zip"), 0);
  EXPECT_FALSE(platform::fs::Exists(dest));
  EXPECT_FALSE(platform::fs::Exists(dest + ".part"));
}

TEST_F(DownloadTest, UntrustedCertificateFails) {
  Settings s = CurrentSettings();
  s.ca_file = "";  // the system's store does not know the test authority
  SetSettings(s);
  server_.Serve("/a", Reply::Text("x"));
  auto resp = Get(Context::Background(), server_.Base() + "/a");
  ASSERT_FALSE(resp.ok());
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(resp.error().message().rfind("Get \"" + server_.Base() + "/a\": ", 0), 0u) << resp.error().message();
  EXPECT_EQ(server_.Hits("/a"), 0);
}

TEST_F(DownloadTest, ShortBodyFailsAndKeepsOldTarget) {
  // The shifts give 20 * 1048576 = 20971520 and 10485760 bytes, the two numbers expected in the
  // message.
  const size_t full = 20u << 20, half = 10u << 20;
  Reply r = Reply::Text(Bytes(full));
  r.cut_after = static_cast<long long>(half);
  server_.Serve("/big.zip", r);
  std::string dest = tmp_ / "big.zip";
  testkit::WriteFile(dest, "old");
  std::string url = server_.Base() + "/big.zip";
  Error err = File(Context::Background(), url, dest, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "download " + url + ": short read: got 10485760 of 20971520 bytes");
  EXPECT_FALSE(platform::fs::Exists(dest + ".part"));
  EXPECT_EQ(testkit::ReadFile(dest), "old");
}

// Chunked framing announces no length to compare with, so the missing closing chunk is the sign
// that the body was cut.
TEST_F(DownloadTest, ShortChunkedBodyIsAnError) {
  Reply r = Reply::Text(Bytes(100000));
  r.framing = Reply::Framing::kChunked;
  r.cut_after = 50000;  // no closing chunk
  server_.Serve("/cut", r);
  std::string dest = tmp_ / "cut";
  Error err = File(Context::Background(), server_.Base() + "/cut", dest, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("download " + server_.Base() + "/cut: ", 0), 0u) << err.message();
  EXPECT_FALSE(platform::fs::Exists(dest));
  EXPECT_FALSE(platform::fs::Exists(dest + ".part"));
}

TEST_F(DownloadTest, BodiesWithoutAnnouncedLength) {
  const std::string data = Bytes(300000);
  struct Case {
    const char* name;
    Reply::Framing framing;
    bool gzip;
  } cases[] = {
      {"close", Reply::Framing::kClose, false},
      {"chunked", Reply::Framing::kChunked, false},
      // The announced length is the compressed size: not the body's.
      {"gzip-length", Reply::Framing::kLength, true},
      {"gzip-chunked", Reply::Framing::kChunked, true},
  };
  for (const auto& c : cases) {
    Reply r = Reply::Text(data);
    r.framing = c.framing;
    r.gzip = c.gzip;
    server_.Serve(std::string("/") + c.name, r);
    std::string dest = tmp_ / c.name;
    std::vector<Report> reports;
    Error err = File(Context::Background(), server_.Base() + "/" + c.name, dest,
                     [&](int64_t got, int64_t total) { reports.push_back({got, total}); });
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    EXPECT_EQ(testkit::ReadFile(dest), data) << c.name;
    ASSERT_FALSE(reports.empty()) << c.name;
    // For the gzip-length case this keeps the compressed size from being shown as the total.
    for (const auto& rep : reports) EXPECT_EQ(rep.total, -1) << c.name;
    // The count is of unpacked bytes, so it reaches 300000 for the gzip cases too.
    EXPECT_EQ(reports.back().received, static_cast<int64_t>(data.size())) << c.name;
  }
}

TEST_F(DownloadTest, ProgressIsThrottledAndTargetReplacedOnlyWhenComplete) {
  const std::string data = Bytes(600000);
  Reply r = Reply::Text(data);
  // 600000 bytes in pieces of 100000 make six pieces. The pauses stretch the transfer so that
  // several reports are due, while the upper bound below catches reporting without a throttle.
  r.piece = 100000;
  r.piece_delay_ms = 150;
  server_.Serve("/slow", r);
  std::string dest = tmp_ / "slow.bin";
  testkit::WriteFile(dest, "old");
  std::vector<Report> reports;
  // Content of the target at the moment of each report. The last entry is not compared, so the
  // final report may come before or after the replacement.
  std::vector<std::string> seen_dest;
  Error err = File(Context::Background(), server_.Base() + "/slow", dest, [&](int64_t got, int64_t total) {
    reports.push_back({got, total});
    seen_dest.push_back(testkit::ReadFile(dest));
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(testkit::ReadFile(dest), data);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_LT(reports.size(), 10u);
  EXPECT_GT(reports.front().received, 0);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, 600000);
    if (i > 0) {
      EXPECT_GE(reports[i].received, reports[i - 1].received);
    }
  }
  EXPECT_EQ(reports.back().received, 600000);
  // The old file stays until the new one is complete.
  for (size_t i = 0; i + 1 < seen_dest.size(); ++i) EXPECT_EQ(seen_dest[i], "old");
  EXPECT_FALSE(platform::fs::Exists(dest + ".part"));
}

TEST_F(DownloadTest, StalledTransferIsAborted) {
  SetStall(std::chrono::milliseconds(300));
  // Sends 1000 of 5000 bytes and then goes silent with the connection open, so that the timeout,
  // not a short read, must end it.
  Reply body_stall = Reply::Text(Bytes(5000));
  body_stall.cut_after = 1000;
  body_stall.stall = true;
  server_.Serve("/stall-body", body_stall);
  // No header arrives for 1500 ms, five times the limit: waiting for the first byte has to count
  // as a stall as well.
  server_.Serve("/stall-head", testkit::Handler([](const testkit::Request&) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                  return Reply::Text("late");
                }));
  for (const char* path : {"/stall-body", "/stall-head"}) {
    std::string dest = tmp_ / "stalled";
    auto start = std::chrono::steady_clock::now();
    Error err = File(Context::Background(), server_.Base() + path, dest, nullptr);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(err) << path;
    EXPECT_NE(err.message().find("no data received for 300ms"), std::string::npos) << err.message();
    // The generous limit leaves room for slow machines but still fails if the transfer hangs.
    EXPECT_LT(took, std::chrono::seconds(5)) << path;
    EXPECT_FALSE(platform::fs::Exists(dest + ".part")) << path;
  }
}

TEST_F(DownloadTest, ContextEndsTheTransfer) {
  Reply r = Reply::Text(Bytes(5000));
  r.cut_after = 10;
  r.stall = true;
  server_.Serve("/hang", r);
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  Error err = File(ctx, server_.Base() + "/hang", tmp_ / "hang", nullptr);
  ASSERT_TRUE(err);
  // The cause must stay recognisable through the text that File wraps around it, so callers can
  // tell a deadline from a network error.
  EXPECT_TRUE(err.Is(Context::DeadlineExceeded())) << err.message();

  // This context has ended before Get starts, so the call must fail with the cancellation rather
  // than wait on the stalled reply.
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  auto resp = Get(cancelled, server_.Base() + "/hang");
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().Is(Context::Canceled())) << resp.error().message();
}

TEST(SHA256File, HashesContentAndReportsOpenErrorsUnwrapped) {
  testkit::TempDir tmp;
  testkit::WriteFile(tmp / "abc", "abc");
  auto sum = SHA256File(tmp / "abc");
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  testkit::WriteFile(tmp / "empty", "");
  // An empty file is valid input and yields the SHA-256 of no bytes, not an error.
  EXPECT_EQ(*SHA256File(tmp / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto missing = SHA256File(tmp / "nope");
  ASSERT_FALSE(missing.ok());
  // The text starts at "open", with no prefix from the hashing function, and the error code can
  // still be queried.
  EXPECT_EQ(missing.error().message(), "open " + (tmp / "nope") + ": no such file or directory");
  EXPECT_TRUE(missing.error().Is(ENOENT));
}

}  // namespace
}  // namespace varnok::download
