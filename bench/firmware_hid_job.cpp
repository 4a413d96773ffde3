// A HID firmware job of a 1 MiB image on the built-in simulated unit, against a bare Client::fw_chunk loop
// over the same kind of unit in the same run. Prints chunks per second of each and their ratio (best of
// five). Goal: the job at 0.8 or more of the bare loop.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "firmware/start.hpp"
#include "protocol/bytes.hpp"
#include "state/app_state.hpp"
#include "units/stand_in_image.hpp"

namespace {

using Steady = std::chrono::steady_clock;

double job_seconds(const korven::Bytes& image) {
  using namespace korven::app;
  AppState state = AppState::make_default();
  {
    auto inner = state.lock();
    inner->connect_simulator();
    inner->capabilities = *inner->client->capabilities();
    inner->serial = inner->client->version()->serial;
  }
  const auto t0 = Steady::now();
  if (!firmware::start_image(state, image, "bench.uf2", Method::Hid)) return -1;
  // The whole transfer takes some milliseconds: looking every millisecond would add up to one to it.
  while (true) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    FirmwareJob j = state.lock()->firmware;
    if (!j.running) return j.ok ? std::chrono::duration<double>(Steady::now() - t0).count() : -1;
  }
}

double bare_seconds(const korven::Bytes& image) {
  using namespace korven::app;
  AppState state = AppState::make_default();
  auto inner = state.lock();
  inner->connect_simulator();
  korven::Client& client = *inner->client;
  const korven::ByteView all(image);
  const auto t0 = Steady::now();
  if (!client.fw_begin(static_cast<std::uint32_t>(image.size()), 0)) return -1;
  for (std::size_t at = 0; at < image.size(); at += 55)
    if (!client.fw_chunk(static_cast<std::uint32_t>(at),
                         all.subspan(at, std::min<std::size_t>(55, image.size() - at))))
      return -1;
  const double s = std::chrono::duration<double>(Steady::now() - t0).count();
  (void)client.fw_abort();
  return s;
}

}  // namespace

int main() {
  const korven::Bytes image = korven::app::stand_in_image("bench", 2048);  // 1 MiB
  const double chunks = static_cast<double>((image.size() + 54) / 55);
  double job = 1e9;
  double bare = 1e9;
  for (int run = 0; run < 30; ++run) {
    const double j = job_seconds(image);
    const double b = bare_seconds(image);
    if (j < 0 || b < 0) {
      std::fprintf(stderr, "a transfer failed\n");
      return 1;
    }
    job = std::min(job, j);
    bare = std::min(bare, b);
  }
  std::printf("image %zu bytes, %.0f chunks of 55 bytes\n", image.size(), chunks);
  std::printf("HID job (built-in unit):  %10.0f chunks/s  (%.3f s)\n", chunks / job, job);
  std::printf("bare fw_chunk loop:       %10.0f chunks/s  (%.3f s)\n", chunks / bare, bare);
  std::printf("ratio job/bare:           %10.3f  (goal >= 0.8)\n", bare / job);
  return 0;
}
