#pragma once
// Ports are listed and chosen by labels unique within one list, since the service may report the same name
// twice (two units of one model) or not at all.
#include <string>
#include <vector>

namespace korven::midi {

// One label per name, in order: the name; for its second and later repeats "{name} ({n})"; then apostrophes
// until it differs from every earlier label. An unreadable name is passed as "".
std::vector<std::string> port_labels(const std::vector<std::string>& names);

}  // namespace korven::midi
