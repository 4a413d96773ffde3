/*
 * Makes port names distinguishable by numbering repeats and then resolving clashes with labels
 * already given out.
 */
#include "midi/port_labels.hpp"

#include <algorithm>

namespace korven::midi {

std::vector<std::string> port_labels(const std::vector<std::string>& names) {
  std::vector<std::string> labels;
  labels.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto earlier = std::count(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]);
    // Names "A (2)", "A", "A" show why the loop is needed: the third becomes "A (2)", which is
    // taken, so it ends as "A (2)'".
    std::string label = earlier == 0 ? names[i] : names[i] + " (" + std::to_string(earlier + 1) + ")";
    while (std::find(labels.begin(), labels.end(), label) != labels.end()) label += '\'';
    labels.push_back(std::move(label));
  }
  return labels;
}

}  // namespace korven::midi
