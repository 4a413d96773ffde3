#pragma once
// One firmware update as its "firmware-update" thread sees it, and the single steps it takes on the shared
// record. Every step takes the state lock for itself and never holds it while sleeping; every wait goes
// through the state's clock, so tests run the 35 s, 120 s and 30 s limits in virtual time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/bytes.hpp"
#include "state/app_state.hpp"
#include "state/firmware_method.hpp"
#include "units/unit_ref.hpp"
#include "util/result.hpp"

namespace korven::app::firmware {

inline constexpr std::uint64_t kSecondUs = 1'000'000;
inline constexpr std::uint64_t kConfirmPollUs = 100'000;
inline constexpr std::uint64_t kConfirmLimitS = 35;
inline constexpr std::uint64_t kDrivePollUs = 400'000;
inline constexpr std::uint64_t kDriveLimitS = 120;
inline constexpr std::uint64_t kReturnPollUs = 400'000;
inline constexpr std::uint64_t kReturnLimitS = 30;
inline constexpr std::size_t kChunkBytes = 55;

inline constexpr std::string_view kDriveName = "RPI-RP2";
inline constexpr std::string_view kDriveMarker = "INFO_UF2.TXT";

struct Job {
  AppState state;
  // The unit being updated and its connection: the selection may move to another unit meanwhile, and each
  // step must still reach this one, on the connection the update began on. Changes once the unit is taken
  // up again after its restart.
  UnitRef unit;
  Bytes image;
  std::string name;
  Method method = Method::Hid;
  std::string version_before;
  // Asked for when the app ends: the transfer aborts and every wait ends (see Stopped).
  std::stop_token stop;
};

// Thrown by the job's clock when its wait is cut short by the app's end; never while the job holds the
// state lock (it does not sleep under it).
struct Stopped {};

// How to recognise the unit when it comes back from its restart.
struct Returning {
  std::optional<std::string> serial;
  // Without a serial: every "usb:" unit that was already there when the job's unit left, which therefore
  // cannot be it.
  std::set<std::string> there_before;
};

struct Phase {
  std::string_view word;
};
struct Sent {
  std::uint64_t bytes = 0;
};
struct Waited {
  std::uint64_t seconds = 0;
};
using Change = std::variant<Phase, Sent, Waited>;

// One change of the record under the lock.
void set(const AppState& state, Change change);
// Closes a succeeded job.
void finish(const AppState& state, const std::string& version_after);
// Closes a failed job in the phase it is in.
void fail(const AppState& state, std::string text);
// Closes the record of a thread that ended by an exception, even past a poisoned lock: a job left running
// would refuse every later start and keep the USB watch standing still.
void abandon(const AppState& state, std::string text);

// Closes the job's unit before it restarts and notes how to know it again.
Returning leave(Job& job);

Result<std::string, AppError> verify(Job& job);
Result<std::string, AppError> run_hid(Job& job);
Result<std::string, AppError> run_bootsel(Job& job);
// Success once the returning unit is the selected unit again (job.unit_id then names it).
Status<AppError> wait_for_device(Job& job, const Returning& returning);

// The mounted boot drive under `root`: "Volumes", then "media/{user}" and "run/media/{user}" when a user is
// given; a folder counts only with the drive's marker file in it.
std::optional<std::filesystem::path> bootsel_volume(const std::filesystem::path& root, const char* user);

// The thread's whole work; closes the record whatever happens.
void run(Job job);

}  // namespace korven::app::firmware
