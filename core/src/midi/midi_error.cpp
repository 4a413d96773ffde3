/*
 * Turns a MIDI error into one sentence by setting its stored text, a reason or a port label, into
 * wording fixed by its kind.
 */
#include "midi/midi_error.hpp"

#include "util/str_cat.hpp"

namespace korven::midi {

std::string MidiError::display() const {
  switch (kind) {
    case Kind::Unavailable:
      return str_cat({"could not open MIDI: ", text});
    case Kind::InputMissing:
      return str_cat({"no MIDI input port named `", text, "`"});
    case Kind::OutputMissing:
      return str_cat({"no MIDI output port named `", text, "`"});
    case Kind::Busy:
      return str_cat({"could not connect to the MIDI port: ", text});
    case Kind::Message:
      return str_cat({"not a MIDI message the monitor sends: ", text});
  }
  // Reached only if kind holds a value outside the enumerators.
  return {};
}

}  // namespace korven::midi
