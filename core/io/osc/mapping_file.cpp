#include "osc/mapping_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "osc/document.hpp"

namespace korven::osc {

Result<MappingSet, std::string> load_mapping_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(path + " could not be read: " + std::strerror(errno));
  // Read one byte past the cap to tell a file at the cap from a larger one, whatever stat would say.
  std::string doc(kMappingFileMax + 1, '\0');
  in.read(doc.data(), static_cast<std::streamsize>(doc.size()));
  if (in.bad()) return Err(path + " could not be read: " + std::strerror(errno));
  doc.resize(static_cast<std::size_t>(in.gcount()));
  if (doc.size() > kMappingFileMax)
    return Err(path + " is larger than 1 MiB, more than any mapping document needs; it was not read");
  auto m = parse(doc);
  if (!m) return Err(m.error().show(doc));
  return std::move(m).value();
}

namespace {

MappingFileError failed(std::string text) {
  const int e = errno;
  return MappingFileError{MappingFileError::Step::Write, e, text + std::strerror(e)};
}

}  // namespace

Status<MappingFileError> write_mapping_text(const std::string& path, std::string_view text) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
      return Err{MappingFileError{MappingFileError::Step::CreateFolder, ec.value(),
                                  folder.string() + " could not be created: " + ec.message()}};
  }
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Err{failed(temp + " could not be created: ")};
  ::fchmod(fd, 0600);  // a umask can only narrow it, but keep it exact
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      MappingFileError e = failed(temp + " could not be written: ");
      ::close(fd);
      ::unlink(temp.c_str());
      return Err{std::move(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    MappingFileError e = failed(temp + " could not be written: ");
    ::close(fd);
    ::unlink(temp.c_str());
    return Err{std::move(e)};
  }
  if (::close(fd) != 0) {
    MappingFileError e = failed(temp + " could not be written: ");
    ::unlink(temp.c_str());
    return Err{std::move(e)};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    MappingFileError e = failed(path + " could not be replaced: ");
    ::unlink(temp.c_str());
    return Err{std::move(e)};
  }
  return Unit{};
}

Status<std::string> save_mapping_file(const std::string& path, const MappingSet& m) {
  auto written = write_mapping_text(path, to_toml(m));
  if (!written) return Err{std::move(written).error().text};
  return Unit{};
}

}  // namespace korven::osc
