#pragma once
// What differs between the three places records are read from. Everything else about reading is shared.
//
//                               config documents     mapping document          JSON values
//  member order                 document             document                  byte order of names (the tree
//                                                                              from nlohmann keeps it)
//  date-time under a text key   its text             refused, found "map"      (none in JSON)
//  date-time found elsewhere    string "<text>"      map                       -
//  enumeration, other kind      "invalid type: unit  "wanted string or         "invalid type: <found>,
//                                variant, expected    table"                    expected string or map"
//                                string only"
//  array form longer than rec.  refused              ignored                   refused
//  null                         -                    -                         none for optional fields
//  refusals keep spans          no (key path only)   yes (positioned display)  no (message only)
//
// The inspection records' JSON (kInspectText for history lines, kInspectValue for a command argument) is
// JSON read from a tree that keeps document order and repeated keys, with unknown keys passed over and
// optional fields taking a place of their own in the array form.
#include <cstdint>

namespace korven::encoding {

struct Policy {
  enum class Dialect : std::uint8_t { ConfigToml, MappingToml, Json };
  Dialect dialect;
  bool refuse_surplus;  // an array form with elements beyond the last field
  bool null_is_none;    // null reads as none for an optional field
  bool keep_spans;      // refusals carry the span of what they refused
  bool skip_unknown = false;         // an unknown key is read over instead of refused
  bool positions_hold_none = false;  // the array form must fill optional fields too (null for none)
  bool surplus_is_trailing = false;  // an over-long array form is trailing text, not a length refusal

  bool operator==(const Policy&) const = default;
};

inline constexpr Policy kConfigToml{Policy::Dialect::ConfigToml, true, false, false};
inline constexpr Policy kMappingToml{Policy::Dialect::MappingToml, false, false, true};
inline constexpr Policy kJson{Policy::Dialect::Json, true, true, false};
inline constexpr Policy kInspectText{Policy::Dialect::Json, true, true, false, true, true, true};
inline constexpr Policy kInspectValue{Policy::Dialect::Json, true, true, false, true, true, false};

}  // namespace korven::encoding
