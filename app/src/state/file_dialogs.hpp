#pragma once
// The file dialogs behind one interface: GTK's when there is a display, the browser's over loopback
// (files/browser_dialogs.hpp), a scripted answer queue in the black-box tests (files/dialogs.hpp), and
// otherwise a plain refusal (never a silent cancel).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korven::app::files {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const DialogFilter&) const = default;
};

struct DialogRequest {
  enum class Kind : std::uint8_t { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> proposed_name;  // save dialogs only
  bool multiple = false;
  bool directory = false;
  bool operator==(const DialogRequest&) const = default;
};

struct DialogAnswer {
  enum class Kind : std::uint8_t { Cancelled, Paths, NotAPath, Failed };
  Kind kind = Kind::Cancelled;
  std::vector<std::string> paths;
  std::string detail;  // why a NotAPath answer is no path, or why the dialog could not be shown

  static DialogAnswer cancelled() { return {}; }
  static DialogAnswer path(std::string p) { return {Kind::Paths, {std::move(p)}, {}}; }
  static DialogAnswer not_a_path(std::string why) { return {Kind::NotAPath, {}, std::move(why)}; }
  static DialogAnswer failed(std::string why) { return {Kind::Failed, {}, std::move(why)}; }
  bool operator==(const DialogAnswer&) const = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Blocks the calling worker until the user answers.
  virtual DialogAnswer ask(const DialogRequest& request) = 0;
  // The app wrote a file the page chose (the browser's dialogs hand it over as a download).
  virtual void written(const std::filesystem::path& /*path*/) {}
};

// Where no dialog can be shown at all.
class NoDialogs final : public FileDialogs {
 public:
  DialogAnswer ask(const DialogRequest& request) override;
};

}  // namespace korven::app::files
