#pragma once
// The factory lists the default mapping is built from: two destinations, one template per control kind, and
// the bindings for the show-control preset (4) and the social-VR preset (5). Fresh records on every call.
#include <vector>

#include "osc/mapping.hpp"

namespace korven::osc {

std::vector<Target> factory_targets();
std::vector<Template> factory_templates();
std::vector<Binding> factory_bindings();

}  // namespace korven::osc
