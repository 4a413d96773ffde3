#include "files/text_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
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

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::string> utf16(ByteView bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const std::uint32_t a = bytes[i], b = bytes[i + 1];
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::optional<std::string> utf8(ByteView bytes) {
  if (utf8_error(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::string random_suffix() {
  std::uint8_t bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string out;
  for (std::size_t i = 0; i < sizeof bytes; ++i) out += kDigits[bytes[i] % 32];
  return out;
}

}  // namespace

std::optional<std::string> decode_text(ByteView bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return utf8(bytes.subspan(3));
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(bytes.subspan(2), true);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(bytes.subspan(2), false);
  return utf8(bytes);
}

Result<std::string, AppError> read_text(const std::filesystem::path& path) {
  // open(2) rather than a stream: a folder, a missing file and a denied one each keep their errno.
  // O_NONBLOCK so that opening a FIFO nobody writes to answers at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err{AppError::io(IoAction::Read, path, errno)};
  auto refuse = [&](int err) {
    ::close(fd);
    return Err{AppError::io(IoAction::Read, path, err)};
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(errno);
  // Only regular files: a FIFO, a socket or a device would block or never end.
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
  if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTextFile) return refuse(EFBIG);
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(errno);
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the cap too.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxTextFile) return refuse(EFBIG);
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  auto text = decode_text(bytes);
  if (!text) return Err{AppError::not_text(path)};
  return std::move(*text);
}

std::filesystem::path broken_name(const std::filesystem::path& path) {
  for (std::uint64_t i = 1;; ++i) {
    std::filesystem::path candidate = path;
    candidate += i == 1 ? std::string(".broken") : ".broken-" + std::to_string(i);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

std::string set_aside(const std::filesystem::path& path, std::string_view reason) {
  const std::filesystem::path aside = broken_name(path);
  std::string line = path.native() + " could not be used (" + std::string(reason) + ")";
  if (::rename(path.c_str(), aside.c_str()) != 0)
    return line + " and could not be set aside: " + std::strerror(errno) + ". Tobrin starts without it.";
  return line + "; it was kept as " + aside.filename().native() + " and Tobrin starts without it.";
}

Status<AppError> write_text(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Err{AppError::io(IoAction::Create, parent, ec.value())};
  }

  // A fresh name beside the target, created exclusively: a file or link planted at a guessable name is
  // never opened, let alone followed. The process's umask applies to a new file as to the target.
  std::filesystem::path partial;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    partial = path;
    partial += ".partial-" + random_suffix();
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 16)) return Err{AppError::io(IoAction::Write, path, errno)};
  }
  auto fail = [&](int err) {
    ::unlink(partial.c_str());
    return Err{AppError::io(IoAction::Write, path, err)};
  };

  int err = 0;
  // A file the user keeps private stays private: the new file takes the old one's permissions.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 0777) != 0)
    err = errno;
  if (err == 0) err = write_all(fd, text);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(err);
  if (::rename(partial.c_str(), path.c_str()) != 0) return fail(errno);
  return Unit{};
}

}  // namespace korven::app::files
