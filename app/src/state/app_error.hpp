#pragma once
// The error of every command, and the view the page receives in its place.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/config_error.hpp"
#include "config/report.hpp"
#include "device/device_error.hpp"
#include "midi/midi_error.hpp"

namespace korven::app {

enum class IoAction : std::uint8_t { Read, Write, Create };

// What the page reads: a stable code, an English message, named values for its own wording, technical detail.
struct ErrorView {
  std::string code;
  std::string message;
  std::map<std::string, std::string> params;
  std::optional<std::string> detail;

  bool operator==(const ErrorView&) const = default;
};

class AppError {
 public:
  enum class Kind : std::uint8_t {
    NotConnected,
    NoSuchDevice,
    Device,
    Config,
    Midi,
    Osc,
    Message,
    Io,
    NotText,
    Toml,
    TomlWrite,
    Invalid,
    NoInspection,
    SelectionMoved,
    Coded
  };

  // A failed file operation: `os_error` is the errno value (EILSEQ for bytes the text reader could not
  // decode); `text` replaces the system's text for it when not empty.
  struct IoFailure {
    IoAction action = IoAction::Read;
    std::filesystem::path path;
    int os_error = 0;
    std::string text;
    bool operator==(const IoFailure&) const = default;
  };

  struct CodedError {
    std::string code;
    std::string message;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> detail;
    bool operator==(const CodedError&) const = default;
  };

  static AppError not_connected() { return AppError(Kind::NotConnected, {}); }
  static AppError no_such_device(std::string id) { return AppError(Kind::NoSuchDevice, std::move(id)); }
  static AppError device(DeviceError e) { return AppError(Kind::Device, std::move(e)); }
  static AppError config(config::ConfigError e) { return AppError(Kind::Config, std::move(e)); }
  static AppError midi(midi::MidiError e) { return AppError(Kind::Midi, std::move(e)); }
  // The live bridge's error, by its text.
  static AppError osc(std::string bridge_error_text) {
    return AppError(Kind::Osc, std::move(bridge_error_text));
  }
  static AppError message(std::string text) { return AppError(Kind::Message, std::move(text)); }
  static AppError io(IoAction action, std::filesystem::path path, int os_error, std::string text = {}) {
    return AppError(Kind::Io, IoFailure{action, std::move(path), os_error, std::move(text)});
  }
  static AppError not_text(std::filesystem::path path) { return AppError(Kind::NotText, std::move(path)); }
  // The TOML reader's or writer's error text.
  static AppError toml(std::string reader_error) { return AppError(Kind::Toml, std::move(reader_error)); }
  static AppError toml_write(std::string writer_error) {
    return AppError(Kind::TomlWrite, std::move(writer_error));
  }
  static AppError invalid(config::Report report) { return AppError(Kind::Invalid, std::move(report)); }
  static AppError no_inspection() { return AppError(Kind::NoInspection, {}); }
  static AppError selection_moved() { return AppError(Kind::SelectionMoved, {}); }
  static AppError coded(std::string code, std::string message,
                        std::vector<std::pair<std::string, std::string>> params = {},
                        std::optional<std::string> detail = std::nullopt) {
    return AppError(Kind::Coded,
                    CodedError{std::move(code), std::move(message), std::move(params), std::move(detail)});
  }

  Kind kind() const { return kind_; }

  // The technical description; for most variants it becomes the view's detail.
  std::string display() const;
  ErrorView view() const;

  // On a coded error: the pair (key, decimal value) appended to its params; any other error unchanged.
  AppError with_param(std::string key, std::uint64_t value) &&;
  // On a coded error: the pair ("list", value) appended; any other error unchanged.
  AppError with_text_param(std::string value) &&;

  bool operator==(const AppError&) const = default;

 private:
  using Payload = std::variant<std::monostate, std::string, DeviceError, config::ConfigError, midi::MidiError,
                               IoFailure, std::filesystem::path, config::Report, CodedError>;
  AppError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// Whether an error text of the system or the HID layer says another program holds the unit.
bool device_in_use(std::string_view os_text);

// The last component of a path as text (invalid UTF-8 replaced); the whole path when it has none.
std::string file_name(const std::filesystem::path& path);

// Reads a TOML reader's error text into the view's code, message, params (added to `params`) and detail.
struct TomlViewParts {
  std::string message;
  std::string code;
  std::string detail;
};
TomlViewParts toml_view(std::string_view reader_error, std::map<std::string, std::string>& params);

// The JSON form of the view: {"code","message","params","detail"}.
std::string to_json_text(const ErrorView& view);
void append_json(std::string& out, const ErrorView& view);

}  // namespace korven::app
