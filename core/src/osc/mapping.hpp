#pragma once
// The OSC mapping document's records: which OSC messages go where for the unit's controls, and what incoming
// OSC does to its lights and display. Plain values; the encodings are in mapping_describe.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "osc/packet.hpp"
#include "osc/source.hpp"

namespace korven::osc {

struct RenderContext;

enum class Curve : std::uint8_t { Linear, Log, Exp, Custom };
enum class Trigger : std::uint8_t { Press, Release, Hold, PressRelease, Toggle, Change, Throttle, Settle, Threshold };
enum class TemplateKind : std::uint8_t { Fader, FaderRaw, Pot, Pad, Ch, Fn, Softkey, Preset };
enum class FeedbackAction : std::uint8_t { Led, OledLine, OledSoftkey };
enum class ValueKind : std::uint8_t { Int, Float, Bool, String, Int7, Raw14, Raw };
enum class ValueType : std::uint8_t { Float32, Int32, Bool, String };
enum class ValueFormat : std::uint8_t { Float, Int7, Raw14 };

inline constexpr std::string_view kCurveWords[] = {"linear", "log", "exp", "custom"};
inline constexpr std::string_view kTriggerWords[] = {"press",  "release",  "hold",   "press_release", "toggle",
                                                     "change", "throttle", "settle", "threshold"};
inline constexpr std::string_view kTemplateKindWords[] = {"fader", "fader_raw", "pot",     "pad",
                                                          "ch",    "fn",        "softkey", "preset"};
inline constexpr std::string_view kFeedbackActionWords[] = {"led", "oled_line", "oled_softkey"};
inline constexpr std::string_view kValueKindWords[] = {"int", "float", "bool", "string", "int7", "raw14", "raw"};
inline constexpr std::string_view kValueTypeWords[] = {"float32", "int32", "bool", "string"};
inline constexpr std::string_view kValueFormatWords[] = {"float", "int7", "raw14"};

constexpr std::span<const std::string_view> enum_words(Curve) { return kCurveWords; }
constexpr std::span<const std::string_view> enum_words(Trigger) { return kTriggerWords; }
constexpr std::span<const std::string_view> enum_words(TemplateKind) { return kTemplateKindWords; }
constexpr std::span<const std::string_view> enum_words(FeedbackAction) { return kFeedbackActionWords; }
constexpr std::span<const std::string_view> enum_words(ValueKind) { return kValueKindWords; }
constexpr std::span<const std::string_view> enum_words(ValueType) { return kValueTypeWords; }
constexpr std::span<const std::string_view> enum_words(ValueFormat) { return kValueFormatWords; }

// "Press", "PressRelease", ...: how check messages name a trigger.
std::string_view display_name(Trigger t);

// One OSC argument; every variant carries its content.
struct ArgSpec {
  struct ConstInt {
    std::int32_t value = 0;
    bool operator==(const ConstInt&) const = default;
  };
  struct ConstFloat {
    float value = 0;
    bool operator==(const ConstFloat&) const = default;
  };
  struct ConstString {
    std::string value;
    bool operator==(const ConstString&) const = default;
  };
  struct ConstBool {
    bool value = false;
    bool operator==(const ConstBool&) const = default;
  };
  struct Value {
    ValueKind kind = ValueKind::Float;
    bool operator==(const Value&) const = default;
  };
  struct Expr {
    std::string text;
    bool operator==(const Expr&) const = default;
  };
  std::variant<ConstInt, ConstFloat, ConstString, ConstBool, Value, Expr> spec = Value{};

  static ArgSpec const_int(std::int32_t v) { return ArgSpec{ConstInt{v}}; }
  static ArgSpec const_float(float v) { return ArgSpec{ConstFloat{v}}; }
  static ArgSpec const_string(std::string v) { return ArgSpec{ConstString{std::move(v)}}; }
  static ArgSpec const_bool(bool v) { return ArgSpec{ConstBool{v}}; }
  static ArgSpec value(ValueKind k) { return ArgSpec{Value{k}}; }
  static ArgSpec expr(std::string t) { return ArgSpec{Expr{std::move(t)}}; }

  bool operator==(const ArgSpec&) const = default;
};
inline constexpr std::string_view kArgSpecWords[] = {"const_int", "const_float", "const_string",
                                                     "const_bool", "value", "expr"};

struct OutputOptions {
  ValueFormat value_format = ValueFormat::Float;
  bool bundle = false;
  std::uint16_t rate_hz = 60;
  bool send_release = true;
  bool operator==(const OutputOptions&) const = default;
};

struct ReceiveOptions {
  bool fixed_map = true;
  std::uint32_t frame_timeout_ms = 1000;
  std::string listen = "all";

  static ReceiveOptions make_default() { return ReceiveOptions{}; }
  // "all" is 0.0.0.0, "localhost" 127.0.0.1, else a dotted IPv4 address; none when the text is neither.
  std::optional<std::uint32_t> listen_ip() const;
  bool operator==(const ReceiveOptions&) const = default;
};

struct Target {
  std::string name;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool bundle = false;
  std::string passcode;  // the receiving program's pass code; empty when it asks none
  bool operator==(const Target&) const = default;
};

struct Template {
  TemplateKind kind = TemplateKind::Fader;
  bool enabled = true;
  std::string address;
  std::vector<ArgSpec> args;
  float min = 0.0f;
  float max = 1.0f;
  bool invert = false;
  std::string target;
  std::map<std::string, std::string> addresses;  // source text -> address; blank turns the source off

  // The address for one source: its override (none when blank), else the template's address.
  std::optional<std::string> address_for(const Source& s) const;
  bool operator==(const Template&) const = default;
};

struct Binding {
  std::optional<std::string> name;
  bool enabled = true;
  Source source;
  Trigger trigger = Trigger::Press;
  std::string target;
  std::string address;
  std::vector<ArgSpec> args;
  float min = 0.0f;
  float max = 1.0f;
  bool invert = false;
  float deadband = 0.0f;
  std::uint16_t rate_hz = 60;
  ValueType value_type = ValueType::Float32;
  Curve curve = Curve::Linear;
  float exponent = 1.0f;
  std::uint16_t quantize = 0;
  float press_value = 1.0f;
  float release_value = 0.0f;
  bool send_release = true;
  bool bipolar = false;
  float detent_deadband = 0.0f;
  std::uint32_t settle_ms = 250;
  float threshold_low = 0.0f;
  float threshold_high = 1.0f;
  std::string up_address;
  std::string down_address;
  std::string device;
  std::optional<std::uint8_t> preset;

  // The input position after inversion, curve, centre dead zone and quantisation: 0 to 1, or -1 to 1 when
  // bipolar. (These three are the engine's, in render.cpp.)
  float shape(float x) const;
  // The shaped position scaled into min..max (around their middle when bipolar).
  float output_value(float x) const;
  // One message to the first word of `address_text`, with `args` and then the further words as arguments.
  Message render(std::string_view address_text, const RenderContext& ctx, float value, float norm) const;

  bool operator==(const Binding&) const = default;
};

struct Feedback {
  bool enabled = true;
  std::string address;
  FeedbackAction action = FeedbackAction::Led;
  std::optional<std::string> key;
  std::optional<std::string> color;
  std::optional<std::string> off_color;
  std::optional<std::uint8_t> line;
  bool operator==(const Feedback&) const = default;
};

struct MappingSet {
  std::uint32_t schema_version = 1;
  OutputOptions output;
  ReceiveOptions receive;
  std::vector<Target> target;
  std::vector<Template> templates;  // the document's `template`
  std::vector<Binding> binding;
  std::vector<Feedback> feedback;

  // The built-in mapping: schema 1, default options, the factory targets, templates and bindings.
  static MappingSet make_default();
  bool operator==(const MappingSet&) const = default;
};

std::string default_host();
std::string default_listen();
std::vector<ArgSpec> default_value_args();

}  // namespace korven::osc
