#include "files/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korven::app::files {
namespace {

// Writes everything, retrying short writes and interruptions; the errno of a failure, else 0.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Status<AppError> write_text(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Err{AppError::io(IoAction::Create, parent, ec.value())};
  }

  std::filesystem::path partial = path;
  partial += ".partial";
  auto fail = [&](int err) {
    ::unlink(partial.c_str());
    return Err{AppError::io(IoAction::Write, path, err)};
  };

  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  int err = write_all(fd, text);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(err);
  if (::rename(partial.c_str(), path.c_str()) != 0) return fail(errno);
  return Unit{};
}

}  // namespace korven::app::files
