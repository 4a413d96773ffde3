#pragma once
// The mapping document on disk. Targets may hold a receiving program's pass code in clear (its peers need
// it as written), so the file is only ever readable by its owner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "osc/mapping.hpp"
#include "util/result.hpp"

namespace korven::osc {

inline constexpr std::size_t kMappingFileMax = 1024 * 1024;

// Reads and parses the file; the error is the positioned display of the refusal, or why it could not be read
// (a file beyond kMappingFileMax is refused unread).
Result<MappingSet, std::string> load_mapping_file(const std::string& path);

struct MappingFileError {
  enum class Step : std::uint8_t { CreateFolder, Write };
  Step step = Step::Write;
  int os_error = 0;  // errno
  std::string text;  // what failed, naming the file
  bool operator==(const MappingFileError&) const = default;
};

// Writes a document's text through a temporary file beside it with mode 0600 (replace_file), renamed over the
// old one; an existing file's wider mode is not kept. Missing folders are created first.
Status<MappingFileError> write_mapping_text(const std::string& path, std::string_view text);

// write_mapping_text of the document; the error says what failed.
Status<std::string> save_mapping_file(const std::string& path, const MappingSet& m);

}  // namespace korven::osc
