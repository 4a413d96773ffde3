/*
 * Builds the set of functions through which a simulated unit gets, reads and writes configuration
 * text, each a captureless lambda over the configuration core. The readers and the writer turn a
 * failure into an empty optional or a classified refusal, so the core's own errors stay in here;
 * the factory document has no such way out and ends the program.
 */
#include "device/unit_documents.hpp"

#include <cstdlib>

#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "device/firmware_reading.hpp"

namespace korven {

UnitDocuments default_unit_documents() {
  return UnitDocuments{
      [] {
        auto text = config::to_toml(config::factory_default());
        // The factory default config must serialise: anything else is a fault of the program.
        if (!text) std::abort();
        return std::move(text).value();
      },
      [](std::string_view text) -> std::optional<config::Config> {
        // The lenient result wraps the config, and only that member is passed on.
        auto read = config::parse_lenient(text);
        if (!read) return std::nullopt;
        return std::move(read).value().config;
      },
      [](std::string_view text) -> std::optional<config::UsbSection> {
        auto read = config::parse(text);
        if (!read) return std::nullopt;
        return read->usb;
      },
      [](std::string_view text) -> Result<config::Config, DocumentRefusal> {
        auto read = parse_like_firmware(text);
        if (!read) return Err{classify_parse_error(read.error())};
        return std::move(read).value();
      },
      [](const config::Config& c) -> std::optional<std::string> {
        auto text = config::to_toml(c);
        if (!text) return std::nullopt;
        return std::move(text).value();
      },
  };
}

}  // namespace korven
