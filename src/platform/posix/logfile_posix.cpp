#include "platform/logfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_util.h"

namespace varnok::platform::logfile {

struct Sink::File {
  int fd;
  std::string path;
  ~File() { ::close(fd); }
};

Sink::Sink() = default;
Sink::Sink(std::unique_ptr<File> file) : file_(std::move(file)) {}
Sink::Sink(Sink&& other) noexcept = default;
Sink& Sink::operator=(Sink&& other) noexcept = default;
Sink::~Sink() = default;

Result<Sink> Sink::Append(const std::string& path, uint32_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return Error::Sys("open", path, errno);
  return Sink(std::unique_ptr<File>(new File{fd, path}));
}

Error Sink::Write(std::string_view data) {
  if (!file_) return posix::WriteAllFd(STDERR_FILENO, data, "standard error");
  return posix::WriteAllFd(file_->fd, data, file_->path);
}

}  // namespace varnok::platform::logfile
