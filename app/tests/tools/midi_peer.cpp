// Other MIDI software for the page's browser tests: one JACK output and one JACK input.
// Each line on standard input ("B2 07 40") goes out as one message; each message that comes
// in is printed as "in B2 07 40". "ready" is printed once both ports exist.
#include <rtmidi/RtMidi.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void received(double, std::vector<unsigned char>* message, void*) {
  std::string line = "in";
  char hex[4];
  for (unsigned char b : *message) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "korven-peer";
  try {
    RtMidiIn in(RtMidi::UNIX_JACK, name + " in");
    in.ignoreTypes(false, false, false);
    in.setCallback(received);
    in.openVirtualPort("in");
    RtMidiOut out(RtMidi::UNIX_JACK, name + " out");
    out.openVirtualPort("out");
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::vector<unsigned char> bytes;
      std::string word;
      while (words >> word) bytes.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
      if (!bytes.empty()) out.sendMessage(&bytes);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "midi peer: %s\n", e.what());
    return 1;
  }
  return 0;
}
