// Fuzzes the dump filter.  Input layout: byte 0 picks the mode and the size
// of each read, byte 1 the buffer size (small, so that lines longer than the
// buffer are common), byte 2 where the writer starts failing; the rest is
// the dump.  Checks, besides the sanitizers:
//  - the stream gives exactly what splitting the input into lines and
//    passing each through FilterLine (or unchanged when longer than the
//    buffer or a row line of a multi-line INSERT) gives, whatever the read
//    sizes;
//  - a writer that fails part way makes FilterDump give that error, and only
//    then;
//  - in MySQL mode a line without a definer clause is never changed.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/io.h"
#include "importer/dump_filter.h"
#include "testkit/io_fakes.h"

namespace {

using varnok::Error;
using varnok::Result;
namespace importer = varnok::importer;

class FailingWriter : public varnok::io::Writer {
 public:
  explicit FailingWriter(size_t limit) : limit_(limit) {}
  Error Write(const char*, size_t n) override {
    if (n > limit_) return Error::Sys("write", "pipe", EPIPE);
    limit_ -= n;
    return Error();
  }

 private:
  size_t limit_;
};

bool EndsStatement(std::string_view line) {
  size_t last = line.find_last_not_of(" \t\r\n");
  return last != std::string_view::npos && line[last] == ';';
}

std::string Expected(std::string_view in, bool mariadb, size_t buffer) {
  std::string want;
  bool in_rows = false;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    size_t len = nl == std::string_view::npos ? in.size() : nl + 1;
    std::string_view line = in.substr(0, len);
    in.remove_prefix(len);
    bool insert = line.substr(0, 7) == "INSERT " || line.substr(0, 8) == "REPLACE ";
    if (in_rows || insert) {
      in_rows = !EndsStatement(line);
      want.append(line);
      continue;
    }
    if (line.size() > buffer) {
      want.append(line);
      continue;
    }
    importer::FilteredLine f = importer::FilterLine(line, mariadb);
    if (f.write) want.append(f.text);
  }
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  bool mariadb = data[0] & 1;
  size_t chunk = 1 + (data[0] >> 1) % 16;
  size_t buffer = 1 + data[1] % 48;
  size_t fail_after = data[2];
  std::string_view dump(reinterpret_cast<const char*>(data) + 3, size - 3);

  importer::FilteredLine whole = importer::FilterLine(dump, mariadb);
  if (!mariadb && dump.find("DEFINER=`") == std::string_view::npos &&
      (!whole.write || whole.text != dump)) {
    abort();
  }
  (void)importer::MapCollation(dump);

  std::string want = Expected(dump, mariadb, buffer);
  varnok::testkit::ChunkReader in(dump, chunk);
  varnok::io::StringWriter out;
  if (importer::FilterDumpWithBuffer(in, out, mariadb, buffer)) abort();
  if (out.text != want) abort();

  varnok::testkit::ChunkReader again(dump, chunk);
  FailingWriter failing(fail_after);
  Error err = importer::FilterDumpWithBuffer(again, failing, mariadb, buffer);
  if (bool(err) != (want.size() > fail_after)) abort();
  if (err && !err.Is(EPIPE)) abort();
  return 0;
}
