/*
 * Walks a mapping record by record and gathers rule violations into one report, so a user sees
 * problems from several records in one pass. An unsupported schema version is the exception and
 * ends the run with that error alone. Target names are collected first, because bindings and
 * templates are then checked against that list. The per-record checks append to the same report
 * and share the small text helpers, while the address and placeholder scanners are also open to
 * other callers. Nothing in the mapping is changed.
 */
#include "osc/checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "config/color.hpp"
#include "config/key_id.hpp"
#include "util/str_cat.hpp"

namespace korven::osc {
namespace {

constexpr std::array<std::string_view, 9> kBindingPlaceholders = {
    "{prefix}", "{device}", "{value}", "{norm}", "{raw}", "{ch}", "{index}", "{name}", "{preset}"};
constexpr std::array<std::string_view, 5> kTemplatePlaceholders = {"{prefix}", "{device}", "{n}", "{row}", "{col}"};

// A fixed set of six ASCII characters, independent of the locale; unlike `std::isspace` it needs
// no cast for negative `char` values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The words are views into `text`, which must outlive them. Blank text gives no words; ` /a  1 `
// gives `/a` and `1`.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing white space leaves `start` at the end of the text, and this test keeps an empty
    // last word out.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// `substr` clamps the length, so an `s` shorter than the prefix compares unequal instead of being
// read past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::size_t k = 0; k < N; ++k) {
    if (k) out += ' ';
    out += names[k];
  }
  return out;
}

template <std::size_t N>
bool known(std::string_view token, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), token) != names.end();
}

// Builds a field path such as `binding[2].address`; the index counts from zero and `field` brings
// its own dot.
std::string at(std::string_view list, std::size_t i, std::string_view field) {
  return str_cat({list, "[", std::to_string(i), "]", field});
}

std::string not_a_placeholder(std::string_view token, const std::string& list) {
  return str_cat({"`", token, "` is not a placeholder (", list, ")"});
}

bool in_targets(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The triggers a key-like source may use. check_binding needs the two to agree both ways, so a new
// trigger for keys has to be added here or it is refused with M06.
bool key_trigger(Trigger t) {
  return t == Trigger::Press || t == Trigger::Release || t == Trigger::Hold || t == Trigger::PressRelease ||
         t == Trigger::Toggle;
}

// Only the first word of a binding's address text is judged as the OSC address; later words may be
// arguments. `/a/b {value}` passes, while `/a b/c` gives M04 for the stray part.
void check_binding(const Binding& b, std::size_t i, const std::vector<std::string>& targets, config::Report& r) {
  const std::string address_path = at("binding", i, ".address");
  const auto words = words_of(b.address);
  if (!words.empty()) {
    std::string_view first = words[0];
    if (!starts_with(first, "/") && !starts_with(first, "{prefix}")) {
      r.error("M04", address_path, "an OSC address starts with `/`");
    } else if (auto p = address_problem(first)) {
      r.error("M04", address_path, *p);
    } else {
      for (std::size_t k = 1; k < words.size(); ++k) {
        std::string_view w = words[k];
        // A slash inside a word is accepted when the word also has a brace, so `{value}/2` passes
        // as argument text but `x/y` does not. One error per address is enough, hence the break.
        if (starts_with(w, "/") || (w.find('/') != std::string_view::npos && w.find('{') == std::string_view::npos)) {
          r.error("M04", address_path, "an OSC address holds no spaces");
          break;
        }
      }
    }
  }
  // The pairs hold references, so no address is copied. A blank press or release address counts as
  // absent.
  for (auto [text, field] : {std::pair<const std::string&, std::string_view>{b.up_address, ".up_address"},
                             std::pair<const std::string&, std::string_view>{b.down_address, ".down_address"}}) {
    const auto w = words_of(text);
    if (w.empty()) continue;
    if (auto p = address_problem(w[0])) r.error("M04", at("binding", i, field), *p);
  }

  // Built on the first call and reused, since the list is the same for each binding.
  static const std::string binding_list = joined(kBindingPlaceholders);
  std::vector<std::string_view> texts = {b.address, b.up_address, b.down_address};
  for (const ArgSpec& a : b.args)
    if (auto* e = std::get_if<ArgSpec::Expr>(&a.spec)) texts.push_back(e->text);
  // An unclosed `{` comes back as the rest of the text, which matches no known name, so `{val` is
  // reported here as well.
  for (std::string_view text : texts)
    for (const std::string& token : placeholders_in(text))
      if (!known(token, kBindingPlaceholders)) r.error("M11", address_path, not_a_placeholder(token, binding_list));

  if (b.curve == Curve::Custom && b.exponent <= 0.0f)
    r.error("M11", at("binding", i, ".exponent"), "exponent must be above 0");
  if (b.threshold_low > b.threshold_high)
    r.error("M11", at("binding", i, ".threshold_low"), "threshold_low must not exceed threshold_high");
  if (b.preset && (*b.preset < 1 || *b.preset > 8)) r.error("M11", at("binding", i, ".preset"), "preset must be 1 to 8");
  if (!b.target.empty() && !in_targets(targets, b.target))
    r.error("M05", at("binding", i, ".target"), str_cat({"no target named `", b.target, "`"}));
  // Compares two booleans, so it catches both a key with a trigger meant for other sources and
  // another source with a key trigger.
  if (b.source.is_key_like() != key_trigger(b.trigger))
    r.error("M06", at("binding", i, ".trigger"),
            str_cat({b.source.text(), " cannot use the trigger ", display_name(b.trigger)}));
  if (b.rate_hz < 1 || b.rate_hz > 200) r.error("M07", at("binding", i, ".rate_hz"), "rate_hz must be 1 to 200");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(b.deadband >= 0.0f && b.deadband <= 1.0f))
    r.error("M07", at("binding", i, ".deadband"), "deadband must be 0.0 to 1.0");
  // Only equality is refused; a `min` above `max` is accepted and describes a reversed range.
  if (b.min == b.max) r.error("M08", at("binding", i, ".max"), "min and max must differ");
}

// Unlike a binding, a template address is not split into words, so white space anywhere in it is
// an error. One address can earn both M10 and M04.
void check_template(const Template& t, std::size_t i, const std::vector<std::string>& targets, config::Report& r) {
  const std::string address_path = at("template", i, ".address");
  if (!starts_with(t.address, "/") && !starts_with(t.address, "{prefix}"))
    r.error("M10", address_path, "a template address starts with `/` or `{prefix}`");
  if (auto p = address_problem(t.address)) r.error("M04", address_path, *p);
  for (const auto& [key, value] : t.addresses) {
    if (words_of(value).empty()) continue;
    if (auto p = address_problem(value)) r.error("M04", at("template", i, str_cat({".addresses.", key})), *p);
  }
  static const std::string template_list = joined(kTemplatePlaceholders);
  std::string_view a = t.address;
  // Scans by itself rather than through placeholders_in, so an unclosed brace gets its own
  // message. In `/a/{n}/{x` the token `{n}` is known, then `{x` finds no close and ends the loop.
  for (std::size_t pos = a.find('{'); pos != std::string_view::npos; pos = a.find('{', pos)) {
    std::size_t close = a.find('}', pos);
    if (close == std::string_view::npos) {
      r.error("M10", address_path, "unclosed `{` in the address");
      break;
    }
    std::string_view token = a.substr(pos, close - pos + 1);
    if (!known(token, kTemplatePlaceholders)) r.error("M10", address_path, not_a_placeholder(token, template_list));
    pos = close + 1;
  }
  if (!t.target.empty() && !in_targets(targets, t.target))
    r.error("M05", at("template", i, ".target"), str_cat({"no target named `", t.target, "`"}));
  if (t.min == t.max) r.error("M08", at("template", i, ".max"), "min and max must differ");
}

// A feedback address must start with `/` itself; `{prefix}` is not accepted here. Which other
// fields are required depends on the action.
void check_feedback(const Feedback& f, std::size_t i, config::Report& r) {
  const std::string address_path = at("feedback", i, ".address");
  if (!starts_with(f.address, "/"))
    r.error("M04", address_path, "an OSC address starts with `/`");
  else if (auto p = address_problem(f.address))
    r.error("M04", address_path, *p);
  switch (f.action) {
    case FeedbackAction::Led:
      // The missing key is tested first, so `*f.key` is read only when it holds a value.
      if (!f.key)
        r.error("M09", at("feedback", i, ".key"), "`action = \"led\"` needs the key to light");
      else if (!config::KeyId::parse(*f.key))
        r.error("M09", at("feedback", i, ".key"),
                str_cat({"key id `", *f.key, "` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"}));
      break;
    case FeedbackAction::OledLine:
      if (!f.line || *f.line > 7)
        r.error("M09", at("feedback", i, ".line"), "`action = \"oled_line\"` needs a line of 0 to 7");
      break;
    case FeedbackAction::OledSoftkey:
      if (!f.line || (*f.line != 1 && *f.line != 2))
        r.error("M09", at("feedback", i, ".line"), "`action = \"oled_softkey\"` needs line 1 or 2");
      break;
  }
  for (auto [colour, field] : {std::pair<const std::optional<std::string>&, std::string_view>{f.color, ".color"},
                               std::pair<const std::optional<std::string>&, std::string_view>{f.off_color, ".off_color"}}) {
    // Both colours are optional; one that is given must parse, and the parser's own message is
    // passed on.
    if (!colour) continue;
    auto parsed = config::parse_color(*colour);
    if (!parsed) r.error("M09", at("feedback", i, field), parsed.error());
  }
}

}  // namespace

// Tests run in a fixed order and the first hit wins, so `/a b//c` reports the space, not the `//`.
// Empty text has no problem, and the leading `/` is left to the callers.
std::optional<std::string> address_problem(std::string_view address) {
  for (std::size_t i = 0; i < address.size(); ++i) {
    auto c = static_cast<unsigned char>(address[i]);
    if (c >= 0x80) {
      // Takes the length of the UTF-8 sequence from its lead byte so the message quotes a whole
      // character: 0xC3 shifted right by 5 is 6, giving 2 bytes. A stray continuation byte counts
      // as 1.
      std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
      return str_cat({"`", address.substr(i, len), "` is not ASCII; an OSC address is ASCII only"});
    }
  }
  for (char c : address)
    if (is_space(c)) return std::string("an OSC address holds no spaces");
  std::size_t bad = address.find_first_of("#,");
  if (bad != std::string_view::npos)
    return str_cat({"`", address.substr(bad, 1), "` cannot be in an OSC address"});
  if (address.find("//") != std::string_view::npos) return std::string("`//` leaves an empty part in the address");
  return std::nullopt;
}

// Braces do not nest: `{a{b}` is one token, running from the first `{` to the first `}`.
std::vector<std::string> placeholders_in(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t pos = text.find('{');
  while (pos != std::string_view::npos) {
    std::size_t close = text.find('}', pos);
    if (close == std::string_view::npos) {
      tokens.emplace_back(text.substr(pos));
      break;
    }
    tokens.emplace_back(text.substr(pos, close - pos + 1));
    pos = text.find('{', close + 1);
  }
  return tokens;
}

config::Report validate(const MappingSet& m) {
  config::Report r;
  if (m.schema_version != 1) {
    r.error("M01", "schema_version", str_cat({"schema_version ", std::to_string(m.schema_version), " is not supported"}));
    return r;
  }
  // Filled completely before the bindings and templates are checked, so they may name a target at
  // any position.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < m.target.size(); ++i) {
    const Target& t = m.target[i];
    if (t.name.empty()) r.error("M02", at("target", i, ".name"), "a target needs a name");
    // The later entry is reported, not the first. Nameless targets are stored as well, so a second
    // one gets both the missing-name and the duplicate error.
    if (in_targets(names, t.name))
      r.error("M02", at("target", i, ".name"), str_cat({"target name `", t.name, "` appears twice"}));
    names.push_back(t.name);
    if (t.port == 0) r.error("M03", at("target", i, ".port"), "port must be 1 to 65535");
  }
  for (std::size_t i = 0; i < m.binding.size(); ++i) check_binding(m.binding[i], i, names, r);
  if (m.output.rate_hz < 1 || m.output.rate_hz > 200) r.error("M07", "output.rate_hz", "rate_hz must be 1 to 200");
  const std::uint32_t ft = m.receive.frame_timeout_ms;
  // Zero is a valid setting outside the range: 0 and 100 pass, 50 does not.
  if (ft != 0 && (ft < 100 || ft > 60000))
    r.error("M12", "receive.frame_timeout_ms", "frame_timeout_ms must be 0 or 100 to 60000");
  if (!m.receive.listen_ip())
    r.error("M13", "receive.listen", "listen must be `all`, `localhost` or an IPv4 address");
  for (std::size_t i = 0; i < m.templates.size(); ++i) check_template(m.templates[i], i, names, r);
  for (std::size_t i = 0; i < m.feedback.size(); ++i) check_feedback(m.feedback[i], i, r);
  return r;
}

}  // namespace korven::osc
