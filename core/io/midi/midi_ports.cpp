/*
 * Lists and finds ports by the labels port_labels derives from the service's names. Each listing
 * opens a client just long enough to read the names.
 */
#include "midi/midi_ports.hpp"

#include "midi/port_labels.hpp"

namespace korven::midi {
namespace {

std::vector<std::string> listed(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (auto& label : port_labels(names))
    if (!label.empty()) out.push_back(std::move(label));
  return out;
}

}  // namespace

Result<std::vector<std::string>, MidiError> input_ports(MidiBackend& via) {
  auto client = via.input_client();
  if (!client) return Err{std::move(client).error()};
  return listed((*client)->port_names());
}

Result<std::vector<std::string>, MidiError> output_ports(MidiBackend& via) {
  auto client = via.output_client();
  if (!client) return Err{std::move(client).error()};
  return listed((*client)->port_names());
}

std::optional<std::size_t> find_port(const std::vector<std::string>& names, const std::string& label) {
  const auto labels = port_labels(names);
  // Empty labels keep their place, because connect() needs the service's own index: with "A", "",
  // "B", looking for "B" gives 2, although listed() shows it second.
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == label) return i;
  return std::nullopt;
}

}  // namespace korven::midi
