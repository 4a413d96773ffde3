#pragma once
// Reports travel to the page inside command results; they are never read back.
#include <tuple>

#include "config/report.hpp"
#include "encoding/describe.hpp"

namespace korven::encoding {

template <>
struct Describe<config::Issue> {
  using R = config::Issue;
  static constexpr std::string_view name = "Issue";
  static constexpr auto fields =
      std::tuple{required("rule", &R::rule), required("path", &R::path), required("message", &R::message)};
};

template <>
struct Describe<config::Report> {
  using R = config::Report;
  static constexpr std::string_view name = "Report";
  static constexpr auto fields =
      std::tuple{list("errors", &R::errors).write_always(), list("warnings", &R::warnings).write_always()};
};

}  // namespace korven::encoding
