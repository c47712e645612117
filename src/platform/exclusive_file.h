#pragma once
// A new file created for writing that never was anything else: creation
// fails when any file, folder or link already has the name, so an existing
// file is never opened and a planted link never followed.  This is the
// building block of writes that must not be redirected (temporary names
// that are then renamed into place).  Each object owns its descriptor; use
// one object from one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnok::platform::fs {

class ExclusiveFile {
 public:
  // Creates path with O_CREAT|O_EXCL|O_NOFOLLOW and exactly the permission
  // bits mode (applied after creation, so the umask cannot widen or narrow
  // them).  An existing name fails with EEXIST as "create <path>: file
  // exists"; any other failure is "create <path>: <system error>".
  static Result<ExclusiveFile> Create(const std::string& path, uint32_t mode);

  ExclusiveFile(ExclusiveFile&& other) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
  ~ExclusiveFile();  // closes without reporting

  const std::string& path() const { return path_; }
  // Writes all of data ("write <path>: ...").
  Error Write(std::string_view data);
  // Flushes the data to the disk and closes; the object is closed afterwards
  // even when this fails.
  Error Close();

 private:
  struct Handle;  // the open file; none once closed
  ExclusiveFile(std::unique_ptr<Handle> handle, std::string path);
  std::unique_ptr<Handle> handle_;
  std::string path_;
};

}  // namespace varnok::platform::fs
