// Reading a ~30 KB configuration-like TOML document into the tree and printing it back, beside toml++'s own
// parse of the same text, measured in one run. Goal: read + print at most 2x the parse alone.
#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"

namespace {

std::string make_document() {
  std::string t = "schema_version = 1\n\n[device]\nname = \"KORVEN\"\nmidi_channel = 1\n\n[led]\nbrightness = 60\n";
  t += "palette_base = \"korven\"\n\n[osc]\nenabled = true\nhost = \"127.0.0.1\"\nsend_port = 9000\n";
  for (int p = 0; p < 8; ++p) {
    t += "\n[[preset]]\nname = \"Preset " + std::to_string(p + 1) + "\"\n";
    for (int f = 0; f < 4; ++f) {
      t += "\n[[preset.fader]]\nindex = " + std::to_string(f) + "\ncc = " + std::to_string(10 + f) +
           "\ncurve = -50\nresolution = \"14bit\"\npickup = \"scale\"\n";
    }
    for (int k = 0; k < 24; ++k) {
      t += "\n[[preset.key]]\nid = \"pad" + std::to_string(k + 1) + "\"\nmode = \"note\"\nnote = " +
           std::to_string(36 + k) + "\nchannel = 1\n";
      t += "\n[preset.key.led]\nidle = \"#102030\"\npressed = \"#ffffff\"\npress = \"ripple\"\n";
    }
    t += "\n[preset.ambient]\nkind = \"wave\"\ncolors = [\n    \"#ff0000\",\n    \"#00ff00\",\n]\nspeed = 40\n";
  }
  return t;
}

// Rounds of the measured jobs interleaved, best per-call time of each: a shared machine's noise hits all alike.
template <typename... F>
std::vector<double> best_of(int rounds, int reps, F&&... jobs) {
  std::vector<double> best(sizeof...(jobs), 1e300);
  for (int r = 0; r < rounds; ++r) {
    std::size_t k = 0;
    auto run = [&](auto& job) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < reps; ++i) job();
      auto t1 = std::chrono::steady_clock::now();
      best[k] = std::min(best[k], std::chrono::duration<double, std::micro>(t1 - t0).count() / reps);
      ++k;
    };
    (run(jobs), ...);
  }
  return best;
}

}  // namespace

int main() {
  const std::string doc = make_document();
  std::size_t sink = 0;
  auto t = best_of(
      15, 20,
      [&] {
        auto r = toml::parse(doc);
        sink += r ? r.table().size() : 0;
      },
      [&] {
        auto tree = korven::encoding::parse_toml(doc);
        sink += tree ? tree->entries().size() : 0;
      },
      [&] {
        auto tree = korven::encoding::parse_toml(doc);
        sink += tree ? korven::encoding::print_toml(tree.value()).size() : 0;
      });
  const double parse_only = t[0], read_only = t[1], ours = t[2];
  std::printf("document: %zu bytes\n", doc.size());
  std::printf("toml++ parse:           %8.1f us\n", parse_only);
  std::printf("read into tree:         %8.1f us\n", read_only);
  std::printf("read into tree + print: %8.1f us\n", ours);
  std::printf("ratio (read+print / toml++ parse): %.2f (goal <= 2.00)\n", ours / parse_only);
  return sink == 0 ? 1 : 0;
}
