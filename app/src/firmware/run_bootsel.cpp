// The unit restarts into the RP2040 boot ROM, whose drive takes the image as a file; a simulated unit takes
// it straight away.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "firmware/firmware_commands.hpp"
#include "firmware/job.hpp"
#include "util/str_cat.hpp"

namespace korven::app::firmware {
namespace {

constexpr std::uint8_t kToBootloader = 1;
constexpr std::uint8_t kQuery = 0;
constexpr std::uint8_t kWithdraw = 1;

// While the answer is kWaiting the polling goes on, and kYes lets the update continue; any other
// value ends it with an error. kNoAnswer is also what confirmed reports itself when the time runs
// out.
enum : std::uint8_t { kWaiting = 1, kYes = 2, kNoAnswer = 4 };

// The subtraction is unsigned, so since must be an earlier reading of the same clock.
std::uint64_t elapsed_us(const AppState& state, std::uint64_t since) {
  return state.clock->now_us() - since;
}

// Waits for the user's answer on the unit's screen.
Status<AppError> confirmed(Job& job) {
  const AppState& state = job.state;
  set(state, Phase{"confirm"});
  const std::uint64_t start = state.clock->now_us();
  while (true) {
    // Sleeps before the lock is taken, so other threads can use the state between polls. When the
    // app is ending, this call throws Stopped and leaves the loop.
    state.clock->sleep_us(kConfirmPollUs);
    std::uint8_t answer = 0;
    {
      // The answer is copied out of this block so that the lock is free again before set takes it
      // and before the next sleep.
      auto inner = state.lock();
      Client* client = open_client(*inner, job.unit);
      if (!client) return Err{AppError::not_connected()};
      auto status = client->confirm_op(kQuery);
      if (!status) return Err{AppError::device(std::move(status).error())};
      answer = status->state;
    }
    if (answer == kYes) {
      set(state, Phase{"rebooting"});
      return Unit{};
    }
    if (answer != kWaiting) return Err{AppError::device(DeviceError::confirm(answer))};
    // Whole seconds are compared: 34,999,999 us counts as 34 and polls again, while 35,000,000 us
    // reaches the limit.
    if (elapsed_us(state, start) / kSecondUs < kConfirmLimitS) continue;
    // The request is withdrawn from the unit before giving up. The result of that is ignored,
    // since the missing answer is the error to report either way.
    auto inner = state.lock();
    Client* client = open_client(*inner, job.unit);
    if (!client) return Err{AppError::not_connected()};
    (void)client->confirm_op(kWithdraw);
    return Err{AppError::device(DeviceError::confirm(kNoAnswer))};
  }
}

// Writes the whole image and returns the system's error text on failure. A failed write may leave
// a partial file on the drive.
Status<std::string> write_file(const std::filesystem::path& target, ByteView bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err{std::system_category().message(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return Err{std::system_category().message(e)};
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  // The boot ROM acts on the file only once it is whole on the drive.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    // EINVAL does not lead here: fsync gives it for files that do not support syncing, and that
    // alone does not fail the copy.
    const int e = errno;
    ::close(fd);
    return Err{std::system_category().message(e)};
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return Err{std::system_category().message(errno)};
  return Unit{};
}

std::optional<std::filesystem::path> look_for_drive(const AppState& state) {
  // Without USER in the environment the pointer is null and only the Volumes folder is tried.
  return bootsel_volume(state.drive_root, std::getenv("USER"));
}

}  // namespace

std::optional<std::filesystem::path> bootsel_volume(const std::filesystem::path& root, const char* user) {
  std::vector<std::filesystem::path> candidates = {root / "Volumes" / kDriveName};
  if (user) {
    candidates.push_back(root / "media" / user / kDriveName);
    candidates.push_back(root / "run" / "media" / user / kDriveName);
  }
  for (const auto& folder : candidates) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder count as no match instead of
    // throwing.
    if (std::filesystem::is_regular_file(folder / kDriveMarker, ec)) return folder;
  }
  return std::nullopt;
}

Result<std::string, AppError> run_bootsel(Job& job) {
  const AppState& state = job.state;
  // The restart request, its confirmation and a simulated unit's copy are long unit operations like a
  // reboot; the wait for the drive and for the unit's return hold nothing.
  std::optional<UnitOpLock::Guard> unit_op(state.lock_unit_op());
  bool simulated = false;
  bool asks = false;
  {
    auto inner = state.lock();
    inner->firmware.phase = "rebooting";
    Client* client = open_client(*inner, job.unit);
    if (!client) return Err{AppError::not_connected()};
    // Noted now because it decides below between handing the image straight to the device and
    // waiting for a drive.
    simulated = client->device().description().simulated;
    auto asked = client->reboot_request(kToBootloader);
    if (!asked) return Err{AppError::device(std::move(asked).error())};
    asks = *asked;
  }
  if (asks) {
    // The unit-operation lock stays held while the user decides, so no other long operation starts
    // on the unit meanwhile.
    if (auto yes = confirmed(job); !yes) return Err{std::move(yes).error()};
  }

  if (simulated) {
    {
      auto inner = state.lock();
      inner->firmware.phase = "copying";
      Client* client = open_client(*inner, job.unit);
      if (!client) return Err{AppError::not_connected()};
      // The simulated unit takes the image in one call, so there is no drive to find and no
      // connection to close, and sent jumps straight to the total.
      if (!client->device().inject_firmware(job.image))
        return Err{AppError::message("The simulator rejected the image")};
      inner->firmware.sent = inner->firmware.total;
    }
    return verify(job);
  }

  // Must come before the waits: a list made after the unit's return could contain its new id and
  // so rule it out.
  const Returning returning = leave(job);
  unit_op.reset();

  {
    auto inner = state.lock();
    inner->firmware.phase = "waiting_volume";
    inner->firmware.waited_s = 0;
  }
  const std::uint64_t start = state.clock->now_us();
  std::filesystem::path drive;
  while (true) {
    if (auto found = look_for_drive(state)) {
      drive = *found;
      break;
    }
    const std::uint64_t waited = elapsed_us(state, start);
    set(state, Waited{waited / kSecondUs});
    // Checked after the look, so a drive that appears during the last sleep is still found.
    // Counting sleeps alone, 300 polls of 400 ms make exactly 120 s, which is not over the limit,
    // so one more look follows at 120.4 s.
    if (waited > kDriveLimitS * kSecondUs)
      return Err{AppError::message(str_cat(
          {"The ", kDriveName, " drive did not appear within ", std::to_string(kDriveLimitS), " s"}))};
    state.clock->sleep_us(kDrivePollUs);
  }

  set(state, Phase{"copying"});
  // The name may be a full path, as start passes it; only the last component is used, so
  // /images/new.uf2 is written as new.uf2 on the drive.
  const std::filesystem::path target = drive / commands::firmware_image_name(job.name);
  if (auto written = write_file(target, job.image); !written)
    return Err{AppError::message(str_cat({"Cannot copy to ", target.string(), ": ", written.error()}))};
  set(state, Sent{job.image.size()});

  // The drive goes away once the boot ROM has taken the image; a drive that stays is no failure.
  const std::uint64_t copied = state.clock->now_us();
  // The same 120 s limit bounds this wait, after which the search for the returning unit begins
  // even if the drive is still there.
  while (look_for_drive(state) && elapsed_us(state, copied) < kDriveLimitS * kSecondUs)
    state.clock->sleep_us(kDrivePollUs);

  // leave closed the old connection, so verify can reach the unit only after this has taken it up
  // again and updated job.unit.
  if (auto back = wait_for_device(job, returning); !back) return Err{std::move(back).error()};
  return verify(job);
}

}  // namespace korven::app::firmware
