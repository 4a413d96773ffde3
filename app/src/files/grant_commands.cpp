/*
 * Implements the page's commands for files the user chose and for the lists Tobrin keeps itself.
 * The pick commands ask the dialogs and enter the answered path in the grants; later reads, writes
 * and reveals check those grants before they touch a path. The list commands need no grant,
 * because their path is built from a checked key. The state lock is held for the lookups only and
 * let go before a dialog waits, a file is read or written, or the opener starts.
 */
#include "files/grant_commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "encoding/json_tree.hpp"
#include "files/dialogs.hpp"
#include "files/text_file.hpp"
#include "state/grants.hpp"
#include "units/browser.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace files {
namespace {

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares the whole stem without regard to ASCII case: "nul" and "com1" match, "COM0" and "COM10"
// do not.
bool is_reserved_device_name(std::string_view stem) {
  std::string up;
  for (char c : stem) up += ascii_upper(c);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
    if (up == name) return true;
  if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9')
    return true;
  return false;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Control characters (C0, DEL and C1) and the nine characters some file systems refuse become "-".
std::string replace_refused(std::string_view stem) {
  std::string out;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const auto c = static_cast<unsigned char>(stem[i]);
    if (c < 0x20 || c == 0x7F ||
        std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '-';
    } else if (c == 0xC2 && i + 1 < stem.size() && static_cast<unsigned char>(stem[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(stem[i + 1]) <= 0x9F) {
      out += '-';
      // C2 80 to C2 9F is a C1 control in UTF-8; skipping its second byte makes the pair one "-".
      // Other pairs, such as C2 A9, fall through to the else and are copied byte by byte.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string_view trim_name(std::string_view s) {
  auto edge = [](char c) { return c == ' ' || c == '-' || c == '.'; };
  while (!s.empty() && edge(s.front())) s.remove_prefix(1);
  while (!s.empty() && edge(s.back())) s.remove_suffix(1);
  return s;
}

// The key becomes a file name, so it may hold only lower-case letters, digits and hyphens, 1 to 32
// of them; a slash or a dot could lead out of the library folder.
bool is_list_key(std::string_view key) {
  if (key.empty() || key.size() > 32) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

AppError list_unreadable(std::string_view key, std::string detail) {
  return AppError::coded("library_unreadable", "Tobrin could not read this list. Nothing is written to it.",
                         {{"list", std::string(key)}}, std::move(detail));
}

}  // namespace

Result<ChosenText, AppError> read_chosen(const AppState& state, const std::filesystem::path& path) {
  {
    auto inner = state.lock();
    if (auto ok = inner->grants.allowed(path, FileAccess::Read); !ok) return Err{std::move(ok).error()};
  }
  auto text = read_text(path);
  if (!text) return Err{std::move(text).error()};
  return ChosenText{path, std::move(text).value()};
}

// Does not check the grants itself: the caller must have done so, as text_file_write does. The
// path is recorded as written, and the dialogs are told, only after the write succeeded.
Status<AppError> write_chosen(const AppState& state, const std::filesystem::path& path,
                              std::string_view text) {
  if (auto ok = write_text(path, text); !ok) return ok;
  // The temporary lock ends with this statement, so the dialogs are called without it.
  state.lock()->grants.written.insert(path);
  if (state.dialogs) state.dialogs->written(path);
  return Unit{};
}

std::string safe_file_name(std::string_view name) {
  std::string_view stem = name;
  std::string_view ext = "toml";
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts no extension: ".toml" is all stem, loses its dot in the trim and
  // becomes "toml.toml".
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view after = name.substr(dot + 1);
    bool plain = true;
    for (char c : after) plain = plain && is_ascii_alnum(c);
    // Otherwise the whole name is the stem and gets the default extension: "a.b c" becomes "a.b
    // c.toml".
    if (plain) {
      stem = name.substr(0, dot);
      ext = after;
    }
  }
  // Needs a name of its own, since trim_name returns a view into it.
  const std::string replaced = replace_refused(stem);
  std::string out(trim_name(replaced));
  if (out.empty()) out = "preset";
  if (is_reserved_device_name(out)) out += "-preset";
  return str_cat({out, ".", ext});
}

Result<std::filesystem::path, AppError> user_data_path(const AppState& state, std::string_view key) {
  if (!is_list_key(key)) return Err{AppError::message(str_cat({"`", key, "` is not a list Tobrin keeps"}))};
  auto inner = state.lock();
  if (!inner->data_dir) return Err{AppError::message("Tobrin has no folder for its own files")};
  return *inner->data_dir / "library" / str_cat({key, ".json"});
}

}  // namespace files

namespace commands {
namespace {

using files::DialogAnswer;
using files::DialogRequest;
using files::FileAccess;

Result<std::optional<std::string>, AppError> pick(const AppState& state, DialogRequest request,
                                                  FileAccess access) {
  // May block until the user answers, up to an hour with the browser's dialogs, so the state lock
  // is taken only afterwards.
  const DialogAnswer answer = state.dialogs->ask(request);
  switch (answer.kind) {
    case DialogAnswer::Kind::Cancelled:
      return std::optional<std::string>();
    case DialogAnswer::Kind::Failed:
      return Err{AppError::message(answer.detail)};
    case DialogAnswer::Kind::NotAPath:
      return Err{files::file_not_chosen(answer.detail)};
    case DialogAnswer::Kind::Paths:
      break;
  }
  // No paths is treated like a cancelled dialog: an empty optional, not an error.
  if (answer.paths.empty()) return std::optional<std::string>();
  auto inner = state.lock();
  auto granted = inner->grants.choose(answer.paths.front(), access);
  if (!granted) return Err{std::move(granted).error()};
  // Returns the path as the grants hold it, which can differ from the dialog's answer; later
  // commands are checked against the grants, so the page needs this form.
  return std::optional<std::string>(granted->string());
}

std::vector<files::DialogFilter> toml_filter() {
  return {files::DialogFilter{"TOML", {"toml"}}};
}

}  // namespace

Result<std::optional<std::string>, AppError> file_pick_open(AppHandle& /*app*/, const AppState& state,
                                                            std::string title) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::Open;
  request.title = std::move(title);
  request.filters = toml_filter();
  return pick(state, std::move(request), FileAccess::Read);
}

Result<std::optional<std::string>, AppError> file_pick_save(AppHandle& /*app*/, const AppState& state,
                                                            std::string title, std::string name) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::Save;
  request.title = std::move(title);
  request.filters = toml_filter();
  request.proposed_name = files::safe_file_name(name);
  return pick(state, std::move(request), FileAccess::Write);
}

Result<std::string, AppError> text_file_read(const AppState& state, std::string path) {
  auto read = files::read_chosen(state, path);
  if (!read) return Err{std::move(read).error()};
  return std::move(read->text);
}

Result<Unit, AppError> text_file_write(const AppState& state, std::string path, std::string text) {
  {
    auto inner = state.lock();
    if (auto ok = inner->grants.allowed(path, FileAccess::Write); !ok) return Err{std::move(ok).error()};
  }
  if (auto ok = files::write_chosen(state, path, text); !ok) return Err{std::move(ok).error()};
  return Unit{};
}

Result<Unit, AppError> reveal_path(const AppState& state, std::string path) {
  std::filesystem::path file;
  {
    auto inner = state.lock();
    auto ok = inner->grants.revealable(path);
    if (!ok) return Err{std::move(ok).error()};
    // The opener gets the path that the grants returned, not the page's string, and it is moved
    // out so the lock can end first.
    file = std::move(ok).value();
  }
  // The file's folder as the one argument: the desktop's opener shows folders, it cannot select a file.
  if (auto err = start_opener(file.parent_path().string()))
    return Err{AppError::coded("reveal_failed", "The folder could not be shown.", {}, std::strerror(*err))};
  return Unit{};
}

// A missing or blank file gives none, and a JSON array gives its text. Content that is anything
// else is renamed aside and reported once as library_broken; the next call then finds no file and
// gives none.
Result<std::optional<std::string>, AppError> user_data_get(const AppState& state, std::string key) {
  auto where = files::user_data_path(state, key);
  if (!where) return Err{std::move(where).error()};
  const std::filesystem::path path = std::move(where).value();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();

  std::string reason;
  auto text = files::read_text(path);
  if (!text) {
    // Only content that is not text counts as broken. After any other read error the file stays in
    // place, since its content was never seen.
    if (text.error().kind() != AppError::Kind::NotText)
      return Err{files::list_unreadable(key, text.error().display())};
    reason = "not text in UTF-8 or UTF-16";
  } else {
    auto tree = encoding::parse_json_tree(*text);
    // The text goes back as it was read; the tree serves only to check that it is a list.
    if (tree && tree->is_array()) return std::optional<std::string>(std::move(text).value());
    if (!tree) {
      // Blank text does not parse as JSON, but it holds nothing worth setting aside, so it counts
      // as no list.
      if (text->find_first_not_of(" \t\r\n") == std::string::npos) return std::optional<std::string>();
      reason = tree.error().message;
    } else {
      reason = "not a list";
    }
  }

  const std::filesystem::path aside = files::broken_name(path);
  // If the rename fails, the file is still under its own name, so the answer is library_unreadable
  // rather than the promise of an empty start.
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    return Err{files::list_unreadable(
        key, str_cat({path.native(), ": ", reason, "; could not set it aside: ", std::strerror(errno)}))};
  }
  const std::string name = aside.filename().string();
  return Err{AppError::coded(
      "library_broken", str_cat({"This list could not be read and was kept as ", name, ". It starts empty."}),
      {{"list", key}, {"file", name}}, str_cat({path.native(), ": ", reason}))};
}

Result<Unit, AppError> user_data_set(const AppState& state, std::string key, std::string value) {
  // The same key check and path as in user_data_get, so both reach the same file: "presets" means
  // library/presets.json in the data folder.
  auto where = files::user_data_path(state, key);
  if (!where) return Err{std::move(where).error()};
  if (auto ok = files::write_text(*where, value); !ok) return Err{std::move(ok).error()};
  return Unit{};
}

}  // namespace commands
}  // namespace korven::app
