// Firmware update jobs in virtual time: over the HID link and through the boot drive, with units behind the
// HID seam, interrupted in every phase, and with a second unit that must stay out of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app_process.hpp"
#include "fifo_deadline.hpp"
#include "firmware/job.hpp"
#include "firmware/start.hpp"
#include "firmware_support.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "protocol/uf2.hpp"
#include "units/usb_watch.hpp"

namespace korven::app {
namespace {

namespace fs = std::filesystem;
using apptest::TempDir;
using korven::fifo_test::within_deadline;
using testing::FakeClock;
using testing::korven_image;
using testing::reply_to;
using testing::ScriptedUnit;
using testing::TestBus;

// Lets a test act while the job sleeps, the state lock released.
class HookedClock : public FakeClock {
 public:
  // Virtual time moves first, so the hook sees the clock as it stands after the sleep. A hook that
  // wants the moment the sleep began must subtract its length.
  void sleep_us(std::uint64_t us) override {
    FakeClock::sleep_us(us);
    if (on_sleep) on_sleep();
  }
  // Left empty by default, in which case sleeping just advances the clock. It runs on the sleeping
  // thread and may take the state lock itself.
  std::function<void()> on_sleep;
};

// What the record said when a request reached a unit, seen by the thread that holds the state lock.
struct Step {
  // The command byte, with the record's phase and byte count as they stood before the unit
  // answered. A chunk's own bytes are therefore not yet in `sent`.
  std::uint8_t cmd = 0;
  std::string phase;
  std::uint64_t sent = 0;
};

constexpr std::uint8_t kStatusBusy = static_cast<std::uint8_t>(ReplyStatus::Busy);
constexpr std::uint8_t kStatusPending = static_cast<std::uint8_t>(ReplyStatus::Pending);

// The commands of both update paths: FW_* for the HID transfer, REBOOT and CONFIRM for the way
// into the boot drive. Used to show that a bystander unit got none of them.
bool is_firmware_command(std::uint8_t c) {
  return c == cmd::FW_BEGIN || c == cmd::FW_CHUNK || c == cmd::FW_COMMIT || c == cmd::FW_ABORT ||
         c == cmd::REBOOT || c == cmd::CONFIRM;
}

// One app state wired to a virtual clock, an in-memory bus and a temporary folder as the root
// under which drives are looked for. Tests start a job here, let its thread run against scripted
// units, then read the closed record.
struct Rig {
  Rig() {
    state.clock = clock;
    state.hid = bus;
    state.drive_root = fs::path(dir.path());
    // The guard is a temporary and is gone after this statement, while the address stays good as
    // long as `state` lives. Going through it needs the lock held by the calling thread, as in the
    // unit scripts, or no job running.
    inner = &*state.lock();
  }

  // A unit on the bus, taken up by the USB watch's pass.
  std::shared_ptr<ScriptedUnit> plug(const std::string& path, const std::string& serial) {
    // The pass runs synchronously, so on return the unit has been taken up: the first one plugged
    // becomes the selected unit, a second one is parked.
    auto unit = bus->plug(path, serial);
    usb_watch::look(state);
    return unit;
  }

  // Records every request's moment in `steps`, then answers by `script`.
  void trace(ScriptedUnit& unit, ScriptedUnit::Script script = nullptr) {
    // Requests sent by a thread without the state lock are answered but not recorded, since
    // reading `inner->firmware` there would race with the job. A null script, or one returning
    // nullopt, leaves the answer to the simulated unit.
    unit.script = [this, script](const Frame& req) -> std::optional<Frame> {
      if (StateLock::held_by_this_thread() > 0)
        steps.push_back({req.cmd, inner->firmware.phase, inner->firmware.sent});
      return script ? script(req) : std::nullopt;
    };
  }

  // The default name carries folders on purpose: messages and the copy on the drive are expected
  // to show just its last component.
  Status<AppError> start(Method method, Bytes image, std::string name = "/home/me/korven-1.2.uf2") {
    return firmware::start_image(state, std::move(image), std::move(name), method);
  }

  // Returns a copy taken under the lock, so the caller can look at it while the job goes on
  // changing the original.
  FirmwareJob job() { return state.lock()->firmware; }

  // The record once the thread has closed it (real time bounds the wait; virtual time runs inside).
  FirmwareJob ended() {
    // Polls in real time because the job runs on its own thread. Virtual waits of 30 or 120 s pass
    // almost at once, so 20 real seconds are reached just when the job hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      FirmwareJob j = job();
      if (!j.running) return j;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Not fatal: the unfinished record is still returned, so the caller's own checks show where
    // the job got stuck.
    ADD_FAILURE() << "the job did not end";
    return job();
  }

  // Virtual seconds, so the time a test really takes has no influence on it.
  double seconds_since(std::uint64_t start_us) const {
    return static_cast<double>(clock->now_us() - start_us) / 1e6;
  }

  // One entry per recorded request with this command, in order of arrival. The size therefore
  // doubles as a count of how often the command was sent.
  std::vector<std::string> phases_of(std::uint8_t c) const {
    std::vector<std::string> out;
    for (const Step& s : steps)
      if (s.cmd == c) out.push_back(s.phase);
    return out;
  }

  // Declared before `state`, so it is destroyed after it: the folder outlives the state whose
  // `drive_root` points into it.
  TempDir dir;
  AppState state = AppState::make_default();
  std::shared_ptr<HookedClock> clock = std::make_shared<HookedClock>();
  std::shared_ptr<TestBus> bus = std::make_shared<TestBus>();
  // Points into `state`, owns nothing and is set once in the constructor.
  Inner* inner = nullptr;
  std::vector<Step> steps;
};

// A built-in simulated unit, selected, whose requests the test sees.
ScriptedUnit& select_built_in(Rig& rig) {
  // Bypasses the bus and the USB watch by placing the unit straight into the client. The client
  // owns it, so the returned reference ends when the client is replaced or dropped.
  auto unit = std::make_unique<ScriptedUnit>("SIM0000000000001");
  ScriptedUnit& raw = *unit;
  auto inner = rig.state.lock();
  inner->client.emplace(std::move(unit));
  inner->selected_id = "sim:1";
  inner->serial = "SIM0000000000001";
  // Read from the unit itself, because a start checks these flags before it lets either method
  // through.
  inner->capabilities = *inner->client->capabilities();
  return raw;
}

void make_drive(const fs::path& folder) {
  fs::create_directories(folder);
  // The marker file is what turns a folder into a boot drive for the search. The stream is a
  // temporary, so the file is written and closed by the end of the statement.
  std::ofstream(folder / "INFO_UF2.TXT") << "UF2 Bootloader v3.0\n";
}

// A file that cannot be opened gives empty bytes rather than an error, which then fails the
// comparison with the image.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// With 512-byte blocks, 3 blocks are 1536 bytes: 27 full chunks of 55 and a last one of 51. 55
// blocks are 28160 bytes, exactly 512 full chunks, so an empty extra chunk at the end would show
// up in the count.
TEST(FirmwareJob, HidOnTheBuiltInUnitChunkByChunk) {
  // 3 blocks end with a short chunk; 55 blocks are an exact multiple of 55 bytes and end with a full one.
  for (const std::size_t blocks : {3u, 55u}) {
    Rig rig;
    ScriptedUnit& unit = select_built_in(rig);
    rig.trace(unit);
    const Bytes image = korven_image(blocks);
    ASSERT_TRUE(rig.start(Method::Hid, image)) << blocks;

    const FirmwareJob j = rig.ended();
    EXPECT_TRUE(j.done && j.ok && !j.running) << j.message.value_or("");
    EXPECT_EQ(j.phase, "done");
    EXPECT_EQ(j.method, Method::Hid);
    EXPECT_EQ(j.version_before, "0.11.4");
    EXPECT_EQ(j.version_after, "0.11.5");
    EXPECT_EQ(j.message, std::nullopt);
    EXPECT_EQ(j.failed_in, std::nullopt);
    EXPECT_EQ(j.sent, image.size());
    EXPECT_EQ(j.total, image.size());

    // One start request, sent while the record still says "reading": the phase changes to
    // "transferring" after the unit has accepted it.
    EXPECT_EQ(rig.phases_of(cmd::FW_BEGIN), std::vector<std::string>{"reading"});
    std::vector<std::uint64_t> sent_before_chunk;
    for (const Step& s : rig.steps) {
      if (s.cmd != cmd::FW_CHUNK) continue;
      EXPECT_EQ(s.phase, "transferring");
      sent_before_chunk.push_back(s.sent);
    }
    // Division rounded up: (1536 + 54) / 55 gives 28, and (28160 + 54) / 55 stays at 512.
    const std::size_t chunks = (image.size() + 54) / 55;
    ASSERT_EQ(sent_before_chunk.size(), chunks) << blocks;
    // The count grows after a chunk has been answered, so chunk 0 sees 0, chunk 1 sees 55 and
    // chunk 27 sees 1485.
    for (std::size_t i = 0; i < chunks; ++i) EXPECT_EQ(sent_before_chunk[i], 55 * i);
    EXPECT_EQ(rig.phases_of(cmd::FW_COMMIT), std::vector<std::string>{"committing"});
    // The version may be asked for earlier as well, for `version_before`; what matters is that the
    // last read falls into the verifying phase.
    EXPECT_EQ(rig.phases_of(cmd::GET_VERSION).back(), "verifying");
    EXPECT_EQ(rig.phases_of(cmd::FW_ABORT), std::vector<std::string>{});
    // The restart's event is the job's own business, not the page's.
    for (const DeviceEvent& e : rig.state.lock()->events)
      EXPECT_FALSE(std::holds_alternative<event::Reenumerating>(e.kind));
  }
}

// The text of a Busy refusal of command `code`.
std::string busy(const char* code) {
  // Takes the code as text because the message shows it in hex; the rest of the wording is the
  // same for each refused command.
  return std::string("the device answered command ") + code +
         " with Busy: the unit is in the middle of another transfer (another window or tool is writing its "
         "file); try again when it is done";
}

TEST(FirmwareJob, InterruptedInEveryPhase) {
  const Bytes image = korven_image(3);
  // One way for an update to fail. `phase` is where the job must stop, and is expected both as the
  // final phase and as `failed_in`. An empty `sent` means the byte count is not checked. `aborted`
  // tells whether exactly one FW_ABORT must reach the unit, or none. The int handed to `script` is
  // a counter that starts at 0 for each row.
  struct Row {
    const char* what;
    Method method;
    // Answers the unit's requests before the simulated unit does; may unplug it.
    std::function<std::optional<Frame>(const Frame&, Rig&, int& chunks)> script;
    std::function<void(Rig&)> prepare;
    std::string phase;
    std::string message;
    std::optional<std::uint64_t> sent;
    bool aborted = false;
  };
  // Relative to the drive root, which differs from rig to rig. The file name is the last component
  // of the default name in `Rig::start`.
  const std::string copy_target = "Volumes/RPI-RP2/korven-1.2.uf2";
  const std::vector<Row> rows = {
      {"start refused", Method::Hid,
       [](const Frame& r, Rig&, int&) -> std::optional<Frame> {
         // The unit has not accepted a transfer at this point, so there is nothing to abort.
         if (r.cmd == cmd::FW_BEGIN) return reply_to(r, kStatusBusy);
         return std::nullopt;
       },
       nullptr, "reading", busy("0x70"), 0, false},
      {"chunk 5 fails", Method::Hid,
       [](const Frame& r, Rig&, int& chunks) -> std::optional<Frame> {
         // The counter moves on chunks alone, because && skips it for other commands. Four chunks
         // were accepted before the fifth is refused, so `sent` stops at 4 * 55 = 220, and the
         // open transfer is aborted.
         if (r.cmd == cmd::FW_CHUNK && ++chunks == 5) return reply_to(r, kStatusBusy);
         return std::nullopt;
       },
       nullptr, "transferring", busy("0x71"), 220, true},
      {"commit refused", Method::Hid,
       [](const Frame& r, Rig&, int&) -> std::optional<Frame> {
         // A refused commit leaves the transfer open on the unit, so an abort is expected here
         // too.
         if (r.cmd == cmd::FW_COMMIT) return reply_to(r, static_cast<std::uint8_t>(ReplyStatus::CrcMismatch));
         return std::nullopt;
       },
       nullptr, "committing",
       "the device answered command 0x72 with CrcMismatch: the transferred bytes did not match their CRC32",
       std::nullopt, true},
      {"unit not back", Method::Hid,
       [](const Frame& r, Rig& rig, int&) -> std::optional<Frame> {
         // The unit leaves the bus during its commit, as in a restart, and is not plugged in
         // again. The commit went through, so no abort follows; the job waits for the device and
         // gives up.
         if (r.cmd == cmd::FW_COMMIT) rig.bus->unplug("hid-1");
         return std::nullopt;
       },
       nullptr, "waiting_device", "The device did not come back within 30 s: no KORVEN found on USB",
       std::nullopt, false},
      {"version read fails", Method::Hid,
       [](const Frame& r, Rig& rig, int&) -> std::optional<Frame> {
         if (r.cmd == cmd::FW_COMMIT) return reply_to(r, 0, Bytes{0});  // no restart: read at once
         // The phase is checked because the version is also read earlier, and refusing those reads
         // would change the job before it reaches the step meant here.
         if (r.cmd == cmd::GET_VERSION && rig.inner->firmware.phase == "verifying")
           return reply_to(r, kStatusBusy);
         return std::nullopt;
       },
       nullptr, "verifying", busy("0x01"), std::nullopt, false},
      {"restart refused", Method::Bootsel,
       [](const Frame& r, Rig&, int&) -> std::optional<Frame> {
         if (r.cmd == cmd::REBOOT) return reply_to(r, kStatusBusy);
         return std::nullopt;
       },
       nullptr, "rebooting", busy("0x50"), 0, false},
      {"cancelled on the unit", Method::Bootsel,
       [](const Frame& r, Rig&, int& polls) -> std::optional<Frame> {
         // Pending sends the job into the confirm phase, where it polls CONFIRM. The first two
         // polls are answered with 1, still waiting, and the third with 3, which ends the job as
         // cancelled.
         if (r.cmd == cmd::REBOOT) return reply_to(r, kStatusPending);
         if (r.cmd == cmd::CONFIRM)
           return reply_to(r, 0, Bytes{std::uint8_t(++polls < 3 ? 1 : 3), 1, 0, 0, 0, 0});
         return std::nullopt;
       },
       nullptr, "confirm", "Cancelled on KORVEN", 0, false},
      {"no answer on the unit", Method::Bootsel,
       [](const Frame& r, Rig&, int&) -> std::optional<Frame> {
         if (r.cmd == cmd::REBOOT) return reply_to(r, kStatusPending);
         // A first payload byte of 0 asks for the state and gets 1, still waiting. Another value
         // withdraws the question and gets 5, so the job ends by its own timeout and not by the
         // unit's answer.
         if (r.cmd == cmd::CONFIRM)
           return reply_to(r, 0, Bytes{std::uint8_t(r.payload.at(0) == 0 ? 1 : 5), 1, 0, 0, 0, 0});
         return std::nullopt;
       },
       nullptr, "confirm", "No answer on KORVEN within 30 s", 0, false},
      {"no drive", Method::Bootsel,
       [](const Frame& r, Rig& rig, int&) -> std::optional<Frame> {
         // The restart is taken without a question, but no drive is ever made, so the job waits
         // out its full limit.
         if (r.cmd == cmd::REBOOT) rig.bus->unplug("hid-1");
         return std::nullopt;
       },
       nullptr, "waiting_volume", "The RPI-RP2 drive did not appear within 120 s", 0, false},
      {"a folder named like the image", Method::Bootsel,
       [](const Frame& r, Rig& rig, int&) -> std::optional<Frame> {
         if (r.cmd == cmd::REBOOT) rig.bus->unplug("hid-1");
         return std::nullopt;
       },
       [&](Rig& rig) {
         // The drive exists before the job starts and is found without the long wait. A directory
         // already sits where the image should go, so opening the target for writing fails.
         make_drive(rig.state.drive_root / "Volumes/RPI-RP2");
         fs::create_directories(rig.state.drive_root / copy_target);
       },
       "copying", "", 0, false},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    auto unit = rig.plug("hid-1", "S1");
    ASSERT_EQ(rig.inner->selected_id, std::optional<std::string>("usb:hid-1"));
    if (row.prepare) row.prepare(rig);
    int count = 0;
    // The script keeps references to `count` and the rig of this round; it is taken off the unit
    // again below, before they go out of scope.
    rig.trace(*unit, [&](const Frame& r) { return row.script(r, rig, count); });
    const std::uint64_t t0 = rig.clock->now_us();
    ASSERT_TRUE(rig.start(row.method, image));

    const FirmwareJob j = rig.ended();
    EXPECT_FALSE(j.running);
    EXPECT_TRUE(j.done);
    EXPECT_FALSE(j.ok);
    EXPECT_EQ(j.phase, row.phase);
    EXPECT_EQ(j.failed_in, std::optional<std::string>(row.phase));
    // This message contains the temporary folder's path, so it is put together here; the row
    // leaves its message empty.
    if (row.phase == "copying") {
      EXPECT_EQ(j.message,
                "Cannot copy to " + (rig.state.drive_root / copy_target).string() + ": Is a directory");
    } else {
      EXPECT_EQ(j.message, row.message);
    }
    if (row.sent) {
      EXPECT_EQ(j.sent, *row.sent);
    }
    // Also holds when the new image was committed but the version could not be read: an unread
    // version is not reported.
    EXPECT_EQ(j.version_after, std::nullopt);
    const auto aborts = rig.phases_of(cmd::FW_ABORT);
    EXPECT_EQ(aborts.size(), row.aborted ? 1u : 0u);

    if (row.phase == "confirm" && row.message.starts_with("No answer")) {
      // Queried every 100 ms, withdrawn once 35 s had passed.
      const auto confirms = rig.phases_of(cmd::CONFIRM);
      // 35 s in steps of 100 ms make 350 queries, and the request that withdraws the question is
      // the 351st.
      EXPECT_EQ(confirms.size(), 351u);
      EXPECT_NEAR(rig.seconds_since(t0), 35.0, 0.15);
    }
    if (row.phase == "waiting_volume") {
      // `waited_s` holds whole seconds, while the clock is measured from before the start and
      // shows 120.4. Changing the length of the job's sleeps can push that second number out of
      // its 10 ms tolerance.
      EXPECT_EQ(j.waited_s, 120u);
      EXPECT_NEAR(rig.seconds_since(t0), 120.4, 0.01);
    }
    if (row.phase == "waiting_device") {
      EXPECT_NEAR(rig.seconds_since(t0), 30.0, 0.01);
    }

    // Nothing stays blocked: a new start is taken at once.
    unit->script = nullptr;
    // Rows that unplugged the unit may have left no client. The lock taken in the condition is
    // released before the body runs, so `select_built_in` can take it again.
    if (!rig.state.lock()->client) select_built_in(rig);
    rig.steps.clear();
    // Uses the HID method whatever the row used. It succeeds only if the failed job gave up both
    // its running mark and the unit-operation lock.
    EXPECT_TRUE(rig.start(Method::Hid, image));
    EXPECT_TRUE(rig.ended().ok);
  }
}

// The whole boot drive path on one unit. The sleep hook plays the outside world: it mounts the
// drive after two seconds, takes the copied image as the boot ROM would, removes the drive and
// plugs the unit in elsewhere.
TEST(FirmwareJob, BootDriveCopyThenTheUnitReturns) {
  Rig rig;
  auto unit = rig.plug("hid-1", "S1");
  rig.trace(*unit, [&](const Frame& r) -> std::optional<Frame> {
    if (r.cmd == cmd::REBOOT) rig.bus->unplug("hid-1");  // restarts into its boot ROM without asking
    return std::nullopt;
  });
  const Bytes image = korven_image(4);
  const fs::path drive = rig.state.drive_root / "Volumes" / "RPI-RP2";
  std::uint64_t waiting_since = 0;
  std::vector<std::string> seen;  // the phases met at the job's sleeps and bus listings
  // Adds a phase when it differs from the last one noted, so many polls in one phase leave a
  // single entry. Hooked to both sleeps and bus listings, to catch phases that do just one of
  // them.
  auto note = [&] {
    const std::string phase = rig.job().phase;
    if (seen.empty() || seen.back() != phase) seen.push_back(phase);
  };
  rig.bus->on_enumerate = note;
  rig.clock->on_sleep = [&] {
    note();
    const FirmwareJob j = rig.job();
    if (j.phase == "waiting_volume") {
      // The hook runs after the first poll's sleep, so one poll interval is taken off to get the
      // moment the wait began. 0 stands for not yet seen.
      if (!waiting_since) waiting_since = rig.clock->now_us() - firmware::kDrivePollUs;
      if (rig.seconds_since(waiting_since) > 2.0 && !fs::exists(drive)) make_drive(drive);
    }
    // The boot ROM takes the image, the drive goes away, the unit comes back at another path.
    const fs::path copied = drive / "korven-1.2.uf2";
    // True from the first sleep after the copy until the drive is removed below, so the hand-over
    // happens once.
    if (fs::exists(copied)) {
      EXPECT_EQ(j.waited_s, 2u);
      EXPECT_EQ(j.sent, image.size());
      EXPECT_EQ(file_bytes(copied), image);
      EXPECT_TRUE(unit->inject_firmware(file_bytes(copied)));
      fs::remove_all(drive);
      // The same unit object with the same serial at a new path: the serial is what lets the job
      // recognise it.
      rig.bus->plug("hid-2", "S1", unit);
    }
  };
  ASSERT_TRUE(rig.start(Method::Bootsel, image, "/home/me/Downloads/korven-1.2.uf2"));

  const FirmwareJob j = rig.ended();
  EXPECT_TRUE(j.ok) << j.message.value_or("");
  EXPECT_EQ(j.method, Method::Bootsel);
  EXPECT_EQ(j.phase, "done");
  EXPECT_EQ(j.sent, image.size());
  EXPECT_EQ(j.version_after, "0.11.5");
  // "verifying" is missing from this list because neither hook ran during it; the next check finds
  // it through the unit's requests.
  EXPECT_EQ(seen, (std::vector<std::string>{"rebooting", "waiting_volume", "copying", "waiting_device"}));
  EXPECT_EQ(rig.phases_of(cmd::GET_VERSION).back(), "verifying");
  auto inner = rig.state.lock();
  // The selection follows the unit to its new path, and its settings are loaded again, as `draft`
  // and `stored` show.
  EXPECT_EQ(inner->selected_id, std::optional<std::string>("usb:hid-2"));
  EXPECT_EQ(inner->serial, std::optional<std::string>("S1"));
  EXPECT_TRUE(inner->draft && inner->stored);
}

TEST(FirmwareJob, TheBootDriveIsFoundOnlyByItsMarker) {
  TempDir dir;
  const fs::path root(dir.path());
  EXPECT_EQ(firmware::bootsel_volume(root, "me"), std::nullopt);
  fs::create_directories(root / "media/me/RPI-RP2");
  EXPECT_EQ(firmware::bootsel_volume(root, "me"), std::nullopt) << "a folder without INFO_UF2.TXT";
  make_drive(root / "run/media/me/RPI-RP2");
  EXPECT_EQ(firmware::bootsel_volume(root, "me"), root / "run/media/me/RPI-RP2");
  EXPECT_EQ(firmware::bootsel_volume(root, nullptr), std::nullopt) << "no user, no user folders";
  // Both user folders now hold a marked drive, and `media` wins over `run/media`.
  make_drive(root / "media/me/RPI-RP2");
  EXPECT_EQ(firmware::bootsel_volume(root, "me"), root / "media/me/RPI-RP2");
  // This place does not depend on a user name, so it is found with none given.
  make_drive(root / "Volumes/RPI-RP2");
  EXPECT_EQ(firmware::bootsel_volume(root, nullptr), root / "Volumes/RPI-RP2");
}

// The page selects B in the middle of A's transfer. The job must keep sending to A, find A again
// by its serial after the restart, and select it once more, with B parked and still open.
TEST(FirmwareJob, TwoUnitsTheOtherStaysOutOfIt) {
  Rig rig;
  auto a = rig.plug("hid-a", "SA");
  auto b = rig.plug("hid-b", "SB");
  ASSERT_EQ(rig.inner->selected_id, std::optional<std::string>("usb:hid-a"));
  ASSERT_EQ(rig.state.lock()->parked.size(), 1u);
  // B keeps 0.11.4: a version read on B instead of A would show as "Version unchanged after update".

  std::optional<std::string> selected_at_commit;
  int chunks = 0;
  std::atomic<bool> b_wanted = false;
  rig.trace(*a, [&](const Frame& r) -> std::optional<Frame> {
    // The script runs with the state lock held by the job, so the page cannot get in yet. Waiting
    // until it queues for the lock makes the selection land between two chunks instead of by luck.
    // The deadline turns a missing waiter into a failed check rather than a hang.
    if (r.cmd == cmd::FW_CHUNK && ++chunks == 3) {
      // Hold this chunk until the page's selection of B waits for the lock.
      b_wanted = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (rig.state.inner->waiting() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    }
    if (r.cmd == cmd::FW_COMMIT) {
      // Read directly through `inner`, as this thread already holds the state lock. It proves that
      // B really was the selected unit while A was committing.
      selected_at_commit = rig.inner->selected_id;
      rig.bus->unplug("hid-a");
      rig.bus->plug("hid-a2", "SA", a);  // comes back at a new path after its restart
    }
    return std::nullopt;
  });

  const Bytes image = korven_image(20);
  ASSERT_TRUE(rig.start(Method::Hid, image));
  std::thread page([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!b_wanted && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    auto inner = rig.state.lock();
    EXPECT_TRUE(inner->select_device("usb:hid-b"));
  });
  page.join();  // nothing else takes the lock meanwhile, so the waiter the held chunk sees is the page
  const FirmwareJob j = rig.ended();

  EXPECT_TRUE(j.ok) << j.message.value_or("");
  EXPECT_EQ(selected_at_commit, std::optional<std::string>("usb:hid-b"));
  EXPECT_EQ(j.version_after, "0.11.5");
  // 20 blocks are 10240 bytes, which makes 187 chunks. A chunk sent to B after the switch would be
  // missing here.
  EXPECT_EQ(rig.phases_of(cmd::FW_CHUNK).size(), (image.size() + 54) / 55) << "every chunk reached A";
  // B may have been asked harmless things such as its version; just the update commands are ruled
  // out.
  for (std::uint8_t c : *b->log()) EXPECT_FALSE(is_firmware_command(c)) << int(c);

  auto inner = rig.state.lock();
  EXPECT_EQ(inner->selected_id, std::optional<std::string>("usb:hid-a2"));
  EXPECT_EQ(inner->serial, std::optional<std::string>("SA"));
  ASSERT_EQ(inner->parked.size(), 1u);
  EXPECT_EQ(inner->parked[0].id, "usb:hid-b");
  EXPECT_TRUE(inner->parked[0].client.version()) << "B stays open";
}

TEST(FirmwareJob, WithoutASerialOnlyANewUnitIsTakenForTheReturningOne) {
  Rig rig;
  auto a = rig.plug("hid-a", "");
  auto b = rig.plug("hid-b", "SB");
  // A on its own bus path, no serial: after its restart B (already there) must not be taken for it.
  rig.trace(*a, [&](const Frame& r) -> std::optional<Frame> {
    // Unplugged without an immediate return, so that for a while B is the one unit on the bus and
    // could be mistaken for A.
    if (r.cmd == cmd::FW_COMMIT) rig.bus->unplug("hid-a");
    return std::nullopt;
  });
  bool came_back = false;
  // Brings A back once, at the first sleep in the waiting phase, under a new path and again
  // without a serial. The job can tell it from B because B was there before.
  rig.clock->on_sleep = [&] {
    if (came_back || rig.job().phase != "waiting_device") return;
    came_back = true;
    rig.bus->plug("hid-a2", "", a);
  };
  {
    // The braces release the lock before the job is started, as starting it takes the same lock.
    auto inner = rig.state.lock();
    ASSERT_EQ(inner->selected_id, std::optional<std::string>("usb:hid-a"));
  }
  ASSERT_TRUE(rig.start(Method::Hid, korven_image(2)));
  const FirmwareJob j = rig.ended();
  EXPECT_TRUE(j.ok) << j.message.value_or("");
  auto inner = rig.state.lock();
  EXPECT_EQ(inner->selected_id, std::optional<std::string>("usb:hid-a2"));
  ASSERT_EQ(inner->parked.size(), 1u);
  EXPECT_EQ(inner->parked[0].id, "usb:hid-b");
}

TEST(FirmwareJob, StartsAreCheckedInOrder) {
  const Bytes image = korven_image(2);
  // The first 512 bytes of a two-block image: a valid block by itself, but the second one it
  // announces is missing.
  Bytes cut(image.begin(), image.begin() + 512);
  struct Case {
    const char* what;
    std::function<void(Rig&)> setup;
    Bytes image;
    Method method;
    std::string name;
    std::string message;
  };
  // Builds a setup that selects the built-in unit and then overwrites its capability flags, so a
  // single bit can be taken away.
  auto flags = [](std::uint32_t f) {
    return [f](Rig& rig) {
      select_built_in(rig);
      rig.state.lock()->capabilities->flags = f;
    };
  };
  // The image is judged before the unit, so a bad file is reported even with nothing connected.
  // The flag rows clear one bit each: 0x67FC without 32 is 0x67DC and loses BOOTSEL, without 64 it
  // is 0x67BC and loses HID firmware. A name with no usable last component appears in the message
  // as given.
  const std::vector<Case> cases = {
      {"not UF2, even with no unit", nullptr, Bytes(1024, 0), Method::Hid, "/tmp/fw.uf2",
       "fw.uf2 is not a UF2 image"},
      {"a name without a last component", nullptr, Bytes(10, 1), Method::Hid, "images/..",
       "images/.. is not a UF2 image"},
      {"cut after its first block", [](Rig& rig) { select_built_in(rig); }, cut, Method::Hid, "fw.uf2",
       "fw.uf2 is an incomplete UF2 image"},
      {"no unit", nullptr, image, Method::Hid, "fw.uf2", "Not connected to a device"},
      {"no BOOTSEL", flags(0x67FC & ~32u), image, Method::Bootsel, "fw.uf2",
       "This device cannot reboot into BOOTSEL"},
      {"no HID firmware", flags(0x67FC & ~64u), image, Method::Hid, "fw.uf2",
       "This device does not accept firmware over Raw HID"},
      {"the virtual unit",
       [](Rig& rig) {
         // The unit has a client and full capabilities, so it is the selected id alone that gets
         // the start refused.
         select_built_in(rig);
         rig.state.lock()->selected_id = "virtual";
       },
       image, Method::Bootsel, "fw.uf2", "The Virtual device runs the firmware of this Tobrin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.setup) c.setup(rig);
    // Compared after the refusal: a start that is turned down must leave the record as it was,
    // without a phase or an error.
    const FirmwareJob before = rig.job();
    auto started = rig.start(c.method, c.image, c.name);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), c.message);
    EXPECT_EQ(rig.job(), before);
  }

  // One at a time: a second start is refused while the first waits on the unit's screen.
  Rig rig;
  ScriptedUnit& unit = select_built_in(rig);
  std::atomic<bool> answer = false;
  // Pending keeps the first job in its confirm phase; once it is let go, the 3 in the CONFIRM
  // reply ends it as cancelled.
  unit.script = [&](const Frame& r) -> std::optional<Frame> {
    if (r.cmd == cmd::REBOOT) return reply_to(r, kStatusPending);
    if (r.cmd == cmd::CONFIRM) return reply_to(r, 0, Bytes{3, 1, 0, 0, 0, 0});
    return std::nullopt;
  };
  // The job sleeps, lock released, until the second start has been tried.
  rig.clock->on_sleep = [&] {
    // Blocks the job's thread in real time, which keeps the first update running for certain while
    // the second start is tried.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answer && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  ASSERT_TRUE(rig.start(Method::Bootsel, image));
  auto second = rig.start(Method::Hid, image);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "A firmware update is already running");
  answer = true;
  // The first job ends in its own way, so the refused start did not disturb its record.
  EXPECT_EQ(rig.ended().message, "Cancelled on KORVEN");
}

// A picked path may lead to a FIFO, a device or a file of gigabytes: each is refused at once.
TEST(FirmwareJob, OnlyARegularFileOfAnImagesSizeIsRead) {
  Rig rig;
  const fs::path dir = rig.dir.path();
  const fs::path fifo = dir / "pipe.uf2";
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The file
  // type has to be checked without such an open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An endless device behind a symbolic link: the check must look at what the link leads to.
  fs::create_symlink("/dev/zero", dir / "zero.uf2");
  fs::create_directory(dir / "folder.uf2");
  // Creates an empty file and stretches it with truncate, so its size is large while it takes up
  // almost no disk space. It reads as zeros.
  auto sparse = [&](const char* name, std::uint64_t size) {
    std::ofstream(dir / name).close();
    EXPECT_EQ(::truncate((dir / name).c_str(), static_cast<off_t>(size)), 0);
  };
  sparse("huge.uf2", std::uint64_t{2} << 30);
  // Together with the next file this pins the limit: one byte more is too large, exactly the limit
  // is read and then refused for its content, since zeros are no UF2 image.
  sparse("past.uf2", uf2::kMaxImageFile + 1);
  sparse("at.uf2", uf2::kMaxImageFile);
  const Bytes image = korven_image(2);
  std::ofstream(dir / "good.uf2", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const std::string too_large = ": File too large for a firmware image (more than 32768000 bytes)";
  struct Case {
    const char* name;
    std::string message;  // after the path when it starts with ':'
  };
  const Case cases[] = {
      {"pipe.uf2", ": Not a regular file"},
      {"zero.uf2", ": Not a regular file"},
      {"folder.uf2", ": Is a directory"},
      {"none.uf2", ": No such file or directory"},
      {"huge.uf2", too_large},
      {"past.uf2", too_large},
      {"at.uf2", "at.uf2 is not a UF2 image"},
      {"good.uf2", "Not connected to a device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    // If the start blocks on the FIFO, the deadline helper keeps the test from hanging along with
    // it.
    auto started = within_deadline([&] { return firmware::start(rig.state, path, Method::Hid); }, path);
    ASSERT_FALSE(started);
    // Read errors name the full path, while complaints about the content give just the file name
    // and are compared as they stand.
    const std::string want =
        c.message.starts_with(":") ? "Cannot read " + path.string() + c.message : c.message;
    EXPECT_EQ(started.error().display(), want);
  }
  EXPECT_EQ(rig.job(), FirmwareJob{});
}

// The update and the other long unit operations exclude each other through the unit-operation lock.
TEST(FirmwareJob, NotStartedWhileAnotherUnitOperationRunsAndHoldsItsTransferAgainstThem) {
  const Bytes image = korven_image(3);
  Rig rig;
  ScriptedUnit& unit = select_built_in(rig);
  {
    std::atomic<bool> held = false;
    std::atomic<bool> release = false;
    std::thread write([&] {
      auto unit_op = rig.state.lock_unit_op();
      held = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    // `release` is still false here, so the refusal must come without waiting for the lock. A
    // start that waited would get it after ten seconds and succeed.
    auto refused = rig.start(Method::Hid, image);
    release = true;
    write.join();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Another operation on the device is running; start the update when it has ended");
    EXPECT_EQ(rig.job(), FirmwareJob{});
  }

  // Looked at from another thread while a chunk is on its way, the lock is taken.
  std::optional<bool> free_mid_transfer;
  int chunks = 0;
  unit.script = [&](const Frame& r) -> std::optional<Frame> {
    // A separate thread is needed because the job's own thread holds the lock. It is joined before
    // the chunk is answered, so the look falls inside the transfer.
    if (r.cmd == cmd::FW_CHUNK && ++chunks == 2)
      std::thread([&] { free_mid_transfer = rig.state.unit_op->try_lock_ignoring_poison().has_value(); }).join();
    return std::nullopt;
  };
  ASSERT_TRUE(rig.start(Method::Hid, image));
  EXPECT_TRUE(rig.ended().ok);
  EXPECT_EQ(free_mid_transfer, std::optional<bool>(false));
}

TEST(FirmwareJob, AThreadEndedByAnExceptionStillClosesTheRecord) {
  Rig rig;
  ScriptedUnit& unit = select_built_in(rig);
  int chunks = 0;
  unit.script = [&](const Frame& r) -> std::optional<Frame> {
    // Thrown on the job's thread in the middle of a chunk, while that thread holds the state lock.
    if (r.cmd == cmd::FW_CHUNK && ++chunks == 2) throw std::runtime_error("unit driver fault");
    return std::nullopt;
  };
  ASSERT_TRUE(rig.start(Method::Hid, korven_image(2)));
  FirmwareJob j;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    // The exception passed through a held lock, so the record is read with the call that ignores
    // poisoning instead of through `ended()`, which uses the ordinary one.
    j = rig.state.inner->lock_ignoring_poison()->firmware;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (j.running && std::chrono::steady_clock::now() < until);
  EXPECT_FALSE(j.running);
  EXPECT_TRUE(j.done);
  // The record keeps the phase in which the exception struck, and its text follows the "internal
  // error: " prefix.
  EXPECT_EQ(j.failed_in, std::optional<std::string>("transferring"));
  EXPECT_EQ(j.message, "internal error: unit driver fault");
}

}  // namespace
}  // namespace korven::app
