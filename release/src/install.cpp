/*
 * Replaces an installed folder with the contents of a gzipped tar archive held in memory.
 * install_release makes a staging folder beside the installed one, has unpack fill it and
 * check_program look for the program, and only then swaps the two folders in one rename. A failure
 * before the swap leaves the installed folder as it was. remove_staging_leftovers deletes staging
 * folders that earlier runs left behind; it must not run during an install, whose own staging
 * folder fits the same pattern.
 */
#include "install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "util/str_cat.hpp"

namespace korven::release {
namespace {

// Release files keep their owner's bits and the others' read and run bits: no group or other write, no
// set-user or set-group bit, whatever the archive says.
constexpr mode_t kKeptBits = 0755;

namespace fs = std::filesystem;

// Owns one descriptor and closes it on every way out; copying is off because two owners would
// close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Reads errno, so call it before anything else that may change errno.
std::string sys_error(std::string_view what) {
  return str_cat({what, ": ", std::strerror(errno)});
}

std::string in_quotes(std::string_view path) {
  return str_cat({"\"", path, "\""});
}

// The entry's path as folder names below the staging folder; a refusal text when it may not be unpacked.
Result<std::vector<std::string>, std::string> entry_parts(const std::string_view whole) {
  if (whole.starts_with("/")) {
    return Err{str_cat({"the release holds ", in_quotes(whole), ", an absolute path"})};
  }
  std::vector<std::string> parts;
  std::string_view path = whole;
  // "./bin//app" gives "bin" and "app", and "./" gives no parts at all, which means the staging
  // folder itself. A ".." is refused anywhere, even in "a/../b", which would stay inside.
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (part == "..") {
      return Err{str_cat({"the release holds ", in_quotes(whole), ", which leaves its folder"})};
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Opens (making when missing) the folder `parts` names below `root`, never through a link.
Result<int, std::string> open_folder(int root, const std::vector<std::string>& parts, std::size_t count) {
  // A copy, so that the loop can close each level without closing the caller's root. With a count
  // of 0 the copy itself is returned; either way the caller must close the result.
  int at = dup(root);
  if (at < 0) return Err{sys_error("a folder could not be opened")};
  for (std::size_t i = 0; i < count; ++i) {
    // Goes down one level at a time, because O_NOFOLLOW guards only the last name of a path. A
    // name that already exists is fine here; if it is not a folder, the open below fails.
    if (mkdirat(at, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      auto e = sys_error(str_cat({"the folder ", in_quotes(parts[i]), " could not be made"}));
      close(at);
      return Err{e};
    }
    int next = openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(at);
    if (next < 0)
      return Err{sys_error(str_cat({"the folder ", in_quotes(parts[i]), " could not be opened"}))};
    at = next;
  }
  return at;
}

std::string amount(std::uint64_t bytes) {
  // 1048576 reads as "1 MiB", while 1500000 stays "1500000 bytes".
  if (bytes % (1 << 20) == 0) return str_cat({std::to_string(bytes >> 20), " MiB"});
  return str_cat({std::to_string(bytes), " bytes"});
}

// What the release has unpacked so far, against its limits.
struct Unpacked {
  // Held by reference, so the limits must outlive this object.
  const UnpackLimits& limits;
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;

  // Whether `length` more bytes stay within the bound.
  bool fits(std::uint64_t length) const { return length <= limits.bytes - bytes; }
  std::string too_large(std::string_view path) const {
    return str_cat({"the release holds ", in_quotes(path), ", which makes it larger than ",
                    amount(limits.bytes), " unpacked"});
  }
};

Status<std::string> unpack_file(archive* a, int folder, const std::string& name, archive_entry* entry,
                                std::string_view shown, Unpacked& unpacked) {
  // O_EXCL refuses a name that is already there, so an archive with the same file twice fails
  // instead of overwriting the first. The file stays private to its owner until its contents are
  // complete.
  Fd out(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return Err{sys_error(str_cat({"the file ", in_quotes(shown), " could not be made"}))};
  while (true) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK)
      return Err{std::string(archive_error_string(a) ? archive_error_string(a) : "unreadable")};
    // Each block brings its own offset in the file, which need not follow on from the block
    // before.
    if (lseek(out.fd, offset, SEEK_SET) < 0) return Err{sys_error("the release could not be written")};
    const char* p = static_cast<const char*>(block);
    // write may take only part of a block, so the rest is offered again; an interrupted call is
    // simply repeated.
    while (size > 0) {
      ssize_t n = write(out.fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Err{sys_error("the release could not be written")};
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
  // The file takes the entry's length even when its data came short of it.
  const off_t length =
      archive_entry_size_is_set(entry) ? archive_entry_size(entry) : lseek(out.fd, 0, SEEK_END);
  // fchmod sets the mode exactly, where the mode given to openat would be narrowed by the umask.
  // An archive mode of 04775 becomes 0755.
  if (ftruncate(out.fd, length) != 0 || fchmod(out.fd, archive_entry_perm(entry) & kKeptBits) != 0) {
    return Err{sys_error("the release could not be written")};
  }
  unpacked.bytes += static_cast<std::uint64_t>(length);
  return Unit{};
}

// Stops at the first entry it cannot accept and leaves what it has already written; the caller
// discards the staging folder.
Status<std::string> unpack(std::string_view bytes, int root, const UnpackLimits& limits) {
  Unpacked unpacked{limits};
  std::unique_ptr<archive, ArchiveFree> owned(archive_read_new());
  archive* a = owned.get();
  if (!a) return Err{std::string("the unpacker could not be started")};
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  auto unpacker_error = [a] {
    const char* e = archive_error_string(a);
    return std::string(e ? e : "the archive is unreadable");
  };
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return Err{unpacker_error()};
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return Unit{};
    if (r != ARCHIVE_OK) return Err{unpacker_error()};
    // Counted before the entry is looked at, so folders count too: with a limit of 1000, the
    // 1001st entry ends the install.
    if (++unpacked.entries > limits.entries)
      return Err{str_cat({"the release holds more than ", std::to_string(limits.entries), " entries"})};
    const char* raw_path = archive_entry_pathname(entry);
    std::string path = raw_path ? raw_path : "";
    auto parts = entry_parts(path);
    if (!parts) return Err{std::move(parts.error())};
    const auto type = archive_entry_filetype(entry);
    // A hard link is marked by its target, not by the file type, so it needs a check of its own.
    if (archive_entry_hardlink(entry) || type == AE_IFLNK) {
      return Err{str_cat({"the release holds ", in_quotes(path), ", a link"})};
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
      return Err{str_cat({"the release holds ", in_quotes(path), ", which is neither a file nor a folder"})};
    }
    const mode_t mode = archive_entry_perm(entry);
    if (type == AE_IFDIR) {
      // Makes missing parents as well, and accepts a folder that an earlier file's path has
      // already created.
      auto folder = open_folder(root, *parts, parts->size());
      if (!folder) return Err{std::move(folder.error())};
      // Keep our own access to it while the rest unpacks.
      int failed = fchmod(*folder, (mode & kKeptBits) | 0700);
      close(*folder);
      if (failed != 0) return Err{sys_error(str_cat({"the folder ", in_quotes(path), " could not be made"}))};
      continue;
    }
    if (parts->empty())
      return Err{str_cat({"the release holds ", in_quotes(path), ", a file without a name"})};
    // Its holes would unpack to nothing on disk here but to their whole length wherever it is copied.
    if (archive_entry_sparse_count(entry) > 0)
      return Err{str_cat({"the release holds ", in_quotes(path), ", a sparse file"})};
    // Checked against the size in the header, before the file is made: with a limit of 100 bytes
    // and 60 unpacked, an entry of 41 is refused.
    if (!unpacked.fits(static_cast<std::uint64_t>(archive_entry_size(entry))))
      return Err{unpacked.too_large(path)};
    // All parts but the last name folders, so files unpack even when the archive has no entries
    // for their folders.
    auto folder = open_folder(root, *parts, parts->size() - 1);
    if (!folder) return Err{std::move(folder.error())};
    Fd held(*folder);
    if (auto written = unpack_file(a, held.fd, parts->back(), entry, path, unpacked); !written)
      return written;
  }
}

Status<std::string> check_program(int root) {
  struct stat st {};
  // A link by the program's name does not count, as the link itself is examined and not its
  // target.
  if (fstatat(root, std::string(kAppProgram).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return Err{str_cat({"the release holds no program ", kAppProgram})};
  }
  if ((st.st_mode & S_IXUSR) == 0) return Err{str_cat({"the release's ", kAppProgram, " is not executable"})};
  return Unit{};
}

}  // namespace

void remove_staging_leftovers(const std::string& folder) {
  fs::path installed = fs::path(folder).lexically_normal();
  // A trailing slash leaves an empty file name, so "/opt/app/" is brought back to "/opt/app"; the
  // prefix is then ".app.staging-" in "/opt".
  if (!installed.has_filename()) installed = installed.parent_path();
  fs::path parent = installed.parent_path();
  if (parent.empty()) parent = ".";
  const std::string prefix = "." + installed.filename().native() + ".staging-";
  std::error_code ec;
  // With error codes instead of exceptions, a parent that cannot be read simply ends the search.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // mkdtemp's six characters after the prefix, and a folder (not a link to one).
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::error_code ignored;
    // A folder that cannot be removed is passed over, and the search goes on.
    fs::remove_all(it->path(), ignored);
  }
}

Status<std::string> install_release(const std::string& folder, std::string_view archive,
                                    const UnpackLimits& limits) {
  fs::path installed = fs::path(folder).lexically_normal();
  if (installed.has_filename() == false) installed = installed.parent_path();
  struct stat st {};
  // lstat, so a link to a folder is refused too: the swap would exchange the link and not the
  // folder behind it. The mode read here is given to the new folder below.
  if (lstat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Err{str_cat({"the installed folder ", in_quotes(installed.native()), " is not a folder"})};
  }
  fs::path parent = installed.parent_path();
  if (parent.empty()) parent = ".";
  const std::string name = installed.filename().native();

  // mkdtemp: each call stages in a folder of its own.
  std::string staging = (parent / ("." + name + ".staging-XXXXXX")).native();
  // Writes the chosen characters over the X's in place, so staging names the real folder from here
  // on.
  if (!mkdtemp(staging.data())) return Err{sys_error("no folder could be made beside the installed one")};
  auto discard = [&staging] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };

  Status<std::string> done = Unit{};
  {
    Fd root(open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) {
      done = Err{sys_error("the staging folder could not be opened")};
    } else if (done = unpack(archive, root.fd, limits); done) {
      done = check_program(root.fd);
      // mkdtemp makes the folder for its owner only, so it takes the installed folder's
      // permissions. This comes after unpacking because a "./" entry in the archive also sets the
      // mode of this folder.
      if (done && fchmod(root.fd, st.st_mode & kKeptBits) != 0) done = Err{sys_error("the staging folder")};
    }
  }
  if (!done) {
    discard();
    return done;
  }
  // The exchange is one atomic step, so the installed path never goes missing or names a
  // half-filled folder. Both must be on one file system, which is why staging sits beside the
  // installed folder.
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0) {
    // The text is built before discard, whose file calls may change errno.
    auto e = sys_error("the folders could not be swapped");
    discard();
    return Err{e};
  }
  // Failing to delete it does not fail the install; remove_staging_leftovers can pick it up later,
  // since it keeps the staging name.
  discard();  // now the old release
  return Unit{};
}

}  // namespace korven::release
