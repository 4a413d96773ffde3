/*
 * Turns an AppError into what people and the page read. display() builds one technical line from
 * the kind and its payload; view() builds that line first, then maps the error to a code, a plain
 * message, named params and, in many cases, the line as detail. Device, config, MIDI and file
 * failures each go through a helper that picks the code from a kind, a status number, an errno
 * value or words in the text. TOML errors go through toml_view, which takes keys and positions out
 * of the reader's wording. append_json writes the finished view.
 */
#include "state/app_error.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "encoding/json_text.hpp"
#include "protocol/bytes.hpp"
#include "protocol/reply_status.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

using Kind = AppError::Kind;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Changes only A to Z, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged, so the length stays the same.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

std::string_view action_word(IoAction a) {
  switch (a) {
    case IoAction::Read:
      return "read";
    case IoAction::Write:
      return "write";
    case IoAction::Create:
      return "create";
  }
  return "";
}

// A text supplied with the failure wins over the system's. The generic category is the one that
// takes errno values, which is what os_error holds.
std::string os_text(const AppError::IoFailure& io) {
  if (!io.text.empty()) return io.text;
  return std::generic_category().message(io.os_error);
}

// The line a unit's refusal names: the digits right after the first "line ", when they fit 32 bits.
std::optional<std::string> refusal_line(std::string_view message) {
  auto at = message.find("line ");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + 5;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < message.size() && is_digit(message[i]); ++i, ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(message[i] - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return std::to_string(value);
}

// Only the first occurrence of the marker counts, and the backquote must follow it directly: with
// the marker "unknown field ", the text "unknown field `foo`, expected" gives foo. An empty pair
// of backquotes gives an empty string, not none; a missing closing backquote gives none.
std::optional<std::string> backquoted_after(std::string_view text, std::string_view marker) {
  auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t open = at + marker.size();
  if (open >= text.size() || text[open] != '`') return std::nullopt;
  auto close = text.find('`', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(open + 1, close - open - 1));
}

// The digit run right after `marker`, at its first occurrence that has one, searching from `from`; `end` is
// set past the digits.
std::optional<std::string> digits_after(std::string_view text, std::string_view marker, std::size_t from,
                                        std::size_t& end) {
  for (auto at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    std::size_t i = at + marker.size();
    std::size_t j = i;
    while (j < text.size() && is_digit(text[j])) ++j;
    if (j > i) {
      end = j;
      return std::string(text.substr(i, j - i));
    }
  }
  return std::nullopt;
}

std::string trim_end(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r' ||
                   s[n - 1] == '\f' || s[n - 1] == '\v'))
    --n;
  return std::string(s.substr(0, n));
}

// Leaves params empty; callers that have named values add them to the returned view.
ErrorView make(std::string code, std::string message, std::optional<std::string> detail = std::nullopt) {
  return ErrorView{std::move(code), std::move(message), {}, std::move(detail)};
}

ErrorView toml_error_view(std::string_view text) {
  ErrorView v;
  auto parts = toml_view(text, v.params);
  v.code = std::move(parts.code);
  v.message = std::move(parts.message);
  v.detail = std::move(parts.detail);
  return v;
}

// `d` is the display text of the same error and becomes the detail. NotFound drops it, Message
// shows the error's own text instead, and Confirm uses it as the message, with no detail.
ErrorView device_view(const DeviceError& e, std::string d) {
  using DK = DeviceError::Kind;
  switch (e.kind) {
    case DK::NotFound:
      return make("device_not_found", "No KORVEN found on USB.");
    case DK::Transport: {
      // A transport failure is told apart only by its text. The in-use test comes first, so a text
      // that matches both word lists is reported as in use, not as denied.
      if (device_in_use(e.text))
        return make("device_in_use", "Another app has this unit open. Close it there and Tobrin takes it up.",
                    std::move(d));
      std::string lower = lower_ascii(e.text);
      if (contains(lower, "permission denied") || contains(lower, "access is denied") ||
          contains(lower, "e00002e2"))
        return make("device_denied", "This computer does not let Tobrin open the unit.", std::move(d));
      return make("device_lost", "Lost contact with the unit. Plug it in again.", std::move(d));
    }
    case DK::Timeout:
      return make("device_timeout", "The unit did not answer. Check the cable and try again.", std::move(d));
    case DK::Status:
      switch (e.value) {
        case 4:
          return make("device_garbled", "The settings arrived damaged. Try again.", std::move(d));
        case 5:
          return make("device_busy", "The unit is busy with another transfer. Try again in a moment.",
                      std::move(d));
        case 6:
          if (auto line = refusal_line(e.text)) {
            ErrorView v = make("device_refused_line",
                               str_cat({"The unit refused the settings at line ", *line, "."}), std::move(d));
            v.params["line"] = *line;
            return v;
          }
          return make("device_refused", "The unit refused the settings.", std::move(d));
        case 8:
          return make("device_flash",
                      "The unit could not save. Try again; if it keeps failing, restart the unit.",
                      std::move(d));
        default:
          break;
      }
      // A status without a case above is treated like a malformed or wrong reply.
      [[fallthrough]];
    case DK::Frame:
    case DK::WrongReply:
    case DK::ShortReply:
      return make("device_unexpected", "The unit gave an answer Tobrin did not expect. Try again.",
                  std::move(d));
    case DK::Message:
      return make("failed", e.text);
    case DK::Confirm:
      return make("device_not_confirmed", std::move(d));
  }
  return make("device_unexpected", "The unit gave an answer Tobrin did not expect. Try again.", std::move(d));
}

// Not every kind keeps `d` as its detail: MissingVersion has none, Serialize uses the error's
// description, and Parse sends the description through the same TOML reading as Kind::Toml, so
// both give the same codes.
ErrorView config_view(const config::ConfigError& e, std::string d) {
  using CK = config::ConfigError::Kind;
  switch (e.kind) {
    case CK::UnsupportedVersion: {
      std::string found = std::to_string(e.found);
      ErrorView v =
          make("file_newer",
               str_cat({"This file is from a newer Tobrin (schema ", found, "). Update Tobrin to load it."}),
               std::move(d));
      v.params["found"] = found;
      return v;
    }
    case CK::MissingVersion:
      return make("file_not_settings", "This is not a KORVEN settings file: it has no schema_version.");
    case CK::Parse:
      return toml_error_view(e.description);
    case CK::Serialize:
      return make("settings_unwritable", "Tobrin could not write these settings out.", e.description);
  }
  return make("failed", std::move(d));
}

ErrorView midi_view(const midi::MidiError& e, std::string d) {
  using MK = midi::MidiError::Kind;
  switch (e.kind) {
    case MK::Unavailable:
      return make("midi_unavailable", "MIDI could not be started on this computer.", std::move(d));
    // For the two missing-port kinds the error's text is the port's name. It goes into the message
    // and the "port" param, and no detail is set.
    case MK::InputMissing: {
      ErrorView v =
          make("midi_input_missing", str_cat({"The MIDI input ", e.text, " is not there any more."}));
      v.params["port"] = e.text;
      return v;
    }
    case MK::OutputMissing: {
      ErrorView v =
          make("midi_output_missing", str_cat({"The MIDI output ", e.text, " is not there any more."}));
      v.params["port"] = e.text;
      return v;
    }
    case MK::Busy:
      return make("midi_busy", "The MIDI port could not be opened. Another app may be holding it.",
                  std::move(d));
    case MK::Message:
      return make("midi_message", std::move(d));
  }
  return make("failed", std::move(d));
}

// Chooses by errno first and by action second. A text supplied with the failure does not affect
// the choice; it reaches the view only inside `d`.
ErrorView io_view(const AppError::IoFailure& io, std::string d) {
  const bool reading = io.action == IoAction::Read;
  const int e = io.os_error;
  const char* code = nullptr;
  const char* message = nullptr;
  // A folder in place of a file and a full disk mean the same for reading and writing, so they are
  // settled before the action is looked at.
  if (e == EISDIR) {
    code = "file_is_folder", message = "That is a folder, not a file.";
  } else if (e == ENOSPC) {
    code = "disk_full", message = "The disk is full.";
  } else if (reading) {
    // ENOENT counts as a missing file only when reading; for Write and Create it ends in
    // file_unwritable.
    if (e == ENOENT) {
      code = "file_missing", message = "The file is not there any more.";
    } else if (e == EACCES || e == EPERM) {
      code = "file_read_denied", message = "Tobrin is not allowed to read this file.";
    } else if (e == EROFS) {
      code = "file_write_denied", message = "Tobrin is not allowed to write there. Choose another folder.";
    } else if (e == EILSEQ) {
      // The same code that view() gives for Kind::NotText, though the message there includes the
      // file's name.
      code = "file_not_text", message = "The file is not a text file Tobrin can read.";
    } else {
      code = "file_unreadable", message = "The file could not be read.";
    }
  } else if (e == EACCES || e == EPERM || e == EROFS) {
    code = "file_write_denied", message = "Tobrin is not allowed to write there. Choose another folder.";
  } else {
    code = "file_unwritable", message = "The file could not be written.";
  }
  // Each branch above sets both pointers. A new branch must do so too, since building a
  // std::string from a null pointer is undefined.
  ErrorView v = make(code, message, std::move(d));
  v.params["name"] = file_name(io.path);
  return v;
}

}  // namespace

// The text is lowercased before the search, so a phrase added here must be in lower case or it
// will not match. device_view uses this to choose device_in_use.
bool device_in_use(std::string_view os_text) {
  std::string lower = lower_ascii(os_text);
  return contains(lower, "exclusive access") || contains(lower, "e00002c5") ||
         contains(lower, "sharing violation") || contains(lower, "resource busy");
}

std::string file_name(const std::filesystem::path& path) {
  const std::string& whole = path.native();
  std::string_view last;
  bool normal = false;
  std::size_t i = 0;
  // Walks the parts between slashes, ignoring empty ones and ".", and keeps the last: "/a/b/" and
  // "/a/b/." both give "b". A final ".." is not a name, so "/a/.." is returned whole, as are "/"
  // and an empty path.
  while (i < whole.size()) {
    std::size_t j = whole.find('/', i);
    if (j == std::string::npos) j = whole.size();
    std::string_view part(whole.data() + i, j - i);
    if (!part.empty() && part != ".") {
      last = part;
      normal = part != "..";
    }
    i = j + 1;
  }
  if (!normal) return utf8_lossy(as_bytes(whole));
  return utf8_lossy(as_bytes(last));
}

// The tests run from the most specific wording to the least, and the first match decides the code.
// The detail is set before them, so the reader's full text, less trailing whitespace, is kept
// whichever branch returns. Existing params with the same key are overwritten.
TomlViewParts toml_view(std::string_view text, std::map<std::string, std::string>& params) {
  TomlViewParts out;
  out.detail = trim_end(text);
  auto in = backquoted_after(text, "in ");
  auto unknown = backquoted_after(text, "unknown field ");
  auto missing = backquoted_after(text, "missing field ");
  if (unknown) {
    // The enclosing table is put in front when the text names one: "unknown field `foo`" together
    // with "in `midi`" gives the key "midi.foo".
    std::string key = in ? str_cat({*in, ".", *unknown}) : *unknown;
    out.code = "toml_unknown_key";
    out.message = str_cat({"The file has a setting Tobrin does not know: ", key, "."});
    params.insert_or_assign("key", std::move(key));
    return out;
  }
  // Unlike an unknown key, a missing one is reported by its bare name, even when the text also
  // names a table.
  if (missing) {
    out.code = "toml_missing";
    out.message = str_cat({"The file is missing ", *missing, "."});
    params.insert_or_assign("key", *missing);
    return out;
  }
  // Needs both a backquoted name after "in " and one of these phrases. Without the name there is
  // no key to report, and the text falls through to the position search.
  if (in && (contains(text, "invalid type") || contains(text, "invalid value") ||
             contains(text, "unknown variant"))) {
    out.code = "toml_wrong_value";
    out.message = str_cat({*in, " has a value Tobrin cannot use."});
    params.insert_or_assign("key", *in);
    return out;
  }
  std::size_t after_line = 0;
  if (auto line = digits_after(text, "at line ", 0, after_line)) {
    std::size_t after_column = 0;
    if (auto column = digits_after(text, "column ", after_line, after_column)) {
      out.code = "toml_syntax";
      out.message = str_cat({"The file has a mistake at line ", *line, ", column ", *column, "."});
      params.insert_or_assign("line", *line);
      params.insert_or_assign("column", *column);
      return out;
    }
  }
  out.code = "toml_unreadable";
  out.message = "The file could not be read as settings.";
  return out;
}

// The payload's type must match the kind, as the factory functions pair them; otherwise std::get
// throws. A new kind needs a case here and in view(), or it displays as an empty text with the
// code "failed".
std::string AppError::display() const {
  switch (kind_) {
    case Kind::NotConnected:
      return "Not connected to a device";
    case Kind::NoSuchDevice:
      return str_cat({"No device `", std::get<std::string>(payload_), "` is connected"});
    case Kind::Device:
      return std::get<DeviceError>(payload_).display();
    case Kind::Config:
      return std::get<config::ConfigError>(payload_).text();
    case Kind::Midi:
      return std::get<midi::MidiError>(payload_).display();
    case Kind::Osc:
    case Kind::Message:
    case Kind::Toml:
    case Kind::TomlWrite:
      return std::get<std::string>(payload_);
    case Kind::Io: {
      const auto& io = std::get<IoFailure>(payload_);
      // For example: Cannot read /data/a.toml: No such file or directory.
      return str_cat({"Cannot ", action_word(io.action), " ", io.path.native(), ": ", os_text(io)});
    }
    case Kind::NotText:
      return str_cat({std::get<std::filesystem::path>(payload_).native(), " is not text in UTF-8 or UTF-16"});
    case Kind::Invalid:
      return str_cat({"The configuration has ",
                      std::to_string(std::get<config::Report>(payload_).errors.size()),
                      " error(s); fix them before writing"});
    case Kind::NoInspection:
      return "No inspection is running; start one first";
    case Kind::SelectionMoved:
      return "Another device was selected; nothing was changed";
    case Kind::Coded:
      return std::get<CodedError>(payload_).message;
  }
  return {};
}

// `d` is moved out at most once, in the case that uses it. Kinds whose display text already serves
// as the message pass it there and leave the detail empty.
ErrorView AppError::view() const {
  std::string d = display();
  switch (kind_) {
    case Kind::NotConnected:
      return make("not_connected", std::move(d));
    case Kind::NoSuchDevice:
      return make("no_such_device", "That unit is not connected any more.", std::move(d));
    case Kind::Device:
      return device_view(std::get<DeviceError>(payload_), std::move(d));
    case Kind::Config:
      return config_view(std::get<config::ConfigError>(payload_), std::move(d));
    case Kind::Midi:
      return midi_view(std::get<midi::MidiError>(payload_), std::move(d));
    case Kind::Osc:
      return make("osc", std::move(d));
    case Kind::Message:
      return make("failed", std::move(d));
    case Kind::Io:
      return io_view(std::get<IoFailure>(payload_), std::move(d));
    case Kind::NotText: {
      std::string name = file_name(std::get<std::filesystem::path>(payload_));
      ErrorView v =
          make("file_not_text", str_cat({name, " is not a text file Tobrin can read."}), std::move(d));
      v.params["name"] = std::move(name);
      return v;
    }
    case Kind::Toml:
      return toml_error_view(d);
    case Kind::TomlWrite:
      return make("settings_unwritable", "Tobrin could not write these settings out.", std::move(d));
    case Kind::Invalid: {
      ErrorView v = make("invalid", std::move(d));
      v.params["count"] = std::to_string(std::get<config::Report>(payload_).errors.size());
      return v;
    }
    case Kind::NoInspection:
      return make("no_inspection", std::move(d));
    case Kind::SelectionMoved:
      return make("selection_moved", std::move(d));
    case Kind::Coded: {
      const auto& c = std::get<CodedError>(payload_);
      ErrorView v = make(c.code, c.message, c.detail);
      // A coded error's params are a list that may repeat a key, while the view holds a map: the
      // last value added wins.
      for (const auto& [key, value] : c.params) v.params.insert_or_assign(key, value);
      return v;
    }
  }
  return make("failed", std::move(d));
}

// Consumes the error and returns it, so calls can be chained onto coded(...). The number is stored
// as decimal text and reaches the params in view().
AppError AppError::with_param(std::string key, std::uint64_t value) && {
  if (kind_ == Kind::Coded)
    std::get<CodedError>(payload_).params.emplace_back(std::move(key), std::to_string(value));
  return std::move(*this);
}

AppError AppError::with_text_param(std::string value) && {
  if (kind_ == Kind::Coded) std::get<CodedError>(payload_).params.emplace_back("list", std::move(value));
  return std::move(*this);
}

// Appends without clearing `out`, so the object can be placed inside a larger JSON text. Params
// come out in key order because they are held in a map. A view with neither params nor detail ends
// in "params":{},"detail":null}.
void append_json(std::string& out, const ErrorView& view) {
  out += "{\"code\":";
  encoding::append_json_string(out, view.code);
  out += ",\"message\":";
  encoding::append_json_string(out, view.message);
  out += ",\"params\":{";
  bool first = true;
  for (const auto& [key, value] : view.params) {
    if (!first) out += ',';
    first = false;
    encoding::append_json_string(out, key);
    out += ':';
    encoding::append_json_string(out, value);
  }
  out += "},\"detail\":";
  // An absent detail is written as null, while an empty one is written as an empty string.
  if (view.detail) {
    encoding::append_json_string(out, *view.detail);
  } else {
    out += "null";
  }
  out += '}';
}

std::string to_json_text(const ErrorView& view) {
  std::string out;
  append_json(out, view);
  return out;
}

}  // namespace korven::app
