#pragma once
// The one OSC mapping document of the app: the selected unit's engine holds it and every open unit's engine a
// copy. After each change it is written back to the mapping file in use, owner-only, since targets may hold a
// receiver's passcode.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/describe_report.hpp"
#include "config/report.hpp"
#include "encoding/describe.hpp"
#include "live/osc_state.hpp"
#include "osc/mapping.hpp"
#include "osc/mapping_describe.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

// The answer of every mapping command.
struct MappingDraft {
  osc::MappingSet mapping;
  std::string toml;
  config::Report report;
  std::optional<std::string> path;
  std::optional<std::string> notice;
  OscState osc;
};

// Brings the bridge in line, then the mapping with its checks, the file in use and the notice (answered
// once).
Result<MappingDraft, AppError> mapping_draft(Inner& inner);
// Writes the mapping to the file in use, if there is one.
Status<AppError> autosave_mapping(Inner& inner);
// Takes a preset file's bindings into the mapping (to `preset` when one preset is loaded); the number taken
// in. Never fails: what went wrong becomes the notice.
std::size_t merge_bindings(Inner& inner, std::vector<osc::Binding> bindings,
                           std::optional<std::uint8_t> preset);
// At start-up: the stored mapping document, or the factory one with a notice when the file is broken.
void load_default_mapping(Inner& inner);

// The bodies of mapping_load_file and mapping_save_file once the grant was checked.
Result<MappingDraft, AppError> use_loaded_mapping(Inner& inner, const std::filesystem::path& path,
                                                  osc::MappingSet mapping);
Result<MappingDraft, AppError> save_mapping_to(Inner& inner, const std::filesystem::path& path);

}  // namespace korven::app

namespace korven::encoding {

template <>
struct Describe<app::MappingDraft> {
  using R = app::MappingDraft;
  static constexpr std::string_view name = "MappingDraft";
  static constexpr auto fields = std::tuple{required("mapping", &R::mapping), required("toml", &R::toml),
                                            required("report", &R::report),   nullable("path", &R::path),
                                            nullable("notice", &R::notice),   required("osc", &R::osc)};
};

}  // namespace korven::encoding
