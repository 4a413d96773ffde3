#pragma once
// The configuration services the built-in simulated unit stands on: how it reads a document the way
// the firmware does, how the app reads one, and how it writes one back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "util/result.hpp"

namespace korven {

// Why the firmware refuses a document: the line (0 when unknown) and the three-character rule.
struct DocumentRefusal {
  std::uint16_t line = 0;
  std::string rule;
  bool operator==(const DocumentRefusal&) const = default;
};

struct UnitDocuments {
  // The document a fresh unit holds.
  std::function<std::string()> factory_document;
  // The app's lenient reading (older documents folded); nothing when the text does not read.
  std::function<std::optional<config::Config>(std::string_view)> read_lenient;
  // The plain reading's `usb` section; nothing when the text does not read.
  std::function<std::optional<config::UsbSection>(std::string_view)> read_usb;
  // parse_like_firmware, with its error classified.
  std::function<Result<config::Config, DocumentRefusal>(std::string_view)> read_like_firmware;
  // The compact document text of a configuration; nothing when it cannot be written.
  std::function<std::optional<std::string>(const config::Config&)> write;
};

// The services of the configuration core, where they exist.
UnitDocuments default_unit_documents();

}  // namespace korven
