#include "inspect/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "file/regular_file.hpp"
#include "inspect/record_json.hpp"
#include "protocol/bytes.hpp"

namespace korven::inspect {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Says what is wrong where the system's text for EINVAL would not: the file is there but is no regular file.
class NotRegularCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "inspection store"; }
  std::string message(int) const override {
    return std::string(kHistoryFile) + " is not a regular file, so the inspection history cannot be read";
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::generic_category().default_error_condition(code);
  }
};

std::error_code not_regular() {
  static const NotRegularCategory category;
  return {EINVAL, category};
}

std::error_code history_error(int err) {
  return err == EINVAL ? not_regular() : std::error_code{err, std::generic_category()};
}

// Closes on every path out; a failing close of a written file is reported by close_checked.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  std::error_code close_checked() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Opens one of the store's files for appending, refusing anything but a regular file: opening a FIFO does
// not wait for a reader, and nothing is written to a device.
std::error_code open_for_append(std::optional<Fd>& fd, const fs::path& path, int access, struct stat& st) {
  fd.emplace(::open(path.c_str(), access | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  // ENXIO: a FIFO nobody reads, or a socket.
  if (!fd->open()) return errno == ENXIO ? not_regular() : last_error();
  if (::fstat(fd->get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return {EISDIR, std::generic_category()};
  if (!S_ISREG(st.st_mode)) return not_regular();
  return {};
}

std::error_code append_text(const fs::path& path, std::string_view text) {
  std::optional<Fd> fd;
  struct stat st {};
  if (auto ec = open_for_append(fd, path, O_WRONLY, st)) return ec;
  if (auto ec = write_all(fd->get(), text)) return ec;
  return fd->close_checked();
}

// A crash can leave the last line without its line feed; the new line must not be glued onto it, or the
// record would be lost from the history although it was written.
std::error_code append_line(const fs::path& path, const std::string& line) {
  std::optional<Fd> fd;
  struct stat st {};
  if (auto ec = open_for_append(fd, path, O_RDWR, st)) return ec;
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd->get(), &last, 1, st.st_size - 1) != 1) return last_error();
  std::string text;
  text.reserve(line.size() + 2);
  if (last != '\n') text.push_back('\n');
  text.append(line);
  text.push_back('\n');
  if (auto ec = write_all(fd->get(), text)) return ec;
  return fd->close_checked();
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  });
}

void take_line(std::string_view line, std::vector<InspectionRecord>& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (blank(line)) return;
  // A crash can cut a line inside a multi-byte character; such a line is as unreadable as any torn one
  // and must not hide the rest of the history.
  if (utf8_error(as_bytes(line))) return;
  auto r = read_inspection_record(line);
  if (r) out.push_back(std::move(r).value());
}

}  // namespace

fs::path default_dir(const fs::path& base) {
  return base / "inspections";
}

fs::path inspect_dir_of(const std::optional<fs::path>& held, const std::optional<fs::path>& data_dir) {
  if (held) return *held;
  if (data_dir) return default_dir(*data_dir);
  return "inspections";
}

Result<SavedRecord, std::error_code> append_record(const fs::path& dir, const InspectionRecord& record) {
  InspectionRecord copy = record;
  if (copy.verdict.empty()) copy.settle_verdict(0, 0);
  if (copy.saved_at_ms == 0) copy.saved_at_ms = now_ms();

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(ec);

  auto line = record_line(copy);
  if (!line) return Err(std::make_error_code(std::errc::illegal_byte_sequence));
  const fs::path json_path = dir / kHistoryFile;
  const fs::path csv_path = dir / kSummaryFile;
  if (auto e = append_line(json_path, line.value())) return Err(e);

  struct stat st {};
  const bool needs_header = ::stat(csv_path.c_str(), &st) != 0 || st.st_size == 0;
  std::string csv;
  if (needs_header) csv = std::string(kCsvHeader) + "\n";
  csv += copy.csv_row() + "\n";
  if (auto e = append_text(csv_path, csv)) return Err(e);

  auto history = read_records(dir);
  if (!history) return Err(history.error());
  const auto same = static_cast<std::uint64_t>(std::count_if(
      history->begin(), history->end(), [&](const InspectionRecord& r) { return r.serial == copy.serial; }));

  return SavedRecord{json_path.string(), csv_path.string(),     std::max<std::uint64_t>(same, 1),
                     copy.verdict,       copy.verdict_mismatch, copy.warnings.size()};
}

Result<std::vector<InspectionRecord>, std::error_code> read_records(const fs::path& dir) {
  const fs::path path = dir / kHistoryFile;
  std::vector<InspectionRecord> out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return out;
  // One byte more than the bound: when it is a line feed, the line after it is whole and is kept.
  auto tail = read_regular_file_tail(path, kHistoryReadMax + 1);
  if (!tail) return Err(history_error(tail.error()));
  std::string_view text(reinterpret_cast<const char*>(tail->bytes.data()), tail->bytes.size());
  if (tail->skipped > 0) {
    const std::size_t first_end = text.find('\n');
    text.remove_prefix(first_end == std::string_view::npos ? text.size() : first_end + 1);
  }
  for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1))
    take_line(text.substr(0, nl), out);
  take_line(text, out);
  return out;
}

Result<std::vector<InspectionRecord>, std::error_code> records_for(const fs::path& dir,
                                                                   std::string_view serial) {
  auto all = read_records(dir);
  if (!all) return Err(all.error());
  std::vector<InspectionRecord> mine;
  for (InspectionRecord& r : all.value())
    if (r.serial == serial) mine.push_back(std::move(r));
  return mine;
}

}  // namespace korven::inspect
