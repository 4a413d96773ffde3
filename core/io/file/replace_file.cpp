#include "file/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace korven {
namespace {

constexpr std::string_view kPartial = ".partial-";
constexpr std::string_view kSuffixDigits = "0123456789abcdefghijklmnopqrstuv";
constexpr std::size_t kSuffixLength = 6;

// The temporary names this process has given files and not yet renamed or removed: the only ones in the
// folder that are not a crashed write's leftovers (one app instance runs at a time).
std::mutex in_flight_mutex;
std::set<std::string> in_flight;

std::string random_suffix() {
  std::uint8_t bytes[kSuffixLength];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (std::uint8_t b : bytes) out += kSuffixDigits[b % kSuffixDigits.size()];
  return out;
}

// A fresh temporary name, held as in flight until released.
class TempName {
 public:
  explicit TempName(const std::filesystem::path& target) {
    std::lock_guard lock(in_flight_mutex);
    do {
      path_ = target.native();
      path_ += kPartial;
      path_ += random_suffix();
    } while (!in_flight.insert(path_).second);
  }
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() {
    std::lock_guard lock(in_flight_mutex);
    in_flight.erase(path_);
  }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

bool leftover_name(std::string_view name, std::string_view target) {
  if (name.size() != target.size() + kPartial.size() + kSuffixLength) return false;
  if (!name.starts_with(target) || name.substr(target.size(), kPartial.size()) != kPartial) return false;
  return name.substr(name.size() - kSuffixLength).find_first_not_of(kSuffixDigits) == std::string_view::npos;
}

// Regular files only: anything else under such a name is not ours.
void remove_leftovers(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const std::string target = path.filename().native();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::lock_guard lock(in_flight_mutex);
  while (const dirent* entry = ::readdir(dir)) {
    if (!leftover_name(entry->d_name, target)) continue;
    if (in_flight.contains((path.parent_path() / entry->d_name).native())) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The new file's exact permission bits; none for a new file, which takes 0666 less the umask.
std::optional<mode_t> bits_for(const std::filesystem::path& target, const ReplaceOptions& options) {
  if (options.mode) return *options.mode;
  // A file the user keeps private stays private.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) return old.st_mode & 0777;
  return std::nullopt;
}

// The file is created with its final bits (the umask may narrow them until fill sets them exactly), so that
// a private file's temporary is never readable by others, not even while it is written under a name.
mode_t created_mode(std::optional<mode_t> bits) {
  return bits.value_or(0666);
}

// Writes, sets the bits and flushes to disk; the errno of the first failure, else 0.
int fill(int fd, std::string_view bytes, std::optional<mode_t> bits) {
  if (const int err = write_all(fd, bytes); err != 0) return err;
  if (bits && ::fchmod(fd, *bits) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Closes the written file and renames it over the target; the temporary goes when either fails.
Status<int> put_in_place(int fd, const TempName& temp, const std::filesystem::path& target) {
  int err = ::close(fd) == 0 ? 0 : errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err == 0) return Unit{};
  ::unlink(temp.c_str());
  return Err{err};
}

// Through a named file from the start.
Status<int> replace_named(const std::filesystem::path& path, std::string_view bytes,
                          std::optional<mode_t> bits) {
  for (int attempt = 0;; ++attempt) {
    TempName temp(path);
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, created_mode(bits));
    if (fd < 0) {
      if (errno == EEXIST && attempt < 16) continue;
      return Err{errno};
    }
    if (const int err = fill(fd, bytes, bits); err != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return Err{err};
    }
    return put_in_place(fd, temp, path);
  }
}

// Gives the unnamed file `fd` the temporary name; false when this system cannot.
bool link_unnamed(int fd, const TempName& temp) {
  // AT_EMPTY_PATH needs a capability most users lack; the /proc link works for everyone where /proc is.
  if (::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

Status<int> replace_file(const std::filesystem::path& path, std::string_view bytes, ReplaceOptions options) {
  remove_leftovers(path);
  const std::optional<mode_t> bits = bits_for(path, options);
  if (!options.unnamed) return replace_named(path, bytes, bits);
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  // Without O_EXCL, so that it can be given a name once written. Not every file system has unnamed files.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, created_mode(bits));
  if (fd < 0) return replace_named(path, bytes, bits);
  if (const int err = fill(fd, bytes, bits); err != 0) {
    ::close(fd);  // and the unnamed file is gone
    return Err{err};
  }
  for (int attempt = 0;; ++attempt) {
    TempName temp(path);
    if (link_unnamed(fd, temp)) return put_in_place(fd, temp, path);
    if (errno == EEXIST && attempt < 16) continue;
    ::close(fd);
    return replace_named(path, bytes, bits);
  }
}

}  // namespace korven
