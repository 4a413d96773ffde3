/*
 * Turns a control value into an OSC message and expands the placeholders in the texts that
 * describe it. Binding::shape bends a 0 to 1 position, Binding::output_value scales that into the
 * binding's range, and Binding::render builds the address and the arguments from a value and norm
 * handed to it. Arguments come either from specs, through render_arg, or from words written after
 * the address, through expr_arg and literal_arg. Expansion is plain text replacement, so the order
 * of the replacements is part of the behavior. Nothing is kept between calls.
 */
#include "osc/render.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "osc/number_text.hpp"
#include "util/float_text.hpp"
#include "util/saturate.hpp"
#include "util/text.hpp"

namespace korven::osc {
namespace {

void replace_all(std::string& text, std::string_view token, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains its own token is
  // not expanded again and cannot loop forever.
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size()))
    text.replace(at, token.size(), with);
}

// Words at white space (Unicode white space included); empty words are skipped.
std::vector<std::string_view> words_of(std::string_view text) {
  // The words are views into `text`, so they must not outlive it.
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (const std::size_t n = unicode_space_prefix(text.substr(i))) {
      if (i > start) words.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) words.push_back(text.substr(start, i - start));
  return words;
}

// A preset name inside an address: white space, "#" and "," would break the OSC address.
std::string address_safe(std::string_view name) {
  // A white space character becomes one "_" however many bytes it takes, and neighbors are not
  // merged: "Set #2" gives "Set__2".
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    if (const std::size_t n = unicode_space_prefix(name.substr(i))) {
      out += '_';
      i += n;
    } else {
      out += (name[i] == '#' || name[i] == ',') ? '_' : name[i];
      ++i;
    }
  }
  return out;
}

// Expects `a` within 0 to 1, where each curve keeps 0 at 0 and 1 at 1. For 0.25, Log gives 0.5 and
// Exp gives 0.0625.
float apply_curve(const Binding& b, float a) {
  switch (b.curve) {
    case Curve::Linear:
      return a;
    case Curve::Log:
      return std::sqrt(a);
    case Curve::Exp:
      return a * a;
    case Curve::Custom:
      // The floor keeps the exponent positive: with 0, pow would turn an input of 0 into 1, and a
      // negative exponent would turn it into infinity.
      return std::pow(a, std::max(b.exponent, 0.01f));
  }
  return a;
}

float apply_quantize(const Binding& b, float a) {
  if (b.quantize < 2) return a;
  const auto steps = static_cast<float>(b.quantize - 1);
  return std::round(a * steps) / steps;
}

std::int32_t nearest(float x) {
  return saturating_round<std::int32_t>(x);
}
float clamped_norm(float norm) {
  return std::clamp(norm, 0.0f, 1.0f);
}

// A whole text of an optional sign and digits, within the signed 64-bit range.
std::optional<std::int64_t> integer_text(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // A minus counts as the sign only when no plus was removed, so "-5" is read and "+-5" is
  // refused. The plus is removed by hand because std::from_chars does not accept one.
  const std::size_t lead = !digits.empty() && digits[0] == '-' && digits.size() == s.size() ? 1 : 0;
  if (digits.size() <= lead || digits[lead] < '0' || digits[lead] > '9') return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Trailing text and a number beyond 64 bits both give nothing, which lets the callers try the
  // text as a decimal next.
  if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Decimal notation with an optional sign, point and exponent, read as the nearest 32-bit float; beyond the
// range it is an infinity or zero, as any decimal reader gives it.
std::optional<float> decimal_f32(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  float v = 0;
  const auto r = parse_float(body.data(), body.data() + body.size(), v);
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  if (r.ec == std::errc{}) return v;
  if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: the decimal exponent of the first significant digit tells an overflow from an underflow.
  const bool negative = body[0] == '-';
  if (negative) body.remove_prefix(1);
  const std::size_t e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    const bool down = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // The cap stops a very long exponent from overflowing the integer, while staying far beyond
    // what a float can hold.
    for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (down) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros stays zero whatever its exponent says, and keeps its sign.
  if (first == std::string_view::npos) return negative ? -0.0f : 0.0f;
  // The power of ten of the first nonzero digit: "123.4" gives 2 and "0.05" gives -2. Added to the
  // written exponent it decides the direction, so "1e99" has 0 + 99 and becomes infinity, while
  // "0.001e-60" has -3 - 60 and becomes zero.
  const long long lead =
      first < point ? static_cast<long long>(point - first - 1) : -static_cast<long long>(first - point);
  const float mag = lead + exponent >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  return negative ? -mag : mag;
}

// Gives an already parsed decimal the wanted type. A string keeps the characters of `text` instead
// of a reformatted `f`, so "1.50" stays "1.50".
Arg typed(std::string_view text, ValueType type, float f) {
  switch (type) {
    case ValueType::Float32:
      return Arg::float32(f);
    case ValueType::Int32:
      return Arg::int32(nearest(f));
    case ValueType::Bool:
      return Arg::boolean(f != 0.0f);
    case ValueType::String:
      return Arg::string(std::string(text));
  }
  return Arg::string(std::string(text));
}

}  // namespace

std::string render_address(std::string_view pattern, std::string_view prefix, std::string_view device,
                           const std::optional<Source>& source, std::optional<std::uint8_t> preset) {
  // Whatever stays empty here erases its placeholder: "{row}" and "{col}" vanish for anything but
  // a pad, and "{n}" vanishes with neither a control nor a preset.
  std::string n, row, col;
  if (!source) {
    if (preset) n = std::to_string(*preset);
  } else if (source->kind == Source::Kind::Key && source->key.kind == config::KeyKind::Pad) {
    // Row 1, column 1 gives 13 and row 4, column 1 gives 1.
    n = std::to_string(16 - 4 * source->key.row + source->key.column);
    row = std::to_string(source->key.row);
    col = std::to_string(source->key.column);
  } else if (source->kind == Source::Kind::Key) {
    n = std::to_string(source->key.number);
  } else {
    n = std::to_string(source->number);
  }
  std::string out(pattern);
  replace_all(out, "{prefix}", prefix);
  replace_all(out, "{device}", device);
  replace_all(out, "{n}", n);
  replace_all(out, "{row}", row);
  replace_all(out, "{col}", col);
  return out;
}

// Since later steps also scan text inserted earlier, a preset name holding "{preset}" is expanded,
// but one holding "{value}" is not, because that step has already run. Reordering the lines
// changes such results.
std::string fill(std::string_view text, const RenderContext& ctx, float value, float norm) {
  std::string out(text);
  replace_all(out, "{prefix}", ctx.prefix);
  replace_all(out, "{device}", ctx.device);
  replace_all(out, "{value}", number_text(value));
  replace_all(out, "{norm}", number_text(norm));
  replace_all(out, "{raw}", std::to_string(ctx.raw));
  replace_all(out, "{ch}", std::to_string(ctx.ch));
  replace_all(out, "{index}", ctx.index);
  replace_all(out, "{name}", ctx.name);
  replace_all(out, "{preset}", std::to_string(ctx.preset));
  return out;
}

float Binding::shape(float x) const {
  const float a = std::clamp(x, 0.0f, 1.0f);
  // Inversion comes before the curve, so an inverted Exp at 0.25 gives 0.75 squared, 0.5625, and
  // not 1 - 0.0625.
  if (!bipolar) return apply_quantize(*this, apply_curve(*this, invert ? 1.0f - a : a));
  // Bipolar mode measures the distance from the center, -1 to 1. The curve and the levels work on
  // its size alone and the sign returns afterwards, which keeps both halves symmetric. Three
  // levels therefore give five positions: -1, -0.5, 0, 0.5 and 1.
  float b = (a - 0.5f) * 2.0f;
  // Movements smaller than the deadband count as the exact center, before any curve can magnify
  // them.
  if (std::fabs(b) < detent_deadband) b = 0.0f;
  float sign = b < 0.0f ? -1.0f : 1.0f;
  if (invert) sign = -sign;
  return sign * apply_quantize(*this, apply_curve(*this, std::fabs(b)));
}

// A bipolar shape runs from -1 to 1, so it is scaled by half the range around the middle: with 0
// to 10, -1 gives 0, 0 gives 5 and 1 gives 10.
float Binding::output_value(float x) const {
  const float s = shape(x);
  if (!bipolar) return min + s * (max - min);
  return (min + max) / 2.0f + s * (max - min) / 2.0f;
}

Message Binding::render(std::string_view address_text, const RenderContext& ctx, float value,
                        float norm) const {
  // Only the address gets the cleaned name. The arguments use `ctx` itself and show the name as it
  // is.
  RenderContext for_address = ctx;
  for_address.name = address_safe(ctx.name);
  // The split happens before placeholders are filled, so a preset name with spaces stays inside
  // one argument instead of becoming several.
  const auto words = words_of(address_text);
  Message m;
  if (!words.empty()) m.address = fill(words[0], for_address, value, norm);
  m.args = render_args(args, value, norm, ctx, value_type, ValueFormat::Float);
  for (std::size_t i = 1; i < words.size(); ++i) {
    // The arguments of the specs come first, then these words in written order. A word with a
    // brace follows the binding's value type, while a plain word is typed by its own look.
    if (words[i].find('{') != std::string_view::npos)
      m.args.push_back(expr_arg(fill(words[i], ctx, value, norm), value_type));
    else
      m.args.push_back(literal_arg(words[i]));
  }
  return m;
}

Arg render_arg(const ArgSpec& spec, float value, float norm, const RenderContext& ctx, ValueType type,
               ValueFormat format) {
  // Constants ignore `type` and `format`. Only expressions and the Float value kind depend on the
  // value type.
  if (const auto* s = std::get_if<ArgSpec::ConstInt>(&spec.spec)) return Arg::int32(s->value);
  if (const auto* s = std::get_if<ArgSpec::ConstFloat>(&spec.spec)) return Arg::float32(s->value);
  if (const auto* s = std::get_if<ArgSpec::ConstString>(&spec.spec))
    return Arg::string(fill(s->value, ctx, value, norm));
  if (const auto* s = std::get_if<ArgSpec::ConstBool>(&spec.spec)) return Arg::boolean(s->value);
  if (const auto* s = std::get_if<ArgSpec::Expr>(&spec.spec))
    return expr_arg(fill(s->text, ctx, value, norm), type);
  switch (std::get<ArgSpec::Value>(spec.spec).kind) {
    case ValueKind::Int:
      return Arg::int32(nearest(value));
    case ValueKind::Float:
      // An integer format overrides `type` and is computed from `norm`, not from `value`. A norm
      // of 0.25 gives 31.75, sent as 32, and one outside 0 to 1 is held at the nearest end.
      if (format == ValueFormat::Int7) return Arg::int32(nearest(clamped_norm(norm) * 127.0f));
      if (format == ValueFormat::Raw14) return Arg::int32(nearest(clamped_norm(norm) * 16383.0f));
      switch (type) {
        case ValueType::Float32:
          return Arg::float32(value);
        case ValueType::Int32:
          return Arg::int32(nearest(value));
        case ValueType::Bool:
          return Arg::boolean(value != 0.0f);
        case ValueType::String:
          return Arg::string(number_text(value));
      }
      break;
    case ValueKind::Bool:
      return Arg::boolean(value != 0.0f);
    case ValueKind::String:
      return Arg::string(plain_decimal(value));
    case ValueKind::Int7:
      return Arg::int32(nearest(clamped_norm(norm) * 127.0f));
    case ValueKind::Raw14:
      return Arg::int32(nearest(clamped_norm(norm) * 16383.0f));
    case ValueKind::Raw:
      // Capping before the cast keeps a large unsigned reading from turning negative: 3000000000
      // is sent as 2147483647.
      return Arg::int32(static_cast<std::int32_t>(std::min<std::uint32_t>(
          ctx.raw, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))));
  }
  return Arg::float32(value);
}

std::vector<Arg> render_args(const std::vector<ArgSpec>& specs, float value, float norm,
                             const RenderContext& ctx, ValueType type, ValueFormat format) {
  std::vector<Arg> out;
  out.reserve(specs.size());
  for (const ArgSpec& s : specs) out.push_back(render_arg(s, value, norm, ctx, type, format));
  return out;
}

// This is a filter and not a parser: "1-2" passes here and is refused later by decimal_f32. It
// keeps words such as "inf" and "nan" as strings.
bool looks_decimal(std::string_view text) {
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  }
  return digit;
}

Arg literal_arg(std::string_view word) {
  // An integer too large for 32 bits is not cut but falls through to the decimal test, so
  // 3000000000 is sent as a float.
  if (const auto n = integer_text(word);
      n && *n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max())
    return Arg::int32(static_cast<std::int32_t>(*n));
  if (looks_decimal(word))
    if (const auto f = decimal_f32(word)) return Arg::float32(*f);
  return Arg::string(std::string(word));
}

Arg expr_arg(std::string_view text, ValueType type) {
  // Integers are tried first because a float would lose digits: 16777217 stays exact as an int32,
  // but as a float it becomes 16777216.
  if (const auto n = integer_text(text)) {
    switch (type) {
      case ValueType::Float32:
        return Arg::float32(static_cast<float>(*n));
      case ValueType::Int32:
        // Out of range integers stop at the int32 limits here, unlike in literal_arg, because the
        // type is already decided.
        return Arg::int32(static_cast<std::int32_t>(std::clamp<std::int64_t>(
            *n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
      case ValueType::Bool:
        return Arg::boolean(*n != 0);
      case ValueType::String:
        return Arg::string(std::string(text));
    }
  }
  // Integers beyond 64 bits also arrive here and are treated as decimals.
  if (looks_decimal(text))
    if (const auto f = decimal_f32(text)) return typed(text, type, *f);
  return Arg::string(std::string(text));
}

std::string first_text(const std::vector<Arg>& args) {
  for (const Arg& a : args) {
    if (const auto* v = a.get<std::int32_t>()) return std::to_string(*v);
    if (const auto* v = a.get<float>()) return plain_decimal(*v);
    if (const auto* v = a.get<std::string>()) return *v;
  }
  return "";
}

}  // namespace korven::osc
