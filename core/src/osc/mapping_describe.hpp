/*
 * Ties every mapping record to its document keys through constexpr tuples that pair a key with a
 * member pointer and say what an absent key means. Fields holding a Source or ArgSpec find their
 * codec by type through the DefaultCodec specialisations. Defaults stand here as well as in the
 * member initialisers of mapping.hpp, so a change to one usually needs the other; otherwise a
 * record built in code and one read from a document without that key would differ.
 */
#pragma once
// How the mapping records are read and written: their descriptors and the two codecs of their own (the
// control source text and the argument description). Include this to read or write mapping records in
// any encoding, e.g. List<Rec<osc::Binding>> in a preset file.
#include <tuple>

#include "encoding/describe.hpp"
#include "osc/builtins.hpp"
#include "osc/mapping.hpp"

namespace korven::osc {

// A `Source` as its text; a text Source::parse refuses is refused with its message at the value.
struct SourceCodec {
  using value_type = Source;
  // `out` is assigned only once the text has parsed, so a refusal leaves it as it was.
  bool read(const encoding::Node& n, Source& out, encoding::ReadCtx& cx) const;
  encoding::Node write(const Source& s) const { return encoding::Node::string(s.text()); }
};

// An `ArgSpec` as a one-entry table whose key is the variant's word and whose value is its content.
struct ArgSpecCodec {
  using value_type = ArgSpec;
  // `out.spec` is replaced even when the content then fails to read, so after a false result the
  // caller must not use it.
  bool read(const encoding::Node& n, ArgSpec& out, encoding::ReadCtx& cx) const;
  encoding::Node write(const ArgSpec& a) const;
};

}  // namespace korven::osc

// Both DefaultCodec specialisations stand ahead of the descriptors because C++ wants a
// specialisation declared before the first use that would instantiate the general template.
template <>
struct korven::encoding::DefaultCodec<korven::osc::Source> {
  using type = korven::osc::SourceCodec;
};
template <>
struct korven::encoding::DefaultCodec<korven::osc::ArgSpec> {
  using type = korven::osc::ArgSpecCodec;
};

// Each key has a default, so a table without keys describes the same options as a
// default-constructed OutputOptions.
template <>
struct korven::encoding::Describe<korven::osc::OutputOptions> {
  using R = korven::osc::OutputOptions;
  static constexpr std::string_view name = "OutputOptions";
  static constexpr auto fields = std::tuple{
      with_default("value_format", &R::value_format, korven::osc::ValueFormat::Float),
      with_default("bundle", &R::bundle, false),
      with_default("rate_hz", &R::rate_hz, 60),
      with_default("send_release", &R::send_release, true),
  };
};

// `listen` is described as plain text, so the descriptor itself does not check it; text that is no
// address shows up later, when ReceiveOptions::listen_ip returns none.
template <>
struct korven::encoding::Describe<korven::osc::ReceiveOptions> {
  using R = korven::osc::ReceiveOptions;
  static constexpr std::string_view name = "ReceiveOptions";
  static constexpr auto fields = std::tuple{
      with_default("fixed_map", &R::fixed_map, true),
      with_default("frame_timeout_ms", &R::frame_timeout_ms, 1000u),
      default_from("listen", &R::listen, &korven::osc::default_listen),
  };
};

// `name` and `port` have to be given, although the struct starts with an empty name and port 0. An
// empty `passcode` is left out on writing, so the key appears just for targets that have one.
template <>
struct korven::encoding::Describe<korven::osc::Target> {
  using R = korven::osc::Target;
  static constexpr std::string_view name = "Target";
  static constexpr auto fields = std::tuple{
      required("name", &R::name),
      default_from("host", &R::host, &korven::osc::default_host),
      required("port", &R::port),
      with_default("bundle", &R::bundle, false),
      with_default("passcode", &R::passcode, "").omit_when(""),
  };
};

// A Template built in code starts with no `args`, but one read without that key gets a single
// Float value argument. That is why an empty list must be written out: dropping it would bring the
// default argument back on the next read.
template <>
struct korven::encoding::Describe<korven::osc::Template> {
  using R = korven::osc::Template;
  static constexpr std::string_view name = "Template";
  static constexpr auto fields = std::tuple{
      required("kind", &R::kind),
      with_default("enabled", &R::enabled, true),
      required("address", &R::address),
      default_from("args", &R::args, &korven::osc::default_value_args),  // written also when empty
      with_default("min", &R::min, 0.0f),
      with_default("max", &R::max, 1.0f),
      with_default("invert", &R::invert, false),
      with_default("target", &R::target, ""),
      empty_when_absent("addresses", &R::addresses, MapOf<Text>{}),
  };
};

// Unlike a template, a binding has no default argument list to fall back on. `name` and `preset`
// are optional members, so an absent preset stays distinct from preset 0. The two direction
// addresses and `device` use the empty string for "not set" and are omitted when written.
template <>
struct korven::encoding::Describe<korven::osc::Binding> {
  using R = korven::osc::Binding;
  static constexpr std::string_view name = "Binding";
  static constexpr auto fields = std::tuple{
      optional("name", &R::name),
      with_default("enabled", &R::enabled, true),
      required("source", &R::source),
      with_default("trigger", &R::trigger, korven::osc::Trigger::Press),
      with_default("target", &R::target, ""),
      required("address", &R::address),
      list("args", &R::args),
      with_default("min", &R::min, 0.0f),
      with_default("max", &R::max, 1.0f),
      with_default("invert", &R::invert, false),
      with_default("deadband", &R::deadband, 0.0f),
      with_default("rate_hz", &R::rate_hz, 60),
      with_default("value_type", &R::value_type, korven::osc::ValueType::Float32),
      with_default("curve", &R::curve, korven::osc::Curve::Linear),
      with_default("exponent", &R::exponent, 1.0f),
      with_default("quantize", &R::quantize, 0),
      with_default("press_value", &R::press_value, 1.0f),
      with_default("release_value", &R::release_value, 0.0f),
      with_default("send_release", &R::send_release, true),
      with_default("bipolar", &R::bipolar, false),
      with_default("detent_deadband", &R::detent_deadband, 0.0f),
      with_default("settle_ms", &R::settle_ms, 250u),
      with_default("threshold_low", &R::threshold_low, 0.0f),
      with_default("threshold_high", &R::threshold_high, 1.0f),
      with_default("up_address", &R::up_address, "").omit_when(""),
      with_default("down_address", &R::down_address, "").omit_when(""),
      with_default("device", &R::device, "").omit_when(""),
      optional("preset", &R::preset),
  };
};

// Which of the optional keys matter for an `action` is not expressed here, so a record can be read
// with none of them and its user has to handle each being absent.
template <>
struct korven::encoding::Describe<korven::osc::Feedback> {
  using R = korven::osc::Feedback;
  static constexpr std::string_view name = "Feedback";
  static constexpr auto fields = std::tuple{
      with_default("enabled", &R::enabled, true),
      required("address", &R::address),
      required("action", &R::action),
      optional("key", &R::key),
      optional("color", &R::color),
      optional("off_color", &R::off_color),
      optional("line", &R::line),
  };
};

// `schema_version` must be in the document even though the member starts at 1. Of the lists, just
// `template` names a factory fallback; a document without `target` or `binding` is not given the
// entries that MappingSet::make_default puts there.
template <>
struct korven::encoding::Describe<korven::osc::MappingSet> {
  using R = korven::osc::MappingSet;
  static constexpr std::string_view name = "MappingSet";
  static constexpr auto fields = std::tuple{
      required("schema_version", &R::schema_version),
      default_from("output", &R::output, [] { return korven::osc::OutputOptions{}; }),
      default_from("receive", &R::receive, &korven::osc::ReceiveOptions::make_default),
      list("target", &R::target),
      // A missing list means the built-in templates, an empty one none: so it is always written.
      default_from("template", &R::templates, &korven::osc::factory_templates),
      list("binding", &R::binding),
      list("feedback", &R::feedback),
  };
};
