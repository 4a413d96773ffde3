/*
 * Reads text files into UTF-8 strings, writes them back and moves unusable ones out of the way.
 * read_text caps the size in read_regular_file, then decode_text picks a decoder by the byte-order
 * mark, and a decoder that meets an invalid sequence gives up on the whole text. write_text
 * creates the parent folder before handing the text to replace_file. set_aside asks broken_name
 * for a free name, then renames the file to it.
 */
#include "files/text_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "file/regular_file.hpp"
#include "file/replace_file.hpp"

namespace korven::app::files {
namespace {

// Appends one code point as one to four bytes; 0x20AC, for example, becomes E2 82 AC. Surrogates
// are not checked here, so the caller must already have paired or refused them.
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
  // Half a unit at the end makes the text invalid; no bytes at all after the mark give an empty
  // string.
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const std::uint32_t a = bytes[i], b = bytes[i + 1];
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint32_t u = unit(i);
    // A low surrogate met here has no high one before it, because the low half of a valid pair is
    // skipped below.
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The pair's second unit ends at byte i + 3, so a high surrogate in the last unit is refused
      // before unit() could read past the end.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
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

}  // namespace

std::optional<std::string> decode_text(ByteView bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return utf8(bytes.subspan(3));
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(bytes.subspan(2), true);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(bytes.subspan(2), false);
  return utf8(bytes);
}

Result<std::string, AppError> read_text(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxTextFile);
  if (!bytes) return Err{AppError::io(IoAction::Read, path, bytes.error())};
  auto text = decode_text(*bytes);
  if (!text) return Err{AppError::not_text(path)};
  return std::move(*text);
}

std::filesystem::path broken_name(const std::filesystem::path& path) {
  for (std::uint64_t i = 1;; ++i) {
    std::filesystem::path candidate = path;
    candidate += i == 1 ? std::string(".broken") : ".broken-" + std::to_string(i);
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as a taken name and is not
    // replaced by the rename.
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
  // A bare file name has an empty parent and needs no folder.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Err{AppError::io(IoAction::Create, parent, ec.value())};
  }
  if (auto written = replace_file(path, text); !written)
    return Err{AppError::io(IoAction::Write, path, written.error())};
  return Unit{};
}

}  // namespace korven::app::files
