// The adc_capture command at the unit's largest capture (count 0) against korven-sim started as the virtual
// unit: the command's time from the call to its answer, and the time its analysis takes on the same
// readings. Goal: the analysis under a tenth of the command.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "inspect/analysis.hpp"
#include "testbench/bench_commands.hpp"
#include "state/app_state.hpp"
#include "units/virtual_device.hpp"

namespace {

using Steady = std::chrono::steady_clock;

// Takes a copy because it sorts. The list must not be empty; with seven values it picks index 3,
// the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The conversion words of an answer again, round-robin in input order.
std::vector<std::uint16_t> words_of(const korven::inspect::AdcAnalysis& a) {
  std::vector<std::uint16_t> words;
  // Inputs can hold different numbers of samples. With three and two, the order is a0 b0 a1 b1 a2:
  // a shorter input just drops out of the later rounds.
  std::size_t longest = 0;
  for (const auto& in : a.inputs) longest = std::max(longest, in.samples.size());
  for (std::size_t k = 0; k < longest; ++k)
    for (const auto& in : a.inputs)
      if (k < in.samples.size()) words.push_back(static_cast<std::uint16_t>(in.input << 12 | in.samples[k]));
  return words;
}

}  // namespace

int main() {
  using namespace korven;
  using namespace korven::app;
  // Keeps a simulator chosen by the caller and otherwise uses the built-in path. It has to be set
  // before the spawn below.
  if (!std::getenv("KORVEN_SIM")) setenv("KORVEN_SIM", KORVEN_SIM_PATH, 1);
  char tmpl[] = "/tmp/korven-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  int rc = 0;
  {
    std::optional<std::string> set_aside;
    auto sim = virtual_device::spawn(dir, set_aside);
    if (!sim) {
      std::fprintf(stderr, "korven-sim did not start: %s\n", sim.error().view().message.c_str());
      return 1;
    }
    // Declared after sim and therefore destroyed before it, so the connection goes first. Both are
    // gone when the block ends, before the folder is removed.
    AppState state = AppState::make_default();
    if (!state.lock()->connect_socket(sim->socket().string())) {
      std::fprintf(stderr, "no connection to korven-sim\n");
      return 1;
    }
    // An odd number, so the median is a measured value.
    const int rounds = 7;
    std::vector<double> command, analysis;
    std::size_t words = 0;
    std::uint8_t inputs = 0;
    for (int i = 0; i < rounds && rc == 0; ++i) {
      const auto t0 = Steady::now();
      auto answer = commands::adc_capture(state, 0);
      const auto t1 = Steady::now();
      if (!answer) {
        std::fprintf(stderr, "adc_capture failed: %s\n", answer.error().display().c_str());
        rc = 1;
        break;
      }
      // Rebuilding the words lies between the two timed stretches and counts towards neither.
      const std::vector<std::uint16_t> w = words_of(*answer);
      inputs = static_cast<std::uint8_t>(answer->inputs.size());
      const auto t2 = Steady::now();
      // Gets the conversion time, input count and restarts of the answer itself, so it repeats the
      // analysis on the same readings.
      const inspect::AdcAnalysis again = inspect::analyse(w, answer->conv_ns, inputs, answer->restarts);
      const auto t3 = Steady::now();
      // A different number of inputs means the rebuilt words do not match the capture; the run
      // then ends without figures and returns 1.
      if (again.inputs.size() != answer->inputs.size()) rc = 1;
      words = w.size();
      command.push_back(ms_between(t0, t1));
      analysis.push_back(ms_between(t2, t3));
    }
    if (rc == 0) {
      // With a command of 50 ms and an analysis of 4 ms the share is 8.0 % and the goal is met, as
      // 4 is under 5. A missed goal is only printed and leaves the exit status alone.
      const double c = median(command), a = median(analysis);
      std::printf("adc_capture {\"count\":0} against korven-sim, %zu words of %u inputs, median of %d:\n", words,
                  inputs, rounds);
      std::printf("  command:  %.1f ms\n", c);
      std::printf("  analyse:  %.2f ms\n", a);
      std::printf("  analysis share %.1f %%; goal under 10 %%: %s\n", 100 * a / c, a < c / 10 ? "met" : "NOT met");
    }
  }
  std::filesystem::remove_all(dir);
  return rc;
}
