#include <zip.h>

#include <memory>
#include <vector>

#include "base/lexpath.h"
#include "base/text.h"
#include "download/download.h"
#include "download/internal.h"
#include "platform/beneath.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace varnok::download {
namespace {

// Creator systems as recorded in an entry's "version made by".
constexpr zip_uint8_t kCreatorFAT = 0;
constexpr zip_uint8_t kCreatorUnix = 3;
constexpr zip_uint8_t kCreatorNTFS = 10;
constexpr zip_uint8_t kCreatorNTFSAlt = 11;
constexpr zip_uint8_t kCreatorVFAT = 14;
constexpr zip_uint8_t kCreatorMacOSX = 19;
// The file-type bits of a Unix mode as archives record it, whatever system
// reads them.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixTypeDir = 0040000;

struct EntryMode {
  uint32_t perm = 0;  // permission bits; 0 when the archive records none
  bool dir = false;
};

// The entry's mode from its external attributes: Unix bits for archives
// made on Unix, the DOS read-only and folder flags for archives made on
// Windows; nothing for other creators.
EntryMode ModeOf(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  EntryMode m;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) return m;
  if (opsys == kCreatorUnix || opsys == kCreatorMacOSX) {
    uint32_t unix_mode = attr >> 16;
    m.perm = unix_mode & 0777;
    m.dir = (unix_mode & kUnixTypeMask) == kUnixTypeDir;
  } else if (opsys == kCreatorFAT || opsys == kCreatorNTFS || opsys == kCreatorNTFSAlt || opsys == kCreatorVFAT) {
    m.dir = (attr & 0x10) != 0;
    m.perm = m.dir ? 0777 : 0666;
    if (attr & 0x01) m.perm &= ~0222u;
  }
  return m;
}

// libzip capitalises its messages ("Not a zip archive"); ours are lower
// case, but an acronym ("CRC error") stays as it is.
std::string LowerFirst(std::string s) {
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'a' && s[1] <= 'z') {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error ZipError(zip_error_t* ze) { return Error::New(LowerFirst(zip_error_strerror(ze))); }

std::string Slashed(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// The target folder may already hold links (a re-extraction, or a folder
// another account can write): entries are written through open folders and
// never through a link inside it.
Error extractFile(zip_t* za, zip_uint64_t index, const EntryMode& mode, const std::string& base,
                  const std::string& rel) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return ZipError(zip_get_error(za));
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zf, &zip_fclose);
  uint32_t perm = mode.perm != 0 ? (mode.perm | 0200) : 0644;
  auto out = platform::fileio::File::CreateBeneath(base, rel, perm);
  if (!out.ok()) return out.error();
  std::vector<char> buf(1 << 16);
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      Error err = ZipError(zip_file_get_error(zf));
      (void)out->Close();
      return err;
    }
    if (n == 0) break;
    if (Error err = out->Write(std::string_view(buf.data(), static_cast<size_t>(n)))) {
      (void)out->Close();
      return err;
    }
  }
  return out->Close();
}

}  // namespace

std::string commonTopDir(const std::vector<std::string>& names, const std::vector<bool>& is_dir) {
  std::string top;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string name = Slashed(names[i]);
    size_t start = name.find_first_not_of('/');
    name = start == std::string::npos ? std::string() : name.substr(start);
    std::string candidate;
    size_t slash = name.find('/');
    if (slash != std::string::npos) {
      candidate = name.substr(0, slash + 1);
    } else if (i < is_dir.size() && is_dir[i]) {
      candidate = name + "/";
    } else {
      return "";
    }
    if (!top.empty() && top != candidate) return "";
    top = candidate;
  }
  return top;
}

namespace {

// An open archive with each entry's name as stored and its mode.
struct Archive {
  std::unique_ptr<zip_t, decltype(&zip_discard)> za{nullptr, &zip_discard};
  std::vector<std::string> names;
  std::vector<EntryMode> modes;
};

Result<Archive> OpenArchive(const std::string& archive) {
  int code = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!za) {
    if (code == ZIP_ER_NOENT) return Error::Wrap("unzip", Error::Sys("open", archive, ENOENT));
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error err = Error::New("open " + archive + ": " + LowerFirst(zip_error_strerror(&ze)));
    zip_error_fini(&ze);
    return Error::Wrap("unzip", err);
  }
  Archive a;
  a.za.reset(za);
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    a.names.push_back(name ? name : "");
    a.modes.push_back(ModeOf(za, static_cast<zip_uint64_t>(i)));
  }
  return a;
}

// Writes the entries into dest, prefix removed from their names; with
// only_prefixed the entries without the prefix are skipped.  escape makes
// the error of an entry that would leave dest from its stored name.
Error ExtractInto(Archive& a, const std::string& dest, const std::string& prefix, bool only_prefixed,
                  Error (*escape)(const std::string& name)) {
  if (Error err = platform::fs::MkdirAll(dest, 0755)) return Error::Wrap("unzip", err);
  auto cwd = platform::fs::Getwd();
  if (!cwd.ok()) return cwd.error();
  const std::string base = lexpath::AbsFrom(*cwd, dest);

  for (size_t i = 0; i < a.names.size(); ++i) {
    std::string name = Slashed(a.names[i]);
    bool prefixed = !prefix.empty() && text::StartsWith(name, prefix);
    if (only_prefixed && !prefixed) continue;
    if (prefixed) name = name.substr(prefix.size());
    if (name.empty() || name == "/") continue;
    std::string target = lexpath::Join({base, name});
    if (!lexpath::IsWithin(base, target)) return escape(a.names[i]);
    if (target == base) continue;
    const std::string rel = target.substr(base == "/" ? 1 : base.size() + 1);
    if (a.modes[i].dir || text::EndsWith(name, "/")) {
      if (Error err = platform::beneath::MkdirAll(base, rel, 0755)) return Error::Wrap("unzip", err);
      continue;
    }
    if (Error err = extractFile(a.za.get(), i, a.modes[i], base, rel)) return Error::Wrap("unzip " + a.names[i], err);
  }
  return Error();
}

}  // namespace

Error Unzip(const std::string& archive, const std::string& dest, bool strip_top) {
  auto a = OpenArchive(archive);
  if (!a.ok()) return a.error();
  std::string prefix;
  if (strip_top) {
    std::vector<bool> dirs;
    for (const auto& m : a->modes) dirs.push_back(m.dir);
    prefix = commonTopDir(a->names, dirs);
  }
  return ExtractInto(*a, dest, prefix, false,
                     [](const std::string& name) { return Error::New("unzip: illegal path " + text::Quote(name)); });
}

Error UnzipPrefix(const std::string& archive, const std::string& dest, const std::string& prefix) {
  auto a = OpenArchive(archive);
  if (!a.ok()) return a.error();
  return ExtractInto(*a, dest, prefix, true,
                     [](const std::string& name) { return Error::New("illegal path in archive: " + name); });
}

}  // namespace varnok::download
