#pragma once
// The port lists the page chooses from, by label (see port_labels).
#include <optional>
#include <string>
#include <vector>

#include "midi/midi_backend.hpp"

namespace korven::midi {

// Labels of every input (output) port, in the service's order, the empty label left out.
Result<std::vector<std::string>, MidiError> input_ports(MidiBackend& via = backend());
Result<std::vector<std::string>, MidiError> output_ports(MidiBackend& via = backend());

// The index of the first port whose label is exactly `label`, the empty label counted.
std::optional<std::size_t> find_port(const std::vector<std::string>& names, const std::string& label);

}  // namespace korven::midi
