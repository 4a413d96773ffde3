#include "firmware/start.hpp"

#include <cerrno>
#include <memory>
#include <system_error>

#include "file/regular_file.hpp"
#include "firmware/job.hpp"
#include "protocol/uf2.hpp"
#include "state/background_threads.hpp"
#include "units/unit_id.hpp"
#include "util/str_cat.hpp"

namespace korven::app::firmware {
namespace {

// A picked path may lead to a FIFO, a device or a huge sparse file; none of them may hold the main thread.
Result<Bytes, std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, uf2::kMaxImageFile);
  if (bytes) return std::move(bytes).value();
  switch (bytes.error()) {
    case EINVAL:
      return Err{std::string("Not a regular file")};
    case EFBIG:
      return Err{str_cat({"File too large for a firmware image (more than ",
                          std::to_string(uf2::kMaxImageFile), " bytes)"})};
    default:
      return Err{std::system_category().message(bytes.error())};
  }
}

// The job's waits go through this clock: once the app asks the job to stop, the wait in progress (at most
// one poll interval) is the last.
class StoppingClock : public Clock {
 public:
  StoppingClock(std::shared_ptr<Clock> clock, std::stop_token stop)
      : clock_(std::move(clock)), stop_(std::move(stop)) {}
  std::uint64_t now_us() override { return clock_->now_us(); }
  void sleep_us(std::uint64_t us) override {
    if (stop_.stop_requested()) throw Stopped{};
    clock_->sleep_us(us);
    if (stop_.stop_requested()) throw Stopped{};
  }

 private:
  std::shared_ptr<Clock> clock_;
  std::stop_token stop_;
};

}  // namespace

Status<AppError> start(const AppState& state, const std::filesystem::path& path, Method method) {
  auto image = read_file(path);
  if (!image) return Err{AppError::message(str_cat({"Cannot read ", path.string(), ": ", image.error()}))};
  return start_image(state, std::move(image).value(), path.string(), method);
}

// How long a start waits for the unit-operation lock before it refuses.
constexpr std::chrono::milliseconds kBusyUnitWait{3000};

Status<AppError> start_image(const AppState& state, Bytes image, std::string name, Method method) {
  const std::string shown = file_name(std::filesystem::path(name));
  if (auto checked = uf2::check_korven(image); !checked)
    return Err{AppError::message(str_cat({shown, " is ", checked.error()}))};
  if (!uf2::is_complete(image))
    return Err{AppError::message(str_cat({shown, " is an incomplete UF2 image"}))};

  Job job{.state = state,
          .unit = {},
          .image = std::move(image),
          .name = std::move(name),
          .method = method,
          .version_before = {},
          .stop = {}};
  {
    // A write, preview or other long unit operation holds the unit-operation lock; the update's transfer
    // takes it too, so it would interleave with neither. Brief holders (a USB probe, a poll) are waited
    // out; a long operation is refused rather than holding the page's call.
    auto idle = state.unit_op->try_lock_for_ignoring_poison(kBusyUnitWait);
    auto inner = state.lock();
    if (inner->firmware.running) return Err{AppError::message("A firmware update is already running")};
    if (!idle)
      return Err{AppError::message(
          "Another operation on the device is running; start the update when it has ended")};
    if (!inner->capabilities) return Err{AppError::not_connected()};
    const std::uint32_t flags = inner->capabilities->flags;
    if (method == Method::Bootsel && !(flags & cap::bootsel))
      return Err{AppError::message("This device cannot reboot into BOOTSEL")};
    if (method == Method::Hid && !(flags & cap::fw_update))
      return Err{AppError::message("This device does not accept firmware over Raw HID")};
    if (inner->selected_id == unit_id::kVirtual)
      return Err{AppError::message("The Virtual device runs the firmware of this Tobrin")};
    if (!inner->client || !inner->selected_id) return Err{AppError::not_connected()};
    auto version = inner->client->version();
    if (!version) return Err{AppError::device(std::move(version).error())};

    job.unit = UnitRef{*inner->selected_id, inner->client->link()};
    job.version_before = version->firmware;
    FirmwareJob& record = inner->firmware;
    record = FirmwareJob{};
    record.phase = "reading";
    record.version_before = version->firmware;
    record.total = job.image.size();
    record.running = true;
    record.method = method;
  }

  try {
    background_threads().start("firmware-update", [job = std::move(job)](std::stop_token stop) mutable {
      job.state.clock = std::make_shared<StoppingClock>(job.state.clock, stop);
      job.stop = std::move(stop);
      run(std::move(job));
    });
  } catch (const std::system_error& e) {
    std::string text = str_cat({"Cannot start the update thread: ", e.code().message()});
    // The record is already running: left so, every later start would be refused.
    fail(state, text);
    return Err{AppError::message(std::move(text))};
  }
  return Unit{};
}

}  // namespace korven::app::firmware
