// The whole UF2 file to the unit over the report protocol, in 55-byte chunks, then its commit.
#include <algorithm>
#include <chrono>
#include <optional>

#include "firmware/job.hpp"
#include "util/crc32.hpp"

namespace korven::app::firmware {
namespace {

// Only when another thread waits for the state lock: the pump and the page's commands go on during a long
// transfer, and an uncontended transfer runs at the unit's speed.
constexpr auto kYield = std::chrono::microseconds(100);

AppError link_error(DeviceError e) {
  return AppError::device(std::move(e));
}

// From the start of the transfer to the unit's answer to the commit: whether the unit is simulated and
// whether it restarts.
Status<AppError> transfer(Job& job, bool& simulated, bool& restarts) {
  const AppState& state = job.state;
  const ByteView image(job.image);
  const std::uint32_t crc = crc32(image);
  const auto size = static_cast<std::uint32_t>(image.size());

  {
    auto inner = state.lock();
    Client* client = open_client(*inner, job.unit);
    if (!client) return Err{AppError::not_connected()};
    // Nothing began on a refused start, so there is nothing to abort.
    if (auto begun = client->fw_begin(size, crc); !begun) return Err{link_error(std::move(begun).error())};
    inner->firmware.phase = "transferring";
  }

  // The lock is kept from chunk to chunk while nobody waits for it: taking it for every chunk cost a fifth
  // of a fast transfer. A waiter gets it after the chunk in progress.
  std::optional<StateLock::Guard> held;
  for (std::size_t offset = 0; offset < image.size(); offset += kChunkBytes) {
    const std::size_t n = std::min(kChunkBytes, image.size() - offset);
    if (!held) held.emplace(state.lock());
    Inner& inner = **held;
    Client* client = open_client(inner, job.unit);
    if (!client) return Err{AppError::not_connected()};
    if (job.stop.stop_requested()) {  // the app is ending: the unit keeps the firmware it has
      (void)client->fw_abort();
      return Err{AppError::message("The update was stopped: Tobrin was closed")};
    }
    auto taken = client->fw_chunk(static_cast<std::uint32_t>(offset), image.subspan(offset, n));
    if (!taken) {
      (void)client->fw_abort();
      return Err{link_error(std::move(taken).error())};
    }
    inner.firmware.sent = offset + n;
    if (state.inner->waiting() > 0) {
      held.reset();
      state.inner->let_waiters_in(kYield);
    }
  }
  held.reset();

  {
    auto inner = state.lock();
    inner->firmware.phase = "committing";
    Client* client = open_client(*inner, job.unit);
    if (!client) return Err{AppError::not_connected()};
    simulated = client->device().description().simulated;
    auto committed = client->fw_commit();
    if (!committed) {
      (void)client->fw_abort();
      return Err{link_error(std::move(committed).error())};
    }
    restarts = *committed;
  }

  return Unit{};
}

}  // namespace

Result<std::string, AppError> run_hid(Job& job) {
  const AppState& state = job.state;
  bool simulated = false;
  bool restarts = false;
  {
    // The transfer is a long unit operation: no write, preview or calibration goes between its chunks.
    auto unit_op = state.lock_unit_op();
    auto transferred = transfer(job, simulated, restarts);
    if (!transferred) return Err{std::move(transferred).error()};
  }

  if (restarts) {
    set(state, Phase{"rebooting"});
    // A simulated unit restarts in place; a unit on USB vanishes and comes back as a new interface.
    if (!simulated) {
      const Returning returning = leave(job);
      if (auto back = wait_for_device(job, returning); !back) return Err{std::move(back).error()};
    }
  }
  return verify(job);
}

}  // namespace korven::app::firmware
