#pragma once
// Findings of validation. A rule code is E (refuses a write), W (shown) or H (notice) and two
// digits; paths name list entries by their position in the document, counted from 0.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korven::config {

struct Issue {
  std::string rule;
  std::string path;
  std::string message;

  static Issue make(std::string_view rule, std::string path, std::string message) {
    return Issue{std::string(rule), std::move(path), std::move(message)};
  }
  bool operator==(const Issue&) const = default;
};

struct Report {
  std::vector<Issue> errors;
  std::vector<Issue> warnings;

  void error(std::string_view rule, std::string path, std::string message) {
    errors.push_back(Issue::make(rule, std::move(path), std::move(message)));
  }
  void warning(std::string_view rule, std::string path, std::string message) {
    warnings.push_back(Issue::make(rule, std::move(path), std::move(message)));
  }
  bool operator==(const Report&) const = default;
};

}  // namespace korven::config
