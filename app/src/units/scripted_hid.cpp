#include "units/scripted_hid.hpp"

#include <algorithm>
#include <deque>
#include <fstream>

#include "device/simulator_device.hpp"
#include "link/system_clock.hpp"
#include "protocol/commands.hpp"
#include "protocol/uf2.hpp"

namespace korven::app {

namespace fs = std::filesystem;

// State of one plugged unit, shared by the bus and the handles opened on it, so a handle stays
// valid in memory after the unit is unplugged or replaced.
struct ScriptedHid::Fake {
  Fake(Unit u, std::shared_ptr<Clock> c)
      : unit(std::move(u)), clock(std::move(c)), sim(clock, default_unit_documents(), unit.serial) {}

  // Whether it is on the bus now (a stand-in is off it while it restarts or sits in its boot ROM).
  bool listed(std::uint64_t now) const {
    // A return time that has passed no longer matters, so back_at_us need not be cleared.
    return !gone && !in_boot_rom && (!back_at_us || now >= *back_at_us);
  }

  // The stand-in restarts: every handle opened before goes stale.
  void leave(bool into_boot_rom, std::uint64_t now) {
    // Handles remember the generation they were opened in, so raising it makes all of them fail
    // from here on.
    ++generation;
    pending.clear();
    if (into_boot_rom) {
      in_boot_rom = true;
      drive_at_us = now + kDriveMountUs;
    } else {
      back_at_us = now + kStandInAbsentUs;
    }
  }

  std::mutex mutex;
  Unit unit;
  std::shared_ptr<Clock> clock;
  // Must stay declared after unit and clock: members are initialised in this order and the
  // simulator is built from both.
  SimulatorDevice sim;
  std::deque<Report> pending;  // replies and events not yet read
  std::vector<Frame> received;
  bool gone = false;

  std::uint64_t generation = 0;
  std::optional<bool> leaving;  // set by a request that restarts it (true: into the boot ROM), once replied
  std::optional<std::uint64_t> back_at_us;
  bool in_boot_rom = false;
  std::uint64_t drive_at_us = 0;
  bool drive_mounted = false;
  // When a complete image was first seen on the drive; empty while there is none.
  std::optional<std::uint64_t> image_whole_since_us;
};

namespace {

constexpr char kHex[] = "0123456789abcdef";
// A full-speed interrupt endpoint moves one report per millisecond each way.
constexpr auto kReportPace = std::chrono::milliseconds(1);
constexpr auto kDriveLook = std::chrono::milliseconds(20);
constexpr std::uint8_t kToBootRom = 1;
constexpr std::uint8_t kRestarts = 1;

// Adds the report as one line of lowercase hex: bytes 0x0A 0xFF become "0aff". The file is opened
// and closed each time, so a reader finds every finished line.
void append_record(const std::string& file, ByteView report) {
  std::string line;
  for (std::uint8_t b : report) {
    line += kHex[b >> 4];
    line += kHex[b & 0xF];
  }
  std::ofstream(file, std::ios::app) << line << '\n';
}

// Whether answering `request` with `reply` restarts the unit, and where to.
std::optional<bool> restart_of(const Frame& request, const Frame& reply) {
  // A refused request does not restart the unit.
  if (reply.status != KP_OK) return std::nullopt;
  if (request.cmd == cmd::REBOOT) return !request.payload.empty() && request.payload[0] == kToBootRom;
  if (request.cmd == cmd::FW_COMMIT && !reply.payload.empty() && reply.payload[0] == kRestarts) return false;
  return std::nullopt;
}

// Clears capability bits in a successful reply, so a unit can appear to lack features its
// simulator has. The flags are written back to bytes 12 to 15, lowest first: flags 7 with
// flags_off 2 become 05 00 00 00. A shorter payload is left alone.
void claim_less(Frame& reply, std::uint32_t flags_off) {
  if (flags_off == 0 || reply.status != KP_OK || reply.payload.size() < 16) return;
  const std::uint32_t flags = get_u32(reply.payload, 12) & ~flags_off;
  for (std::size_t i = 0; i < 4; ++i) reply.payload[12 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
}

class FakeHandle : public HidHandle {
 public:
  // Reads the generation without locking, so the caller must hold the unit's mutex, as open()
  // does.
  explicit FakeHandle(std::shared_ptr<ScriptedHid::Fake> fake)
      : fake_(std::move(fake)), generation_(fake_->generation) {}

  int write(ByteView buffer) override {
    // The pause comes before the lock, so a slow write does not hold up a reader.
    if (fake_->unit.stand_in) std::this_thread::sleep_for(kReportPace);
    std::lock_guard lock(fake_->mutex);
    if (stale()) return -1;
    // Report id 0 first, as hidapi takes it.
    const ByteView report = buffer.size() == kHidWriteSize ? buffer.subspan(1) : buffer;
    auto frame = Frame::from_report(report);
    if (!frame) return static_cast<int>(buffer.size());  // a unit ignores what it cannot read
    fake_->received.push_back(*frame);
    if (fake_->unit.record_to) append_record(*fake_->unit.record_to, report);
    auto reply = fake_->sim.transact(*frame);
    // Without a reply the write still succeeds, and the caller notices only when its read finds
    // nothing.
    if (reply) {
      if (frame->cmd == cmd::GET_CAPABILITIES) claim_less(*reply, fake_->unit.flags_off);
      if (fake_->unit.stand_in) fake_->leaving = restart_of(*frame, *reply);
      if (auto bytes = reply->to_report()) fake_->pending.push_back(*bytes);
    }
    return static_cast<int>(buffer.size());
  }

  int read_timeout(std::uint8_t* buffer, std::size_t length, int milliseconds) override {
    {
      // The lock ends with this block, so the wait at the bottom leaves write() free to queue a
      // reply.
      std::lock_guard lock(fake_->mutex);
      if (stale()) return -1;
      // Events are fetched only when no reply waits and no restart is due. Adding more would keep
      // the queue from running out, which is what lets the unit leave the bus.
      if (fake_->pending.empty() && !fake_->leaving) {
        if (auto event = fake_->sim.poll_event()) {
          if (auto bytes = event->to_report()) fake_->pending.push_back(*bytes);
        }
      }
      if (!fake_->pending.empty()) {
        const Report r = fake_->pending.front();
        fake_->pending.pop_front();
        // The reply that announced the restart is out: the unit leaves the bus.
        if (fake_->leaving && fake_->pending.empty()) {
          // This read still delivers the reply, already copied out; the next call on the handle
          // returns -1.
          fake_->leave(*fake_->leaving, fake_->clock->now_us());
          fake_->leaving.reset();
        }
        // What does not fit the caller's buffer is dropped with the report.
        const std::size_t n = std::min(length, r.size());
        std::copy_n(r.begin(), n, buffer);
        return static_cast<int>(n);
      }
    }
    // Nothing comes later but the unit's own events: wait a little, not the whole time-out.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 2)));
    // In hidapi's convention 0 means the time ran out and -1 that the device failed.
    return 0;
  }

  std::string error() override { return "The device has been disconnected"; }

 private:
  bool stale() const { return fake_->gone || fake_->generation != generation_; }

  std::shared_ptr<ScriptedHid::Fake> fake_;
  std::uint64_t generation_;
};

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ScriptedHid::ScriptedHid(std::shared_ptr<Clock> clock, fs::path drive_root, bool drive_thread)
    : clock_(clock ? std::move(clock) : system_clock()), drive_root_(std::move(drive_root)) {
  // Without the thread, the owner has to call boot_rom_pass itself for the drive to do anything.
  if (drive_root_.empty() || !drive_thread) return;
  drive_thread_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      boot_rom_pass();
      std::this_thread::sleep_for(kDriveLook);
    }
  });
}

// The jthread asks its loop to stop and joins it, so destruction may wait for a pass and one
// kDriveLook pause.
ScriptedHid::~ScriptedHid() = default;

void ScriptedHid::plug(Unit unit) {
  auto fake = std::make_shared<Fake>(unit, clock_);
  std::lock_guard lock(mutex_);
  // Plugging into an occupied path replaces the unit there. Handles to the old one fail from now
  // on, while the path keeps its place in the listing order.
  if (auto old = units_.find(unit.path); old != units_.end()) {
    std::lock_guard old_lock(old->second->mutex);
    old->second->gone = true;
  }
  if (std::find(order_.begin(), order_.end(), unit.path) == order_.end()) order_.push_back(unit.path);
  units_[unit.path] = std::move(fake);
}

bool ScriptedHid::unplug(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = std::find(order_.begin(), order_.end(), path);
  if (it == order_.end()) return false;
  // Only the order entry goes. The unit stays in units_, so received() still answers for it and
  // boot_rom_pass can take its drive away.
  order_.erase(it);
  std::lock_guard unit_lock(units_[path]->mutex);
  units_[path]->gone = true;
  return true;
}

std::vector<Frame> ScriptedHid::received(const std::string& path) const {
  std::shared_ptr<Fake> fake;
  {
    std::lock_guard lock(mutex_);
    auto it = units_.find(path);
    if (it == units_.end()) return {};
    // The pointer is copied out so that the list's mutex is free again before the unit's is taken.
    fake = it->second;
  }
  std::lock_guard lock(fake->mutex);
  return fake->received;
}

// Moves each unit in its boot ROM one step per call: mount the drive, wait for a whole image, then
// load it and restart.
void ScriptedHid::boot_rom_pass() {
  if (drive_root_.empty()) return;
  const fs::path drive = drive_root_ / "Volumes" / "RPI-RP2";
  std::vector<std::shared_ptr<Fake>> fakes;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, fake] : units_) fakes.push_back(fake);
  }
  const std::uint64_t now = clock_->now_us();
  // The error_code forms make a missing folder read as an empty listing instead of throwing.
  std::error_code ec;
  for (const auto& fake : fakes) {
    std::lock_guard lock(fake->mutex);
    if (!fake->drive_mounted && (!fake->in_boot_rom || fake->gone || now < fake->drive_at_us)) continue;
    if (fake->gone || !fake->in_boot_rom) {  // unplugged in the boot ROM: its drive goes with it
      fs::remove_all(drive, ec);
      fake->drive_mounted = false;
      continue;
    }
    if (!fake->drive_mounted) {
      fs::create_directories(drive, ec);
      std::ofstream(drive / "INFO_UF2.TXT")
          << "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n";
      fake->drive_mounted = true;
      continue;
    }
    std::optional<Bytes> image;
    for (const auto& entry : fs::directory_iterator(drive, ec)) {
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext != ".uf2" || !entry.is_regular_file(ec)) continue;
      Bytes bytes = file_bytes(entry.path());
      // A file still being written is not whole yet; the boot ROM ignores anything that is no UF2 image.
      if (uf2::is_complete(bytes)) image = std::move(bytes);
    }
    if (!image) {
      fake->image_whole_since_us.reset();
      continue;
    }
    if (!fake->image_whole_since_us) fake->image_whole_since_us = now;
    // The image must stay whole for kDriveFlashUs. The count starts at 0 on the pass that first
    // sees it and starts over if a pass finds no whole image.
    if (now - *fake->image_whole_since_us < kDriveFlashUs) continue;
    (void)fake->sim.inject_firmware(*image);
    fs::remove_all(drive, ec);
    fake->drive_mounted = false;
    fake->image_whole_since_us.reset();
    // The unit leaves the boot ROM but is listed again only after the absence time; handles from
    // before the restart stay stale.
    fake->in_boot_rom = false;
    fake->back_at_us = now + kStandInAbsentUs;
  }
}

Result<std::vector<HidInfo>, std::string> ScriptedHid::enumerate() {
  const std::uint64_t now = clock_->now_us();
  std::lock_guard lock(mutex_);
  std::vector<HidInfo> out;
  // Walks order_ rather than the map, so units are listed in the order they were plugged in.
  for (const std::string& path : order_) {
    Fake& fake = *units_.at(path);
    std::lock_guard unit_lock(fake.mutex);
    if (!fake.listed(now)) continue;
    const Unit& u = fake.unit;
    out.push_back({u.path, 0x2E8A, 0x10C4, u.serial, std::string("ostrelwerk"), u.product, KP_USAGE_PAGE, KP_USAGE});
  }
  return out;
}

std::size_t ScriptedHid::opens(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = opens_.find(path);
  return it == opens_.end() ? 0 : it->second;
}

Result<std::unique_ptr<HidHandle>, std::string> ScriptedHid::open(const std::string& path) {
  const std::uint64_t now = clock_->now_us();
  std::lock_guard lock(mutex_);
  // Counted before any check, so opens() includes failed attempts.
  ++opens_[path];
  if (std::find(order_.begin(), order_.end(), path) == order_.end())
    return Err{std::string("No such device")};
  std::shared_ptr<Fake> fake = units_.at(path);
  std::lock_guard unit_lock(fake->mutex);
  // A unit that is restarting gives the same error as one that was never plugged in.
  if (!fake->listed(now)) return Err{std::string("No such device")};
  if (fake->unit.open_error) return Err{*fake->unit.open_error};
  return std::unique_ptr<HidHandle>(std::make_unique<FakeHandle>(fake));
}

}  // namespace korven::app
