// The real korven-app with its window, on a virtual display with a window manager and a session bus (run by
// on-virtual-display.sh). The loopback endpoint of --test-hooks runs beside the window: it drives commands,
// hears events and asks the window how it stands; keys, sizes and screenshots go through the X display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app_process.hpp"
#include "process/spawn.hpp"
#include "x_display.hpp"

namespace korven::apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The tests find the window on the display by this exact title, and the page's document title is
// checked against it too.
constexpr const char* kTitle = "KORVEN Tobrin";

AppOptions window_app(const std::string& config_home = {}) {
  AppOptions o;
  o.window = true;
  o.test_hooks = true;
  o.config_home = config_home;
  o.start_deadline = 60s;
  return o;
}

// Gives null when the request fails, so polling callers can index the answer and simply find no
// match yet. Text that does not parse gives a discarded value instead of an exception.
json window_of(AppProcess& app) {
  Reply r = app.request("POST", "/test/window");
  if (r.status != 200) return json();
  return json::parse(r.body, nullptr, false);
}

// A script run in the window's page; its answer as JSON.
json in_page(AppProcess& app, const std::string& body) {
  // The text is used as the body of an async function: scripts may await, and they hand back their
  // result with return. A failed request is recorded but does not stop the test; the caller's own
  // comparison then fails as well.
  Reply r = app.request("POST", "/test/window-eval", body, {{"Content-Type", "text/plain"}});
  EXPECT_EQ(r.status, 200) << r.body;
  return json::parse(r.body, nullptr, false);
}

// painted_at_ns stays null until the window has painted, so this is what tests wait for before
// they use the page.
bool painted(AppProcess& app) {
  json w = window_of(app);
  return w.is_object() && !w["painted_at_ns"].is_null();
}

void save_screenshot(const std::string& name) {
  // Without this variable no screenshot is taken and nothing fails.
  const char* dir = std::getenv("KORVEN_SCREENSHOT_DIR");
  if (!dir) return;
  fs::create_directories(dir);
  EXPECT_TRUE(screenshot(std::string(dir) + "/" + name + ".png")) << name;
}

// Gives a geometry only when exactly one window has the title. None at all and a second one both
// count as not found, so a stray extra window fails the checks too.
std::optional<WindowGeometry> the_window(XDisplay& x) {
  auto found = x.windows_titled(kTitle);
  if (found.size() != 1) return std::nullopt;
  return x.geometry(found.front());
}

// One app for the checks that leave it running.
class Window : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started once for the whole suite, so each test must leave the app running, its window shown
    // and its size as it found it.
    app = new AppProcess(window_app());
    ASSERT_TRUE(app->ok()) << app->failure();
    ASSERT_TRUE(wait_until([] { return painted(*app); }, 60s)) << app->stderr_text();
  }
  static void TearDownTestSuite() {
    // Also runs when the setup failed. The exit status is checked before the object is deleted,
    // because stop() needs it.
    if (app) {
      EXPECT_EQ(app->stop(), 0) << app->stderr_text();
    }
    delete app;
    app = nullptr;
  }
  static AppProcess* app;
};
AppProcess* Window::app = nullptr;

TEST_F(Window, ShowsThePageFromTheAppsSchemeAtItsSize) {
  XDisplay x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(wait_until([&] { return x.windows_titled(kTitle).size() == 1; }, 10s));
  auto g = the_window(x);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->viewable);
  EXPECT_EQ(std::pair(g->width, g->height), std::pair(1180, 780));

  json w = window_of(*app);
  EXPECT_EQ(w["title"], kTitle);
  EXPECT_EQ(w["uri"], "korven://app/index.html");
  EXPECT_EQ(w["document_title"], kTitle);
  EXPECT_TRUE(w["loaded"].get<bool>());
  // The menu bar's first submenu ends with the guarded Quit.
  EXPECT_EQ(w["menu"][0]["items"].back(),
            (json{{"label", "Quit KORVEN Tobrin"}, {"accelerator", "CmdOrCtrl+Q"}, {"id", "korven-quit"}}));
  // The page's module script ran: it builds the header into the empty page.
  EXPECT_EQ(in_page(*app, "return document.querySelector('#app header') !== null;"), json(true));
  save_screenshot("window");
}

TEST_F(Window, ThePageCallsTheAppThroughItsBridge) {
  // settle turns a rejected call into an object with an error field, so one refusal does not abort
  // the script and all the answers come back together. Only the call to preset_library_list and
  // the one to listen are awaited bare, as they must succeed.
  json got = in_page(*app, R"(
    const host = window.korvenHost;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    return {
      frozen: Object.isFrozen(host),
      library: (await host.invoke('preset_library_list', {})).map((e) => e.id),
      failed: await settle(host.invoke('device_select', { id: 'usb:none' })),
      unknown: await settle(host.invoke('Reboot', {})),
      refused: await settle(host.invoke('plugin:dialog|save', {})),
      windowState: await settle(host.invoke('plugin:window-state|save_window_state', {})),
      listen: typeof (await host.invoke('plugin:event|listen', { event: 'quit-requested' })),
      bytes: await settle(host.invoke('edit_pending', new Uint8Array([1, 2]))),
    };)");
  EXPECT_EQ(got["frozen"], true);
  EXPECT_EQ(got["library"], json({"learn", "chromatic", "osc-only", "banks", "sequencer"}));
  // An app error reaches the page as its view, with a code.
  EXPECT_TRUE(got["failed"]["error"].contains("code")) << got["failed"];
  // Unlike the app error above, a call turned down by its name is answered with plain text.
  EXPECT_EQ(got["unknown"]["error"], "Command Reboot not found");
  EXPECT_EQ(got["refused"]["error"], "Command plugin:dialog|save is not allowed for this page");
  EXPECT_EQ(got["windowState"]["error"],
            "Command plugin:window-state|save_window_state is not allowed for this page");
  EXPECT_EQ(got["listen"], "number");
  EXPECT_NE(got["bytes"]["error"].get<std::string>().find("used a bytes payload"), std::string::npos)
      << got["bytes"];
}

TEST_F(Window, EventsAndChannelMessagesReachThePage) {
  // The arrays hang on window because each in_page() call is a function of its own: local
  // variables would be gone by the time the later calls read them.
  in_page(*app, R"(
    window.heard = [];
    window.korvenHost.listen('window-test', (e) => window.heard.push(e.payload));
    window.onChannel = [];
    window.testChannel = window.korvenHost.channel((m) => window.onChannel.push(m));
    return true;)");
  ASSERT_EQ(app->request("POST", "/test/emit?event=window-test", R"({"n":1})").status, 200);
  // The page numbers its channel itself, so the test has to ask for the id before it can send to
  // it.
  const int channel = in_page(*app, "return window.testChannel.id;").get<int>();
  ASSERT_EQ(app->request("POST", "/test/channel?id=" + std::to_string(channel), "[2]").status, 200);
  // Status 200 only says that the message was handed on; its arrival in the page comes later and
  // is polled for.
  ASSERT_TRUE(wait_until([] {
    json n = in_page(*app, "return [window.heard.length, window.onChannel.length];");
    return n == json({1, 1});
  }));
  // The braces spell [[{"n":1}],[[2]]]: one event whose payload is the object, and one channel
  // message that is itself the array [2].
  EXPECT_EQ(in_page(*app, "return [window.heard, window.onChannel];"), json({{{{"n", 1}}}, {{2}}}));
}

TEST_F(Window, ThePolicyRefusesInlineScriptsAndOtherOriginsAndNavigationStaysHome) {
  // An inline script that is allowed runs during append, so inlineRan is settled at once.
  // Violation events are delivered as separate tasks, and the zero timeout lets them arrive before
  // the list is returned. The fetch of the app's own icon shows that fetch as such works.
  json got = in_page(*app, R"(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    window.inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.body.append(s);
    let fetched;
    try { await fetch('http://127.0.0.1:9/x'); fetched = 'answered'; } catch (e) { fetched = e.name; }
    const own = await fetch('/favicon.svg').then((r) => r.status, (e) => e.name);
    await new Promise((r) => setTimeout(r, 0));
    return { inlineRan: window.inlineRan, fetched, own, violations };)");
  EXPECT_EQ(got["inlineRan"], false);
  // An unreachable server gives a TypeError as well; it is the connect-src violation below that
  // shows the policy stopped the request.
  EXPECT_EQ(got["fetched"], "TypeError");
  EXPECT_EQ(got["own"], 200);
  auto v = got["violations"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(v.begin(), v.end(), "connect-src"), v.end()) << got;
  // Matched by prefix, because an engine may report the more specific script-src-elem for an
  // inline script.
  EXPECT_NE(std::find_if(v.begin(), v.end(), [](auto& d) { return d.starts_with("script-src"); }), v.end())
      << got;

  // A navigation elsewhere is refused; one within the app's origin that follows it goes through.
  in_page(*app, "window.location.href = 'https://example.org/'; return true;");
  // The timer lets this script answer before its page is replaced.
  in_page(*app,
          "setTimeout(() => { window.location.href = 'korven://app/index.html?after'; }, 50); return true;");
  ASSERT_TRUE(wait_until([] { return window_of(*app)["uri"] == "korven://app/index.html?after"; }, 10s))
      << window_of(*app);
  // The address can change before the new page has finished loading, and the bridge is only asked
  // for after that.
  ASSERT_TRUE(wait_until([] { return window_of(*app)["loaded"] == true; }, 10s));
  EXPECT_EQ(in_page(*app, "return typeof window.korvenHost.invoke;"), "function");
}

TEST_F(Window, CannotBeMadeSmallerThanItsMinimum) {
  XDisplay x;
  auto found = x.windows_titled(kTitle);
  ASSERT_EQ(found.size(), 1u);
  // Below the minimum of 900 by 560 in both directions. The check also wants the window smaller
  // than 1180 by 780, so a request that was simply ignored does not pass.
  x.resize(found.front(), 600, 400);
  // Taken, but no smaller than the minimum (the window layer asks again when the request undercuts it).
  EXPECT_TRUE(wait_until(
      [&] {
        auto g = the_window(x);
        return g && g->width < 1180 && g->height < 780 && g->width >= 900 && g->height >= 560;
      },
      10s))
      << the_window(x).value_or(WindowGeometry{}).width << "x" << the_window(x).value_or(WindowGeometry{}).height;
  // Puts back the starting size for the other tests that share this window.
  x.resize(found.front(), 1180, 780);
  ASSERT_TRUE(wait_until([&] { return the_window(x).value_or(WindowGeometry{}).width == 1180; }, 10s));
}

TEST_F(Window, ASecondLaunchBringsThisWindowForwardAndEnds) {
  XDisplay x;
  ASSERT_EQ(app->request("POST", "/test/window-hide").status, 200);
  // A window that is not found counts as still viewable here, so the wait ends only when the
  // window exists and is really hidden.
  ASSERT_TRUE(wait_until([&] { return !the_window(x).value_or(WindowGeometry{.viewable = true}).viewable; }, 10s));

  process::Child second;
  second.argv = {KORVEN_APP_PATH};
  const pid_t pid = process::spawn(second);
  ASSERT_GT(pid, 0);
  int status = -1;
  // Stays 0 while the second launch runs, becomes its pid once it is reaped and -1 on an error.
  // The wait ends on either, and the check below tells them apart.
  pid_t ended = 0;
  // The second launch waits on the first instance's answers over the session bus.
  if (!wait_until([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }, 60s)) {
    // Killed and reaped before the test gives up, so that no second launch lingers into later
    // tests.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the second launch did not end; first instance: " << app->stderr_text();
  }
  ASSERT_EQ(ended, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "; " << app->stderr_text();

  ASSERT_TRUE(wait_until([&] { return the_window(x) && the_window(x)->viewable; }, 10s)) << app->stderr_text();
  // The second launch must not have opened a window of its own.
  EXPECT_EQ(x.windows_titled(kTitle).size(), 1u);
  EXPECT_TRUE(wait_until([&] { return x.has_focus(x.windows_titled(kTitle).front()); }, 10s));
}

// Uses an app of its own because the test ends it. Three ways of quitting each have to raise one
// more quit-requested, and only quit_confirmed may end the process.
TEST(WindowQuit, CtrlQSigtermAndClosingAskThePageWhileEditsAreUnwritten) {
  AppProcess app(window_app());
  ASSERT_TRUE(app.ok()) << app.failure();
  ASSERT_TRUE(wait_until([&] { return painted(app); }, 60s));
  EventListener events(app);
  // The listener must be connected before the first quit request, or that event would be missed
  // and the counts below would be off.
  ASSERT_TRUE(events.wait_open());
  in_page(app,
          "window.asked = 0; window.korvenHost.listen('quit-requested', () => window.asked++); return true;");
  // The page answers a quit request itself and confirms it when it sees nothing unwritten; a dirty draft of
  // the virtual unit it opened makes it ask the user instead, so the answers below are the test's.
  ASSERT_TRUE(wait_until([&] { return app.invoke("config_get").status == 200; }, 30s));
  ASSERT_EQ(app.invoke("preset_library_load", R"({"n":1,"id":"learn"})").status, 200);

  XDisplay x;
  // Key presses go to whichever window has the focus, so the test waits for it before pressing.
  ASSERT_TRUE(wait_until([&] { return x.has_focus(x.windows_titled(kTitle).front()); }, 10s));
  x.press_ctrl("q");
  // The number is the total heard so far, which is why it rises from 1 to 3 over the three
  // requests.
  ASSERT_TRUE(events.wait_for("quit-requested", 1));
  app.signal(SIGTERM);
  ASSERT_TRUE(events.wait_for("quit-requested", 2));
  // Closing the window asks too, and leaves it open.
  x.close(x.windows_titled(kTitle).front());
  ASSERT_TRUE(events.wait_for("quit-requested", 3));
  // The page's own count proves that the requests reached it, not only the listener outside.
  ASSERT_TRUE(wait_until([&] { return in_page(app, "return window.asked;") == 3; }));
  EXPECT_TRUE(the_window(x) && the_window(x)->viewable);

  EXPECT_EQ(app.invoke("quit_cancelled").status, 200);
  // No exit status within 50 ms means that the app is still running.
  EXPECT_EQ(app.wait_exit(50ms), std::nullopt);
  EXPECT_EQ(x.windows_titled(kTitle).size(), 1u);
  // The app ends on this call, so its exit status is what gets checked, not the answer.
  app.invoke("quit_confirmed");
  EXPECT_EQ(app.wait_exit(20s), 0) << app.stderr_text();
}

// Both runs use the same config folder, which is where the size has to survive between them.
TEST(WindowQuit, TheSizeLeftAtQuitReturnsAfterARestart) {
  TempDir home;
  const std::string config = home / "config";
  XDisplay x;
  {
    AppProcess app(window_app(config));
    ASSERT_TRUE(app.ok()) << app.failure();
    ASSERT_TRUE(wait_until([&] { return painted(app); }, 60s));
    ASSERT_TRUE(wait_until([&] { return x.windows_titled(kTitle).size() == 1; }, 10s));
    x.resize(x.windows_titled(kTitle).front(), 1000, 700);
    // Waits until the app itself reports the new size, not just the display. Quitting earlier
    // could store the old one.
    ASSERT_TRUE(
        wait_until([&] { return window_of(app)["width"] == 1000 && window_of(app)["height"] == 700; }, 10s));
    // With nothing unwritten, Ctrl+Q ends the app at once.
    ASSERT_TRUE(wait_until([&] { return x.has_focus(x.windows_titled(kTitle).front()); }, 10s));
    x.press_ctrl("q");
    EXPECT_EQ(app.wait_exit(20s), 0) << app.stderr_text();
  }
  // The first window has to be gone, or the lookup by title could find it instead of the restarted
  // one.
  ASSERT_TRUE(wait_until([&] { return x.windows_titled(kTitle).empty(); }, 10s));
  AppProcess again(window_app(config));
  ASSERT_TRUE(again.ok()) << again.failure();
  ASSERT_TRUE(wait_until([&] { return x.windows_titled(kTitle).size() == 1; }, 30s));
  ASSERT_TRUE(wait_until([&] { return the_window(x) && the_window(x)->viewable; }, 30s));
  auto g = the_window(x);
  EXPECT_EQ(std::pair(g->width, g->height), std::pair(1000, 700));
  EXPECT_EQ(again.stop(), 0);
}

}  // namespace
}  // namespace korven::apptest
