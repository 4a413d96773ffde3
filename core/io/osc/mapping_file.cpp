/*
 * Reads a mapping document into a MappingSet and writes one back as TOML. Saving goes through the
 * text writer, which reports the failed step and errno; the save keeps only the text of that
 * error.
 */
#include "osc/mapping_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "file/regular_file.hpp"
#include "file/replace_file.hpp"
#include "osc/document.hpp"

namespace korven::osc {

Result<MappingSet, std::string> load_mapping_file(const std::string& path) {
  auto bytes = read_regular_file(path, kMappingFileMax);
  // The size refusal gets its own wording, since strerror would not name the limit.
  if (!bytes && bytes.error() == EFBIG)
    return Err(path + " is larger than 1 MiB, more than any mapping document needs; it was not read");
  if (!bytes) return Err(path + " could not be read: " + std::strerror(bytes.error()));
  // Kept as a string because a parse error needs the document again to show its position.
  const std::string doc(bytes->begin(), bytes->end());
  auto m = parse(doc);
  if (!m) return Err(m.error().show(doc));
  return std::move(m).value();
}

Status<MappingFileError> write_mapping_text(const std::string& path, std::string_view text) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare name such as "map.toml" has an empty parent, and there is no folder to create.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists leaves ec clear.
    if (ec)
      return Err{MappingFileError{MappingFileError::Step::CreateFolder, ec.value(),
                                  folder.string() + " could not be created: " + ec.message()}};
  }
  // 0600 whatever the umask or the old file's mode.
  if (auto written = replace_file(path, text, {.mode = 0600}); !written) {
    const int e = written.error();
    return Err{MappingFileError{MappingFileError::Step::Write, e,
                                path + " could not be written: " + std::strerror(e)}};
  }
  return Unit{};
}

Status<std::string> save_mapping_file(const std::string& path, const MappingSet& m) {
  auto written = write_mapping_text(path, to_toml(m));
  if (!written) return Err{std::move(written).error().text};
  return Unit{};
}

}  // namespace korven::osc
