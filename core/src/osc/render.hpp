#pragma once
// The text and number layer of the mapping engine: what a placeholder shows, template and binding
// addresses, and the typed OSC arguments of an `ArgSpec` or of a word written after a binding's address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "osc/mapping.hpp"
#include "osc/packet.hpp"
#include "osc/source.hpp"

namespace korven::osc {

// What the value placeholders of one event show.
struct RenderContext {
  std::string prefix = "/korven";
  std::string device = "1";
  std::string index;  // "2:3" for a pad, the number of any other control, empty without one
  std::string name;   // the active preset's name
  std::uint32_t raw = 0;
  std::uint8_t ch = 0;
  std::uint8_t preset = 0;
  bool operator==(const RenderContext&) const = default;
};

// One control movement: `value` 0 to 1, `raw` as the unit reported it.
struct ControlEvent {
  float value = 0.0f;
  std::uint32_t raw = 0;
  Source source;
  bool operator==(const ControlEvent&) const = default;
};

// "{prefix}", "{device}", then "{n}", "{row}", "{col}" of the control (pads: {n} counts from the bottom row,
// 16 - 4*row + col), or "{n}" = the preset without a control.
std::string render_address(std::string_view pattern, std::string_view prefix, std::string_view device,
                           const std::optional<Source>& source, std::optional<std::uint8_t> preset);

// The value placeholders of a binding, replaced in a fixed order, each step on the result of the one before.
std::string fill(std::string_view text, const RenderContext& ctx, float value, float norm);

// One OSC argument per spec. Templates pass their output format; bindings always ValueFormat::Float.
std::vector<Arg> render_args(const std::vector<ArgSpec>& specs, float value, float norm,
                             const RenderContext& ctx, ValueType type, ValueFormat format);
Arg render_arg(const ArgSpec& spec, float value, float norm, const RenderContext& ctx, ValueType type,
               ValueFormat format);

// A word written after an address: an int32, else a float when it looks decimal, else the word.
Arg literal_arg(std::string_view word);
// A filled-in expression typed by `type`: integers and decimals become that type, other text a string.
Arg expr_arg(std::string_view text, ValueType type);
// At least one digit, and nothing but digits, signs, "." and "e"/"E".
bool looks_decimal(std::string_view text);
// The first int32, float32 or string argument as text; empty when there is none.
std::string first_text(const std::vector<Arg>& args);

}  // namespace korven::osc
