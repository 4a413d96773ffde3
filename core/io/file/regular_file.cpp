#include "file/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korven {
namespace {

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file's length once it is known to be a regular file.
Result<std::uint64_t, int> regular_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{errno};
  if (S_ISDIR(st.st_mode)) return Err{EISDIR};
  if (!S_ISREG(st.st_mode)) return Err{EINVAL};
  return static_cast<std::uint64_t>(st.st_size);
}

// Up to `count` bytes from `offset` on, fewer when the file ends first.
Result<Bytes, int> read_from(int fd, std::uint64_t offset, std::uint64_t count) {
  Bytes out(static_cast<std::size_t>(count));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{errno};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// O_NONBLOCK: a FIFO without a writer opens at once (and is then refused) instead of waiting for one.
int open_for_reading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

Result<Bytes, int> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  OpenFile file(open_for_reading(path));
  if (file.get() < 0) return Err{errno};
  auto size = regular_size(file.get());
  if (!size) return Err{size.error()};
  if (*size > limit) return Err{EFBIG};
  // Read to the end rather than to the length: a file may grow while it is read, and some (those under
  // /proc) say they are empty.
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(*size));
  while (true) {
    auto more = read_from(file.get(), bytes.size(), std::uint64_t{1} << 16);
    if (!more) return Err{more.error()};
    if (more->empty()) return bytes;
    bytes.insert(bytes.end(), more->begin(), more->end());
    if (bytes.size() > limit) return Err{EFBIG};
  }
}

Result<FileTail, int> read_regular_file_tail(const std::filesystem::path& path, std::uint64_t limit) {
  OpenFile file(open_for_reading(path));
  if (file.get() < 0) return Err{errno};
  auto size = regular_size(file.get());
  if (!size) return Err{size.error()};
  FileTail tail;
  tail.skipped = *size > limit ? *size - limit : 0;
  // What is appended while it is read is left for the next read.
  auto bytes = read_from(file.get(), tail.skipped, *size - tail.skipped);
  if (!bytes) return Err{bytes.error()};
  tail.bytes = std::move(bytes).value();
  return tail;
}

}  // namespace korven
