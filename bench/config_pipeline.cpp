// The app's whole handling of a document (lenient read, validation, compaction and printing) for the
// factory default, beside a bare toml++ parse of the same text. Goal: within 5x of the bare parse.
#include <toml++/toml.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "config/validate.hpp"

using namespace korven::config;

namespace {

// Mean microseconds for one call of f. The clock is read only before and after the whole loop, so
// its own cost is spread over the rounds; rounds is the divisor and must be above zero.
template <typename F>
double micros_per_call(F&& f, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / rounds;
}

}  // namespace

int main() {
  auto written = to_toml(factory_default());
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().text().c_str());
    return 1;
  }
  const std::string text = written.value();
  // Sums something from every measured call and is read by the exit status, so the optimiser
  // cannot drop the work being timed.
  std::size_t sink = 0;
  auto pipeline = [&] {
    auto read = parse_lenient(text);
    if (!read) return;
    sink += validate(read->config).errors.size();
    auto out = to_toml(read->config);
    if (out) sink += out->size();
  };
  auto bare = [&] {
    auto table = toml::parse(text);
    sink += table ? table.table().size() : 0;
  };
  // Three untimed passes of both jobs keep first-use costs such as cold caches out of the figures.
  for (int i = 0; i < 3; ++i) {
    pipeline();
    bare();
  }
  const int rounds = 50;
  const double p = micros_per_call(pipeline, rounds);
  // The short job gets 500 rounds against 50 for a steadier mean. Each mean is divided by its own
  // count, so p / b still compares single calls.
  const double b = micros_per_call(bare, rounds * 10);
  std::printf("factory default: %zu bytes of TOML\n", text.size());
  std::printf("lenient read + validate + compact + print: %10.1f us\n", p);
  std::printf("toml++ parse alone:                       %10.1f us\n", b);
  std::printf("ratio: %.1fx (goal: at most 5x)\n", p / b);

  // Read once, outside the timers, so the validate and print figures below hold no parsing.
  const Config config = parse_lenient(text)->config;
  std::printf("  of which lenient read %.1f us, validate %.1f us, compact + print %.1f us\n",
              micros_per_call([&] { sink += parse_lenient(text).ok(); }, rounds),
              micros_per_call([&] { sink += validate(config).errors.size(); }, rounds),
              micros_per_call([&] { sink += to_toml(config)->size(); }, rounds));
  return sink == 0xFFFFFFFF ? 1 : 0;
}
