// Analysis of a full ADC capture (4,096 conversion words of 8 inputs: 512 readings each, a direct transform
// per input) and, when korven-sim offers its capture, the fetch of a capture of its maximum size over the
// socket as the app's command makes it (start, reads of 25 words with 0.1 ms pauses). Prints both times
// and their ratio. Goal: the analysis takes under a tenth of the command. KORVEN_SIM names another
// korven-sim.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "device/capabilities.hpp"
#include "device/client.hpp"
#include "inspect/analysis.hpp"
#include "inspect/capture.hpp"
#include "link/socket_device.hpp"
#include "protocol/commands.hpp"

using namespace korven;
using namespace korven::inspect;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Builds 4096 words with the input number in the top four bits and the reading in the low twelve.
// Inputs run from 7 down to 0 and repeat: word 0 is input 7, word 7 is input 0, word 8 is input 7
// again.
std::vector<std::uint16_t> synthetic_capture() {
  std::vector<std::uint16_t> words;
  for (unsigned k = 0; k < 4096; ++k) {
    const unsigned input = 7 - k % 8;
    // Words are 28.4 us apart, so one input is read every 8 * 28.4 = 227.2 us, about 4400 times a
    // second, far above twice the 344 Hz of the sine.
    const double t = static_cast<double>(k) * 28400e-9;
    // Stays within 1900 to 2104, so the value fits twelve bits and cannot spill into the input
    // number.
    const double v =
        2000 + 100 * std::sin(2 * 3.141592653589793 * 344 * t) + static_cast<double>((k * 7) % 5);
    words.push_back(static_cast<std::uint16_t>(input << 12 | static_cast<unsigned>(v)));
  }
  return words;
}

// The median keeps a few disturbed runs from moving the result: with 21 runs it is t[10] after
// sorting. runs must be at least 1.
double median_analysis_ms(const std::vector<std::uint16_t>& words, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    // 28400 is the word spacing in nanoseconds, the same 28.4 us that synthetic_capture uses.
    const AdcAnalysis a = analyse(words, 28400, 8, 0);
    t.push_back(ms_since(start));
    if (a.inputs.size() != 8) std::puts("unexpected analysis");
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

#ifdef KORVEN_SIM_PATH
// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back. The
// socket is closed before returning so that the simulator can bind the port itself.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// Milliseconds from start to the last word; negative when the capture could not be had.
double fetch_ms(Client& client, std::vector<std::uint16_t>& words) {
  const auto start = Clock::now();
  auto started = client.call(cmd::ADC_CAPTURE, adc_start_payload(0));
  if (!started) return -1;
  auto s = AdcCaptureStart::decode(started->payload);
  if (!s) return -1;
  CaptureRun run(s->count);
  std::uint16_t offset = 0;
  // The five-second limit is checked between reads and covers the start command too.
  while (ms_since(start) < 5000) {
    auto reply = client.call_within_raw(cmd::ADC_CAPTURE, adc_read_payload(offset), false);
    if (!reply) return -1;
    // Status 7 does not end the fetch: the words gathered so far are dropped and reading begins
    // again at offset 0. Any other non-zero status gives up below.
    if (reply->status == 7) {
      run.words.clear();
      offset = 0;
    } else {
      auto chunk = decode_adc_chunk(reply->payload);
      if (reply->status != 0 || !chunk) return -1;
      auto p = run.absorb(chunk.value());
      if (!p) return -1;
      if (p->kind == CaptureProgress::Kind::Complete) {
        // The caller's vector is replaced only by a complete capture, so a failed fetch leaves the
        // words of an earlier one in place.
        words = run.words;
        return ms_since(start);
      }
      offset = p->next;
      // Nothing to take yet: wait 5 ms and skip the 0.1 ms pause that follows an ordinary read.
      if (p->kind == CaptureProgress::Kind::Idle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return -1;
}

void against_sim() {
  // A writable array, because mkdtemp puts the chosen name over the X characters.
  char dir[] = "/tmp/korven-bench-XXXXXX";
  if (!::mkdtemp(dir)) return;
  const std::string flash = std::string(dir) + "/virtual-flash.bin";
  const std::uint16_t port = free_port();
  const std::string port_text = std::to_string(port);
  const pid_t pid = ::fork();
  // The child sends its output to /dev/null to keep it out of the benchmark's. execl returns only
  // on failure; _exit then ends the child without flushing stdio buffers inherited from the
  // parent.
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    const char* program = std::getenv("KORVEN_SIM") ? std::getenv("KORVEN_SIM") : KORVEN_SIM_PATH;
    ::execl(program, program, "--flash", flash.c_str(), "--serve", "--host", "127.0.0.1", "--port",
            port_text.c_str(), "--exit-with-parent", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::unique_ptr<SocketDevice> dev;
  // The simulator needs time to start listening, so connecting is tried up to 100 times, 50 ms
  // apart.
  for (int i = 0; i < 100 && !dev; ++i) {
    auto d = SocketDevice::connect(SocketAddress::tcp("127.0.0.1", port));
    if (d)
      dev = std::move(d).value();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (dev) {
    // Scoped to this block, so the client is destroyed before the simulator is told to stop.
    Client client(std::move(dev));
    bool offered = false;
    // The capture flag may be missing from the first answers, so it is asked for up to 100 times,
    // 10 ms apart.
    for (int i = 0; i < 100 && !offered; ++i) {
      auto caps = client.capabilities();
      offered = caps && (caps->flags & cap::adc_capture);
      if (!offered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!offered) {
      std::puts("korven-sim does not offer its ADC capture: the fetch is not measured");
    } else {
      std::vector<double> fetches;
      std::vector<std::uint16_t> words;
      for (int i = 0; i < 5; ++i) {
        const double f = fetch_ms(client, words);
        if (f >= 0) fetches.push_back(f);
      }
      if (fetches.empty()) {
        std::puts("the capture could not be fetched");
      } else {
        std::sort(fetches.begin(), fetches.end());
        // Failed fetches were left out, so the median is over one to five times; with an even
        // count it is the upper of the middle two.
        const double fetch = fetches[fetches.size() / 2];
        // Analyses the words of the last fetch that succeeded.
        const double analysis = median_analysis_ms(words, 21);
        std::printf("korven-sim capture of %zu words: fetch %.1f ms, analysis %.2f ms, command ~%.1f ms\n",
                    words.size(), fetch, analysis, fetch + analysis);
        // The command is taken as fetch plus analysis: 95 ms and 5 ms would give a share of 5 %.
        std::printf("analysis share of the command: %.1f %% (goal: under 10 %%)\n",
                    100 * analysis / (fetch + analysis));
      }
    }
  } else {
    std::puts("korven-sim did not listen");
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Removed after waitpid, when the simulator has ended, and before rmdir, which takes only an
  // empty directory.
  std::remove(flash.c_str());
  ::rmdir(dir);
}
#endif

}  // namespace

int main() {
  const std::vector<std::uint16_t> words = synthetic_capture();
  const double analysis = median_analysis_ms(words, 21);
  std::printf("analyse: 4096 words, 8 inputs of 512 readings: %.2f ms (median of 21)\n", analysis);
#ifdef KORVEN_SIM_PATH
  // Built in only when KORVEN_SIM_PATH is defined; the synthetic figure above needs no simulator.
  against_sim();
#endif
  return 0;
}
