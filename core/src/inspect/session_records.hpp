#pragma once
// What the running inspection answers about the keys step.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korven::inspect {

struct KeyTally {
  std::uint32_t presses = 0;
  std::uint32_t releases = 0;
  bool chatter = false;  // bounced at least once; never cleared
  bool down = false;     // the last event was a press

  bool operator==(const KeyTally&) const = default;
};

struct KeyProgress {
  std::vector<std::string> expected;
  std::map<std::string, KeyTally> tally;  // by the identifier's bytes
  std::vector<std::string> done;          // expected keys pressed and released, in expected order
  std::vector<std::string> missing;       // the other expected keys
  std::vector<std::string> chatter;       // in identifier order
  std::vector<std::string> held;          // in identifier order
  bool complete = false;

  bool operator==(const KeyProgress&) const = default;
};

}  // namespace korven::inspect
