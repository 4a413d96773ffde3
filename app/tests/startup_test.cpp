// The shell's start-up pieces on their own: settings, the page's permissions, the menu, window placement,
// the guard, the quit commands, the hand-back of the panels, the kept window state and the setup step.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app_process.hpp"
#include "device/simulator_device.hpp"
#include "protocol/commands.hpp"
#include "shell/app_settings.hpp"
#include "shell/app_shell.hpp"
#include "shell/fit_to_screen.hpp"
#include "shell/menu.hpp"
#include "shell/quit_guard.hpp"
#include "shell/release_panels.hpp"
#include "shell/setup_step.hpp"
#include "shell/shell_commands.hpp"
#include "shell/window_state.hpp"

namespace korven::app {
namespace {

namespace fs = std::filesystem;
using apptest::TempDir;

TEST(Settings, ThisBuildsIdentityWindowAndPolicy) {
  // The default source carries this build's own values, so the literals below have to change
  // together with them.
  auto built = build_settings(SettingsSource{});
  ASSERT_TRUE(built) << built.error();
  const Settings& s = built.value();
  EXPECT_EQ(s.product_name, "KORVEN Tobrin");
  EXPECT_EQ(s.version, (SemVer{1, 2, 3, "", ""}));
  EXPECT_EQ(s.identifier, "app.ostrelwerk.korven-tobrin");
  EXPECT_EQ(s.description, "OSWK-0002 KORVEN configuration application");
  EXPECT_EQ(s.package_name, "korven-app");
  EXPECT_EQ(s.window.label, "main");
  EXPECT_EQ(s.window.url, "index.html");
  EXPECT_EQ(s.window.title, "KORVEN Tobrin");
  EXPECT_EQ(std::pair(s.window.width, s.window.height), std::pair(1180, 780));
  EXPECT_EQ(std::pair(s.window.min_width, s.window.min_height), std::pair(900, 560));
  // No position and no upper size are set, so these optionals are empty.
  EXPECT_FALSE(s.window.x || s.window.y || s.window.max_width || s.window.max_height);
  EXPECT_FALSE(s.window.center || s.window.fullscreen || s.window.maximized || s.window.transparent);
  EXPECT_TRUE(s.window.resizable && s.window.maximizable && s.window.minimizable && s.window.closable &&
              s.window.visible && s.window.focused && s.window.decorated);
  // This is the configured part alone. The script hashes of the embedded files are not in it; the
  // policy that is served has them in its script-src.
  EXPECT_EQ(s.policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' "
            "https://tobrin.ostrelwerk.app "
            "https://ostrelwerk.app");
  EXPECT_EQ(s.updater.endpoint, "https://ostrelwerk.app/korven/app/update.json");
  EXPECT_EQ(s.updater.windows_install_mode, "passive");
  EXPECT_EQ(s.capability_window, "main");
}

TEST(Settings, VersionsAreSemantic) {
  struct Case {
    const char* text;
    std::optional<SemVer> want;
  };
  // A pre-release part made only of digits may not start with zero, so 01 is refused, while 0a
  // contains a letter and passes. Twenty nines exceed 64 bits and must be refused, not wrapped
  // round to a smaller number.
  const Case cases[] = {
      {"1.2.3", SemVer{1, 2, 3, "", ""}},
      {"0.0.0", SemVer{0, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.7", SemVer{10, 20, 30, "rc.1", "build.7"}},
      {"1.2.3-0a.x-y", SemVer{1, 2, 3, "0a.x-y", ""}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.x", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_semver(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got.value(), *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      // The message quotes the input unchanged, including a leading space or nothing at all
      // between the marks.
      EXPECT_EQ(got.error(), std::string("`") + c.text + "` is not a semantic version");
    }
  }
}

TEST(Settings, ABuildThatCannotBeUsedIsRefused) {
  // Changes one field of an otherwise good source, so that a refusal can only be due to that
  // field.
  auto with = [](auto change) {
    SettingsSource source;
    change(source);
    return build_settings(source);
  };
  EXPECT_FALSE(with([](SettingsSource& s) { s.version = "1.2"; }));
  auto dev = with([](SettingsSource& s) { s.dev_url = "localhost 5173"; });
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error(), "the development address `localhost 5173` is not a URL");
  // The form is right, but a port ends at 65535.
  EXPECT_FALSE(with([](SettingsSource& s) { s.dev_url = "http://127.0.0.1:70000"; }));
  // The window is given as a pattern for labels: an unclosed bracket is malformed and an empty
  // pattern is refused, while ma* is fine and covers main.
  EXPECT_FALSE(with([](SettingsSource& s) { s.capability_window = "ma[in"; }));
  EXPECT_FALSE(with([](SettingsSource& s) { s.capability_window = ""; }));
  EXPECT_TRUE(with([](SettingsSource& s) { s.capability_window = "ma*"; }));
}

TEST(Settings, BuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The size is measured inside the function, because pthread_getattr_np reports on the thread
  // that is asked about, here the one doing the build.
  auto built = build_on_big_stack([&]() -> Result<Settings, std::string> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_settings(SettingsSource{});
  });
  // Two results are nested: the outer one tells whether the thread could do its work, the inner
  // one is what the function returned.
  ASSERT_TRUE(built && *built);
  EXPECT_GE(stack, 8u * 1024 * 1024);

  // An error returned by the function stays in the inner result and leaves the outer one good.
  auto failed = build_on_big_stack([]() -> Result<Settings, std::string> { return Err{std::string("no")}; });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error(), "no");
  // An exception that leaves a thread's function ends the process, so it has to be caught on that
  // thread and handed back as the inner error, with its text.
  auto thrown =
      build_on_big_stack([]() -> Result<Settings, std::string> { throw std::runtime_error("bad"); });
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->error(), "bad");
}

TEST(Permissions, ThePageMayCallItsEventsTheOpenDialogAndTheReleasePlugin) {
  // Taken from the built settings and not from PagePermissions::defaults, so this covers the list
  // the app really starts with.
  PagePermissions p = build_settings(SettingsSource{}).value().permissions;
  for (const char* allowed : {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open",
                              "plugin:korven-release|state", "plugin:korven-release|firmware_trusted",
                              "plugin:korven-release|update_install", "plugin:korven-release|restart"})
    EXPECT_TRUE(p.allows(allowed)) << allowed;
  // Permission goes by the single command: dialog|open is granted while the other dialog commands
  // are not, and the same holds for event|emit beside listen and unlisten.
  for (const char* refused :
       {"plugin:dialog|save", "plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm",
        "plugin:window-state|save_window_state", "plugin:window-state|restore_state", "plugin:event|emit",
        "plugin:korven-release|other", "plugin:updater|check", "plugin:shell|open"})
    EXPECT_FALSE(p.allows(refused)) << refused;
}

MenuItem item(MenuItem::Kind kind, std::string label) {
  MenuItem i;
  i.kind = kind;
  i.label = std::move(label);
  return i;
}

TEST(Menu, TheFirstSubmenuEndsWithTheGuardedQuit) {
  // Items are compared whole, so fields not set here must have their default values in the menu as
  // well.
  MenuItem guarded;
  guarded.id = "korven-quit";
  guarded.label = "Quit KORVEN Tobrin";
  guarded.accelerator = "CmdOrCtrl+Q";

  Menu menu = menu_with_guarded_quit(default_menu("KORVEN Tobrin"), "KORVEN Tobrin").value();
  ASSERT_EQ(menu.items.size(), 3u);
  const auto& file = menu.items[0].items;
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].predefined, Predefined::CloseWindow);
  EXPECT_EQ(file[1], guarded);
  // The other submenus are the window layer's as they were.
  EXPECT_EQ(menu.items[1], default_menu("KORVEN Tobrin").items[1]);

  // A last item of the application's own is kept; the guarded item still ends the submenu.
  Menu custom;
  custom.items.push_back(item(MenuItem::Kind::Submenu, "App"));
  custom.items[0].items.push_back(item(MenuItem::Kind::Normal, "Settings"));
  Menu kept = menu_with_guarded_quit(custom, "KORVEN Tobrin").value();
  // One item went in and two came out: the application's own entry is not replaced, and the
  // guarded one is added after it.
  ASSERT_EQ(kept.items[0].items.size(), 2u);
  EXPECT_EQ(kept.items[0].items[0].label, "Settings");
  EXPECT_EQ(kept.items[0].items[1], guarded);

  // Nothing to change: no items, or a first item that is not a submenu.
  EXPECT_EQ(menu_with_guarded_quit(Menu{}, "KORVEN Tobrin").value(), Menu{});
  // The only item is no submenu, so there is nowhere to put the guarded quit and the menu comes
  // back as it was.
  Menu flat;
  flat.items.push_back(item(MenuItem::Kind::Predefined, "Quit"));
  EXPECT_EQ(menu_with_guarded_quit(flat, "KORVEN Tobrin").value(), flat);
}

TEST(FitToScreen, ShrinksWhatIsTooLargeAndMovesItInside) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  using Place = std::pair<std::int32_t, std::int32_t>;
  struct Case {
    const char* name;
    WorkArea area;
    OuterFrame window;
    // An empty value means that the window is left alone in that respect; a window that already
    // fits gets neither a new size nor a new place.
    std::optional<Size> resize;
    std::optional<Place> move;
  };
  // This area begins 30 below the top and ends at 1600 across and 1000 down.
  const WorkArea desk{0, 30, 1600, 970};
  // The size is cut to the area first and the place is then worked out from the new size. Off to
  // the right: 1000 + 1180 passes 1600, so x becomes 1600 - 1180 = 420. Too wide: the width drops
  // from 2000 to 1600, which leaves only x = 0. In the last case 2147483000 + 1180 would exceed a
  // 32-bit integer, while the cut width of 600 stays within it.
  const Case cases[] = {
      {"fits and lies inside", desk, {100, 100, 1180, 780}, std::nullopt, std::nullopt},
      {"too wide", desk, {100, 100, 2000, 780}, Size{1600, 780}, Place{0, 100}},
      {"too tall", desk, {100, 100, 1180, 1200}, Size{1180, 970}, Place{100, 30}},
      {"fits, partly off to the right", desk, {1000, 100, 1180, 780}, std::nullopt, Place{420, 100}},
      {"fits, above the work area", desk, {100, 0, 1180, 780}, std::nullopt, Place{100, 30}},
      {"fits, off the left of a second monitor",
       {1600, 0, 1920, 1080},
       {1500, 50, 1180, 780},
       std::nullopt,
       Place{1600, 50}},
      {"exactly the work area", desk, {0, 30, 1600, 970}, std::nullopt, std::nullopt},
      {"at the far edge of the coordinate range",
       {2147483000, 0, 600, 400},
       {0, 0, 1180, 780},
       Size{600, 400},
       Place{2147483000, 0}},
  };
  for (const Case& c : cases) {
    FitMoves got = fit_to_screen(c.area, c.window);
    EXPECT_EQ(got.resize, c.resize) << c.name;
    EXPECT_EQ(got.move, c.move) << c.name;
  }
}

// Two configurations made here differ in the device name alone, which is enough to make a draft
// unlike what is stored.
config::Config config_named(const char* name) {
  config::Config c;
  c.device.name = name;
  return c;
}

// Time that moves only when the unit waits.
struct StillClock final : Clock {
  std::uint64_t now = 0;
  std::uint64_t now_us() override { return now; }
  // Waiting only adds to the count, so a unit's pauses cost the tests no real time.
  void sleep_us(std::uint64_t us) override { now += us; }
};

// A unit that answers like the built-in simulated one and notes each request's command.
class RecordingDevice final : public Device {
 public:
  // The log is shared because the device is moved into a Client, out of the test's reach; the test
  // reads the commands through its own pointer.
  explicit RecordingDevice(std::shared_ptr<std::vector<std::uint8_t>> log)
      : inner_(std::make_shared<StillClock>()), log_(std::move(log)) {}
  Result<Frame, DeviceError> transact(const Frame& request) override {
    // Noted before it is passed on, so a request that the unit rejects is in the log too.
    log_->push_back(request.cmd);
    return inner_.transact(request);
  }
  std::optional<Frame> poll_event() override { return inner_.poll_event(); }
  DeviceDescription description() const override { return inner_.description(); }

 private:
  SimulatorDevice inner_;
  std::shared_ptr<std::vector<std::uint8_t>> log_;
};

using Log = std::shared_ptr<std::vector<std::uint8_t>>;

Client recording_client(Log log) {
  return Client(std::make_unique<RecordingDevice>(std::move(log)));
}

ParkedDevice parked(std::string id, Log log, bool holds_leds) {
  // The fields are filled by position, so this list must follow the order of ParkedDevice's
  // members.
  ParkedDevice p{std::move(id),
                 recording_client(std::move(log)),
                 {},
                 {},
                 {},
                 {},
                 {},
                 osc::MappingEngine(osc::MappingSet::make_default()),
                 {},
                 std::nullopt,
                 default_capabilities()};
  // One lit key is enough for the app to count as holding this unit's lights; without it the unit
  // has nothing to be given back.
  if (holds_leds) p.leds.set_key(3, config::Rgb{.red = 255});
  return p;
}

TEST(QuitGuard, AsksWhileEditsAreUnwrittenUntilTheQuitIsConfirmed) {
  AppState state = AppState::make_default();
  EXPECT_FALSE(must_ask_before_quit(state));
  state.lock()->edit_pending = true;
  EXPECT_TRUE(must_ask_before_quit(state));
  // The unwritten edit is still there; the confirmation alone ends the asking.
  state.lock()->quit_confirmed = true;
  EXPECT_FALSE(must_ask_before_quit(state));
}

TEST(QuitGuard, AnyUnitWithADraftThatDiffersIsDirty) {
  auto log = std::make_shared<std::vector<std::uint8_t>>();
  struct Case {
    const char* name;
    // A missing value differs from a present one, so a draft with nothing stored is dirty, and so
    // is the reverse. Two missing values are equal.
    std::optional<config::Config> draft, stored;
    bool selected;
    bool dirty;
  };
  const Case cases[] = {
      {"equal", config_named("A"), config_named("A"), true, false},
      {"differs", config_named("A"), config_named("B"), true, true},
      {"draft, nothing stored", config_named("A"), std::nullopt, true, true},
      {"stored, no draft", std::nullopt, config_named("A"), true, true},
      {"neither", std::nullopt, std::nullopt, true, false},
      {"differs but no unit is selected", config_named("A"), config_named("B"), false, false},
  };
  for (const Case& c : cases) {
    Inner inner;
    // Without an id and a client the draft of the selected unit does not count, which the last
    // case checks with two configurations that differ.
    if (c.selected) {
      inner.selected_id = "sim:1";
      inner.client.emplace(recording_client(log));
    }
    inner.draft = c.draft;
    inner.stored = c.stored;
    EXPECT_EQ(any_unit_dirty(inner), c.dirty) << c.name;
  }
  // A parked unit counts as well, whatever the selected one holds.
  Inner inner;
  // This unit has neither draft nor stored configuration and therefore counts as unchanged.
  inner.parked.push_back(parked("sim:1", log, false));
  EXPECT_FALSE(any_unit_dirty(inner));
  inner.parked.push_back(parked("sim:2", log, false));
  inner.parked.back().draft = config_named("changed");
  EXPECT_TRUE(any_unit_dirty(inner));
}

// Records what the quit commands ask of the app.
class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void send_channel(std::uint64_t, std::string) override {}
  void quit() override { calls.push_back("quit"); }
  // Both answers are noted under different words, so a wrong answer shows as clearly as a missing
  // one.
  void reply_to_terminate(bool terminate) override { calls.push_back(terminate ? "terminate" : "stay"); }
  std::vector<std::string> calls;
};

TEST(QuitCommands, ConfirmEndsTheAppOrAnswersThePendingTerminateRequest) {
  struct Case {
    bool pending;
    bool confirm;
    std::vector<std::string> calls;
  };
  // With a terminate request pending, the system is waiting for a yes or no and gets exactly that,
  // not a separate quit. With none pending, confirming quits and cancelling does nothing.
  const Case cases[] = {
      {false, true, {"quit"}},
      {true, true, {"terminate"}},
      {true, false, {"stay"}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    AppState state = AppState::make_default();
    // The temporary guard is gone at the end of this statement, so the command can take the lock
    // itself.
    state.lock()->terminate_pending = c.pending;
    RecordingApp app;
    auto answered = c.confirm ? commands::quit_confirmed(app, state) : commands::quit_cancelled(app, state);
    ASSERT_TRUE(answered);
    EXPECT_EQ(app.calls, c.calls) << c.pending << c.confirm;
    auto inner = state.lock();
    // Cleared by both commands, or a later confirmation would answer a request that is already
    // settled.
    EXPECT_FALSE(inner->terminate_pending);
    EXPECT_EQ(inner->quit_confirmed, c.confirm);
  }
}

TEST(ReleasePanels, TheSelectedUnitGetsItsLightsAndScreenBackParkedOnesTheirLights) {
  // One log per unit shows which of them was spoken to.
  auto selected = std::make_shared<std::vector<std::uint8_t>>();
  auto holding = std::make_shared<std::vector<std::uint8_t>>();
  auto idle = std::make_shared<std::vector<std::uint8_t>>();
  Inner inner;
  inner.selected_id = "sim:3";
  inner.client.emplace(recording_client(selected));
  inner.parked.push_back(parked("sim:1", holding, true));
  inner.parked.push_back(parked("sim:2", idle, false));
  hand_panels_back(inner);
  // The whole log is compared: lights first, then the screen, and no other request in between.
  EXPECT_EQ(*selected, (std::vector<std::uint8_t>{cmd::LED_RELEASE, cmd::OLED_RELEASE}));
  EXPECT_EQ(*holding, std::vector<std::uint8_t>{cmd::LED_RELEASE});
  // A parked unit whose lights the app does not hold is not contacted at all.
  EXPECT_TRUE(idle->empty());

  // No unit selected: only the parked ones.
  Inner unselected;
  auto other = std::make_shared<std::vector<std::uint8_t>>();
  unselected.parked.push_back(parked("sim:4", other, true));
  hand_panels_back(unselected);
  EXPECT_EQ(*other, std::vector<std::uint8_t>{cmd::LED_RELEASE});
}

TEST(ReleasePanels, OncePerProcessEvenWithAPoisonedLock) {
  auto log = std::make_shared<std::vector<std::uint8_t>>();
  AppState state = AppState::make_default();
  state.lock()->client.emplace(recording_client(log));
  try {
    // The guard is still alive when the exception passes through, and that is what marks the lock
    // as poisoned.
    auto inner = state.lock();
    throw std::runtime_error("a thread failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.inner->poisoned());
  // The first call must work despite the poisoned lock, and the second must send nothing more, so
  // the log ends with one command of each kind.
  release_panels(state);
  release_panels(state);
  EXPECT_EQ(*log, (std::vector<std::uint8_t>{cmd::LED_RELEASE, cmd::OLED_RELEASE}));
}

TEST(ReleasePanels, AQuitHandsTheSelectedUnitOneReleaseOfEach) {
  // Both the exit request and the exit event hand the panels back; the unit must hear it once.
  auto log = std::make_shared<std::vector<std::uint8_t>>();
  AppState state = AppState::make_default();
  {
    // The braces end the guard before the shell starts to use the same state.
    auto inner = state.lock();
    inner->selected_id = "sim:1";
    inner->client.emplace(recording_client(log));
  }
  auto settings = build_settings({});
  ASSERT_TRUE(settings);
  AppShell app(state, std::move(settings).value());
  // Asked for before the loop starts, so run goes straight through its exit steps and returns 0.
  app.quit();
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(*log, (std::vector<std::uint8_t>{cmd::LED_RELEASE, cmd::OLED_RELEASE}));
}

// Leaves the other fields at their defaults, which is what a reader that drops a bad field should
// give.
WindowState sized(int width, int height) {
  WindowState s;
  s.width = width;
  s.height = height;
  return s;
}

TEST(WindowState, KeptPerWindowAndReadBackOnlyWhenUsable) {
  TempDir dir;
  // The folder data does not exist yet: the first read finds nothing, and the write has to create
  // it.
  const fs::path file = fs::path(dir.path()) / "data" / "window-state.json";
  EXPECT_FALSE(read_window_state(file, "main"));
  WindowState s{1000, 700, 40, 50, true, true, false, false};
  ASSERT_TRUE(write_window_state(file, "main", s));
  EXPECT_EQ(read_window_state(file, "main"), s);
  // Both windows share one file, so writing one entry must carry the other over unchanged.
  ASSERT_TRUE(write_window_state(file, "other", sized(500, 400)));
  EXPECT_EQ(read_window_state(file, "main"), s);
  // No partly written copy may remain beside the file once the write is done.
  EXPECT_FALSE(fs::exists(file.string() + ".partial"));

  struct Case {
    const char* text;
    std::optional<WindowState> want;
  };
  // A size that is zero or not a number discards the whole entry. A lone x without y, or a flag
  // that is no boolean, is dropped by itself and the size is kept.
  const Case cases[] = {
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {R"({"main":{"width":0,"height":700}})", std::nullopt},
      {R"({"main":{"width":"wide","height":700}})", std::nullopt},
      {R"({"main":{"width":1000,"height":700,"x":5}})", sized(1000, 700)},
      {R"({"main":{"width":1000,"height":700,"maximized":"yes"}})", sized(1000, 700)},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(read_window_state(file, "main"), c.want) << c.text;
  }
}

TEST(SetupStep, SetsTheDataPathsLoadsUnderTheLockThenStartsTheThreads) {
  TempDir dir;
  const fs::path data = fs::path(dir.path()) / "app.ostrelwerk.korven-tobrin";
  AppState state = AppState::make_default();
  RecordingApp app;
  std::vector<std::string> order;
  SetupHooks hooks;
  // The checks sit inside the hook because the paths have to be set by the time loading begins,
  // not merely at the end.
  hooks.load = [&](Inner& inner) {
    order.push_back("load");
    EXPECT_EQ(inner.mapping_path, data / "osc-mapping.toml");
    EXPECT_EQ(inner.names_path, data / "devices.toml");
    EXPECT_EQ(inner.data_dir, data);
    EXPECT_EQ(inner.inspection_dir, data / "inspections");
    EXPECT_EQ(inner.session_path, data / "tobrin-session.toml");
  };
  hooks.start_threads = [&](const AppState& s, AppHandle& a) {
    order.push_back("threads");
    EXPECT_EQ(&a, &app);
    s.lock()->edit_pending = true;  // the lock is free again
    return Status<std::string>(Unit{});
  };
  char* text = nullptr;
  std::size_t size = 0;
  // Collects the diagnostics in memory. Pointer and size are valid only after a flush or close,
  // and the buffer must then be freed by the caller.
  std::FILE* diagnostics = open_memstream(&text, &size);
  SetupPlatform platform{[&] {
                           order.push_back("hook");
                           return true;
                         },
                         [&] { return std::optional(data); }, diagnostics};
  EXPECT_TRUE(setup_step(state, app, platform, hooks));
  // Closed before the text is read, since that is what brings pointer and size up to date.
  std::fclose(diagnostics);
  EXPECT_EQ(order, (std::vector<std::string>{"hook", "load", "threads"}));
  // A start-up without trouble prints nothing.
  EXPECT_EQ(std::string(text, size), "");
  free(text);
  // Start-up creates no data file or folder.
  EXPECT_FALSE(fs::exists(data));
}

TEST(SetupStep, WithoutADataFolderNothingIsLoadedFromDiskAndStartUpGoesOn) {
  AppState state = AppState::make_default();
  RecordingApp app;
  bool loaded = false, started = false;
  // The hook runs even without a data folder, and then finds all five paths empty.
  SetupHooks hooks{[&](Inner& inner) {
                     loaded = true;
                     EXPECT_FALSE(inner.mapping_path || inner.names_path || inner.data_dir ||
                                  inner.inspection_dir || inner.session_path);
                   },
                   [&](const AppState&, AppHandle&) {
                     started = true;
                     return Status<std::string>(Unit{});
                   }};
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* diagnostics = open_memstream(&text, &size);
  // The first function reports that the quit hook could not be set and the second that there is no
  // data folder. Neither may stop the start-up.
  setup_step(state, app, SetupPlatform{[] { return false; }, [] { return std::nullopt; }, diagnostics},
             hooks);
  std::fclose(diagnostics);
  EXPECT_TRUE(loaded && started);
  // Only the missing quit hook is reported; the absent data folder adds no line of its own.
  EXPECT_EQ(std::string(text, size), "the Dock's Quit could not be held for unwritten edits\n");
  free(text);
}

}  // namespace
}  // namespace korven::app
