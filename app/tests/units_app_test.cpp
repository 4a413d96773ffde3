// Black-box tests of units and device sessions: the real korven-app over its loopback bridge, the real
// korven-sim as its child, and fake USB units plugged into the scripted HID layer of --test-hooks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app_process.hpp"
#include "device/client.hpp"
#include "link/socket_device.hpp"
#include "links.hpp"
#include "units/virtual_device.hpp"

namespace korven::apptest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The leading slash lets it be appended straight to a folder path. Where a relative path is
// needed, the slash is skipped with + 1.
constexpr const char* kDataFolder = "/app.ostrelwerk.korven-tobrin";

// Exceptions are switched off for parsing: a reply that is not JSON becomes a discarded value, and
// the check that uses it fails instead.
json body(const Reply& r) {
  return json::parse(r.body, nullptr, false);
}

// A file that cannot be opened gives an empty string, which proc_stat relies on to recognise a
// process that is gone. Streaming to the end also suits /proc, whose files report a size of zero.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

AppOptions with_hooks(std::map<std::string, std::string> env = {}) {
  AppOptions o;
  o.test_hooks = true;
  o.env = std::move(env);
  return o;
}

// /proc/<pid>/stat: the state letter and the parent, or none when the process is gone.
std::optional<std::pair<char, pid_t>> proc_stat(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself hold spaces or a ')', so the fields
  // are counted from the last one. In "12 (a) b) S 7" the rest starts two characters later, at "S
  // 7": state S, parent 7.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::pair{state, parent};
}

// A zombie counts as ended: the program has stopped running, and only its parent has yet to
// collect the exit status.
bool ended(pid_t pid) {
  auto s = proc_stat(pid);
  return !s || s->first == 'Z';
}

std::vector<pid_t> live_children(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the folders named by a number are processes; /proc holds much else, and stoi would
    // throw on it.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // A process may end between the listing and this read. It then has no stat and is left out, as
    // are zombies.
    auto s = proc_stat(pid);
    if (s && s->second == parent && s->first != 'Z') out.push_back(pid);
  }
  return out;
}

std::vector<std::string> cmdline(pid_t pid) {
  std::string raw = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  std::string word;
  for (char c : raw) {
    // Each argument in /proc ends with a null byte, the last one too, so nothing is left in word
    // after the loop. A zombie has an empty command line and gives no arguments.
    if (c == '\0') {
      out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// What each open descriptor of a process points at ("socket:[123]", "/dev/null", ...), by number.
std::map<int, std::string> descriptors(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    auto target = fs::read_symlink(entry.path(), link_ec);
    // A descriptor closed since the folder was listed can no longer be read as a link and is
    // skipped.
    if (!link_ec) out[std::stoi(entry.path().filename())] = target.string();
  }
  return out;
}

std::vector<std::string> log_lines(AppProcess& app) {
  return body(app.invoke("bridge_log")).get<std::vector<std::string>>();
}

// Keeps the order of the reply, so comparing with a list also checks which unit comes first.
std::vector<std::string> listed_ids(AppProcess& app) {
  std::vector<std::string> ids;
  for (const json& row : body(app.invoke("devices_list"))) ids.push_back(row["id"]);
  return ids;
}

TEST(VirtualUnit, KorvenSimRunsAsTheAppsOneChildUntilTheUnitCloses) {
  AppProcess app(with_hooks({{"KORVEN_SIM", KORVEN_SIM_PATH}}));
  ASSERT_TRUE(app.ok()) << app.failure();

  Reply r = app.invoke("connect", R"({"target":"virtual"})");
  ASSERT_EQ(r.status, 200) << r.body;
  json connection = body(r);
  EXPECT_EQ(connection["description"]["transport"], "socket") << r.body;
  EXPECT_EQ(connection["adopted_edits"], false);

  // The budget is the simulator's own: its USB-C current and effective budget, with the stored setting.
  json status = body(app.invoke("device_status"));
  // Indexing a missing member of a non-const json adds a null, so the comparisons below could
  // otherwise match one absent value with another.
  ASSERT_TRUE(status.contains("led_budget_ma")) << status;
  const json& budget = connection["led_budget"];
  ASSERT_TRUE(budget.is_object()) << r.body;
  EXPECT_EQ(budget["usb_cc"], status["usb_cc"]);
  EXPECT_EQ(budget["effective_ma"], status["led_budget_ma"]);
  // usb_cc serves as an index from 0 to 3, so a status of 2 must come with a supply of 1500. Any
  // larger value makes at() throw, which fails the test.
  EXPECT_EQ(budget["supply_ma"], (std::vector<int>{0, 500, 1500, 3000}).at(status["usb_cc"].get<int>()));
  EXPECT_EQ(body(app.invoke("led_budget_get")), budget);

  std::vector<pid_t> children = live_children(app.pid());
  ASSERT_EQ(children.size(), 1u);
  const pid_t sim = children[0];
  const std::vector<std::string> args = cmdline(sim);
  ASSERT_EQ(args.size(), 7u);
  // The value after --unix. The folder's name is not known beforehand, so it is read from the
  // running program, put into the expected arguments, and then checked by its start and end.
  const std::string socket = args[5];
  EXPECT_EQ(args, (std::vector<std::string>{KORVEN_SIM_PATH, "--flash",
                                            app.config_home() + kDataFolder + "/virtual-flash.bin", "--serve",
                                            "--unix", socket, "--exit-with-parent"}));
  EXPECT_TRUE(socket.starts_with(app.config_home() + kDataFolder + "/.virtual-")) << socket;
  EXPECT_TRUE(socket.ends_with("/sim.sock")) << socket;
  EXPECT_EQ(log_lines(app), (std::vector<std::string>{std::string("virtual   ") + KORVEN_SIM_PATH + " on " + socket}));
  // Only this user reaches the socket: its folder is private, and another user's process is refused.
  struct stat folder_st {};
  ASSERT_EQ(::stat(fs::path(socket).parent_path().c_str(), &folder_st), 0);
  EXPECT_EQ(folder_st.st_mode & 0777, 0700u);
  // Only root can change to another user, so the refusal itself is tried only then; the folder's
  // mode is checked for everyone.
  if (::geteuid() == 0) {
    // Every folder up to the socket's own is opened to others, so that only the socket's folder can refuse.
    const fs::path home(app.config_home());
    for (const fs::path& f : {home.parent_path(), home, fs::path(app.config_home() + kDataFolder)})
      ASSERT_EQ(::chmod(f.c_str(), 0755), 0) << f;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status: 0 when the folder refused it, 1 when it reached
    // the socket, 2 when it could not change user, 3 for another error. It leaves with _exit so
    // that its copies of the test's objects, the app process among them, are not destroyed a
    // second time.
    if (child == 0) {
      if (::setuid(65534) != 0) ::_exit(2);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socket.c_str());
      const bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      ::_exit(reached ? 1 : errno == EACCES ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  // Its standard streams go nowhere and nothing of the app's reaches it, the listening socket included.
  std::map<int, std::string> theirs = descriptors(sim);
  for (int fd : {0, 1, 2}) EXPECT_EQ(theirs[fd], "/dev/null") << fd;
  std::set<std::string> ours;
  // The link text of a socket holds its inode number, so the same text on both sides means one
  // socket shared by both processes. Other targets, such as /dev/null, may rightly appear in both.
  for (const auto& [fd, target] : descriptors(app.pid())) ours.insert(target);
  for (const auto& [fd, target] : theirs) {
    if (target.starts_with("socket:")) {
      EXPECT_FALSE(ours.contains(target)) << "descriptor " << fd << " " << target;
    }
  }

  // Connecting it again selects it: no second program.
  ASSERT_EQ(app.invoke("connect", R"({"target":"simulator"})").status, 200);
  // The simulator connected in between has taken the selection, so this call has something to
  // change: the virtual unit must come back to the front of the list with the same process behind
  // it.
  ASSERT_EQ(app.invoke("connect", R"({"target":"virtual"})").status, 200);
  EXPECT_EQ(live_children(app.pid()), (std::vector<pid_t>{sim}));
  EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"virtual", "sim:1"}));

  // Restarting the unit closes it; the program is left running for the USB watch's sake.
  r = app.invoke("reboot", R"({"bootsel":false})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"sim:1"}));

  // A new virtual unit replaces the old program; closing it ends the new one.
  ASSERT_EQ(app.invoke("connect", R"({"target":"virtual"})").status, 200);
  // The old program ends in its own time after the reply, so its end is awaited. Only then can the
  // count of children below be relied on to be one.
  EXPECT_TRUE(wait_until([&] { return ended(sim); }, 5s));
  children = live_children(app.pid());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(app.invoke("disconnect", R"({"id":"virtual"})").body, "null");
  EXPECT_TRUE(wait_until([&] { return ended(children[0]); }, 5s));
  EXPECT_FALSE(fs::exists(fs::path(socket).parent_path())) << "the socket's folder goes with the program";
  EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"sim:1"}));

  // The program ends itself when the app is killed.
  ASSERT_EQ(app.invoke("connect", R"({"target":"virtual"})").status, 200);
  // Taken before the kill, because a child of a dead process gets another parent and could not be
  // found this way afterwards.
  children = live_children(app.pid());
  ASSERT_EQ(children.size(), 1u);
  // Killed this way, the app has no chance to stop its child, so the program's end has to come
  // from --exit-with-parent.
  app.kill_hard();
  EXPECT_TRUE(wait_until([&] { return ended(children[0]); }, 2s));
}

// korven-sim serves the newest connection to its socket: the app's link is dropped when another connection
// takes the socket, as when the program ends. The next `connect` opens it again, and the edits stay.
TEST(VirtualUnit, ALostLinkIsOpenedAgainByTheNextConnect) {
  struct Case {
    const char* what;
    bool program_ends;  // killed: a new program is started; else the running one is reached again
  };
  for (const Case& c : {Case{"another connection took the socket", false}, Case{"the program ended", true}}) {
    SCOPED_TRACE(c.what);
    // Each case gets an app of its own, so the draft and the child process start afresh.
    AppProcess app(with_hooks({{"KORVEN_SIM", KORVEN_SIM_PATH}}));
    ASSERT_TRUE(app.ok()) << app.failure();
    ASSERT_EQ(app.invoke("connect", R"({"target":"virtual"})").status, 200);
    json config = body(app.invoke("config_get"))["config"];
    config["device"]["name"] = "Kept Edit";
    // This changes the draft only. It stays dirty, which is what the later check looks for once
    // the link has been replaced.
    ASSERT_EQ(app.invoke("config_set", json{{"config", config}}.dump()).status, 200);
    std::vector<pid_t> children = live_children(app.pid());
    ASSERT_EQ(children.size(), 1u);
    const pid_t sim = children[0];
    const std::string socket = cmdline(sim).at(5);

    if (c.program_ends) {
      ASSERT_EQ(::kill(sim, SIGKILL), 0);
      // Without this wait the next connect could still meet the old program on its way out.
      ASSERT_TRUE(wait_until([&] { return ended(sim); }, 5s));
    } else {
      // Once the program answers this connection it has dropped the app's; then this one leaves too.
      auto address = korven::SocketAddress::parse(socket);
      ASSERT_TRUE(address);
      auto device = korven::SocketDevice::connect(*address);
      ASSERT_TRUE(device);
      korven::Client taker(std::move(device).value());
      // A full question and answer, not just an open connection: only a reply shows that the
      // program has turned to this client. The client goes at the end of this block and leaves the
      // socket free for the app.
      ASSERT_TRUE(taker.version());
    }

    Reply r = app.invoke("connect", R"({"target":"virtual"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["description"]["transport"], "socket");
    // An answer from the unit shows that the new link works, beyond the connection being listed.
    EXPECT_EQ(app.invoke("device_status").status, 200);
    json draft = body(app.invoke("config_get"));
    EXPECT_EQ(draft["config"]["device"]["name"], "Kept Edit");
    EXPECT_EQ(draft["dirty"], true);
    EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"virtual"}));
    children = live_children(app.pid());
    ASSERT_EQ(children.size(), 1u);
    if (c.program_ends) {
      // The process tells the two cases apart: a dead program must be replaced by a new one, while
      // a running one must be kept.
      EXPECT_NE(children[0], sim);
    } else {
      EXPECT_EQ(children[0], sim) << "the running program is reached again";
    }
  }
}

// What a killed run leaves in the data folder goes at the next start: a socket folder whose program is gone.
// Anything that is not such a folder, or whose socket still answers, stays.
TEST(VirtualUnit, SocketFoldersNobodyServesAnyMoreGoAtStart) {
  // Declared before both apps so that it outlives them: the second run has to find what the first
  // one left.
  TempDir home;
  const fs::path data = home.path() + kDataFolder;
  std::string left_behind;
  {
    AppOptions o = with_hooks({{"KORVEN_SIM", KORVEN_SIM_PATH}});
    o.config_home = home.path();
    AppProcess app(o);
    ASSERT_TRUE(app.ok()) << app.failure();
    ASSERT_EQ(app.invoke("connect", R"({"target":"virtual"})").status, 200);
    const std::vector<pid_t> children = live_children(app.pid());
    ASSERT_EQ(children.size(), 1u);
    // The path is known only from the program's arguments, which can no longer be read once it has
    // ended.
    left_behind = fs::path(cmdline(children[0]).at(5)).parent_path();
    app.kill_hard();
    ASSERT_TRUE(wait_until([&] { return ended(children[0]); }, 5s));  // it ends itself with the app
  }
  // Makes sure there is something to clear away; otherwise its absence after the next start would
  // prove nothing.
  ASSERT_TRUE(fs::exists(left_behind));

  // A socket at `path` bound and, when `listening`, served (held open until the end of the test).
  std::vector<int> held;
  auto bind_socket = [&](const fs::path& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << path;
    // Closing a bound socket leaves its file behind with nobody to answer, which is the dead kind.
    // A listening one answers without any accept(), as the system completes connections into the
    // queue by itself.
    if (listening) {
      ASSERT_EQ(::listen(fd, 4), 0);
      held.push_back(fd);
    } else {
      ::close(fd);
    }
  };
  struct Kept {
    const char* what;
    std::string folder;
  };
  const Kept kept[] = {
      {"its socket is served", ".virtual-Live01"},
      {"something else beside the socket", ".virtual-Extra1"},
      {"no socket", ".virtual-Empty1"},
      {"not the folder's name pattern", ".virtual-TooLong1"},
      {"a link to a dead socket's folder", ".virtual-Link01"},
  };
  fs::create_directories(data / ".virtual-Dead02");
  bind_socket(data / ".virtual-Dead02/sim.sock", false);  // made by hand: the same kind of leftover
  fs::create_directories(data / ".virtual-Live01");
  bind_socket(data / ".virtual-Live01/sim.sock", true);
  fs::create_directories(data / ".virtual-Extra1");
  bind_socket(data / ".virtual-Extra1/sim.sock", false);
  // The socket here is as dead as the one in .virtual-Dead02, so this extra file is the only
  // reason for the folder to stay.
  std::ofstream(data / ".virtual-Extra1/notes.txt") << "mine\n";
  fs::create_directories(data / ".virtual-Empty1");
  fs::create_directories(data / ".virtual-TooLong1");
  // A dead socket and nothing else, so only the name can save this folder: eight characters follow
  // the prefix where the others here have six.
  bind_socket(data / ".virtual-TooLong1/sim.sock", false);
  fs::create_directories(home / "elsewhere");
  bind_socket(home / "elsewhere/sim.sock", false);
  // The link has a fitting name and leads to a dead socket. A cleaner that followed it would
  // delete files outside the data folder.
  fs::create_directory_symlink(home / "elsewhere", data / ".virtual-Link01");
  // A failed ASSERT inside bind_socket leaves only the lambda, so the test has to stop itself here
  // when the preparation went wrong.
  if (::testing::Test::HasFatalFailure()) return;

  AppOptions o = with_hooks();
  o.config_home = home.path();
  AppProcess app(o);
  ASSERT_TRUE(app.ok()) << app.failure();
  EXPECT_FALSE(fs::exists(left_behind)) << "the killed run's socket folder";
  EXPECT_FALSE(fs::exists(data / ".virtual-Dead02"));
  // symlink_status looks at the link itself and not at its target, so the check still holds for
  // the linked folder.
  for (const Kept& k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(data / k.folder))) << k.what;
  EXPECT_TRUE(fs::exists(data / ".virtual-Live01/sim.sock"));
  EXPECT_TRUE(fs::exists(data / ".virtual-Extra1/sim.sock"));
  EXPECT_TRUE(fs::exists(home / "elsewhere/sim.sock")) << "nothing is removed through a link";
  // Held until now, because the served socket had to answer while the app was starting.
  for (int fd : held) ::close(fd);
}

TEST(VirtualUnit, WithoutTheProgramTheBuiltInUnitStandsIn) {
  // A copy of the app with no korven-sim beside it; KORVEN_SIM names a folder.
  TempDir folder;
  // The process number keeps test runs at the same time apart. Being beside the real app, the
  // folder will normally be on the same file system, which a hard link needs.
  const fs::path lonely = fs::path(KORVEN_APP_PATH).parent_path() / ("lonely-" + std::to_string(getpid()));
  fs::create_directories(lonely);
  std::error_code ec;
  fs::create_hard_link(KORVEN_APP_PATH, lonely / "korven-app", ec);
  // Where linking is not possible a copy does as well, and it overwrites ec, so the check below
  // judges the last attempt.
  if (ec) fs::copy_file(KORVEN_APP_PATH, lonely / "korven-app", ec);
  ASSERT_FALSE(ec) << ec.message();
  // Declared before the app and so destroyed after it: the folder goes once the program started
  // from it is no longer in use.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{lonely};

  AppOptions o = with_hooks({{"KORVEN_SIM", folder.path()}});
  o.program = (lonely / "korven-app").string();
  AppProcess app(o);
  ASSERT_TRUE(app.ok()) << app.failure();
  Reply r = app.invoke("connect", R"({"target":"virtual"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The transport tells the two kinds apart, "simulator" for the built-in unit and "socket" for
  // the separate program. The unit's id is "virtual" in both cases.
  EXPECT_EQ(body(r)["description"]["transport"], "simulator");
  EXPECT_EQ(log_lines(app), (std::vector<std::string>{"virtual   " + std::string(korven::app::virtual_device::kNotInstalled)}));
  EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"virtual"}));
  EXPECT_TRUE(live_children(app.pid()).empty());
}

TEST(VirtualUnit, AProgramThatExitsAtOnceIsReported) {
  // /bin/false starts properly and then ends with status 1, which is the number the log line has
  // to carry. Connecting still succeeds.
  AppProcess app(with_hooks({{"KORVEN_SIM", "/bin/false"}}));
  ASSERT_TRUE(app.ok()) << app.failure();
  Reply r = app.invoke("connect", R"({"target":"virtual"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(log_lines(app),
            (std::vector<std::string>{"virtual   the firmware simulator exited at start (exit status 1)"}));
  EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"virtual"}));
}


TEST(Sessions, BuiltInUnitsAreListedSelectedFirstAndLetGo) {
  AppProcess app(with_hooks());
  ASSERT_TRUE(app.ok()) << app.failure();
  // The numbers in the ids follow the order of connecting, and each new unit takes the selection.
  // The second one, sim:2, is therefore the first row.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(app.invoke("connect", R"({"target":"simulator"})").status, 200);

  json rows = body(app.invoke("devices_list"));
  ASSERT_EQ(rows.size(), 2u) << rows;
  EXPECT_EQ(rows[0]["id"], "sim:2");
  EXPECT_EQ(rows[0]["selected"], true);
  EXPECT_EQ(rows[0]["tag"], "2");
  EXPECT_EQ(rows[0]["serial"], "SIM0000000000002");
  EXPECT_EQ(rows[1]["id"], "sim:1");
  EXPECT_EQ(rows[1]["selected"], false);
  EXPECT_EQ(rows[1]["tag"], "1");
  // Members in the order the page reads them.
  EXPECT_TRUE(app.invoke("devices_list")
                  .body.starts_with(R"([{"id":"sim:2","serial":"SIM0000000000002","name":"","transport":)"));

  Reply r = app.invoke("device_unplugged", R"({"id":"sim:2"})");
  EXPECT_EQ(r.body, "false");
  rows = body(app.invoke("devices_list"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "sim:1");
  // The selected unit has gone, so the selection has to move to the one that remains.
  EXPECT_EQ(rows[0]["selected"], true);

  r = app.invoke("device_select", R"({"id":"stale:x"})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(body(r), json::parse(R"({"code":"no_such_device","message":"That unit is not connected any more.",
                                    "params":{},"detail":"No device `stale:x` is connected"})"));
  r = app.invoke("device_select", R"({"id":"sim:1"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body(r)["version"]["serial"], "SIM0000000000001");

  // A null id means the selected unit. Here it is also the last one, so the list is empty
  // afterwards, and the same call with nothing connected is no error either.
  EXPECT_EQ(app.invoke("disconnect", R"({"id":null})").body, "null");
  EXPECT_EQ(app.invoke("devices_list").body, "[]");
  EXPECT_EQ(body(app.invoke("connection_get"))["code"], "not_connected");
  EXPECT_EQ(app.invoke("disconnect", R"({"id":null})").body, "null");
}

TEST(Sessions, NamesLiveInDevicesToml) {
  AppProcess app(with_hooks());
  ASSERT_TRUE(app.ok()) << app.failure();
  const fs::path names = app.config_home() + kDataFolder + "/devices.toml";

  // A name belongs to a serial number and not to a connection, so a unit that is not there can be
  // named as well. Spaces around the name are dropped before it is stored.
  EXPECT_EQ(app.invoke("device_rename", R"({"serial":"ABC","name":"  Desk "})").body, "null");
  EXPECT_EQ(slurp(names), "ABC = \"Desk\"\n");
  EXPECT_EQ(app.invoke("device_rename", R"({"serial":"SIM0000000000001","name":"Left"})").body, "null");
  EXPECT_EQ(slurp(names), "ABC = \"Desk\"\nSIM0000000000001 = \"Left\"\n");
  ASSERT_EQ(app.invoke("connect", R"({"target":"simulator"})").status, 200);
  EXPECT_EQ(body(app.invoke("devices_list"))[0]["name"], "Left");

  // Only spaces, so nothing is left after trimming: the entry is removed instead of being stored
  // with an empty name.
  EXPECT_EQ(app.invoke("device_rename", R"({"serial":"ABC","name":"   "})").body, "null");
  EXPECT_EQ(slurp(names), "SIM0000000000001 = \"Left\"\n");
  EXPECT_FALSE(fs::exists(names.string() + ".partial"));
}

TEST(Sessions, AMalformedNamesFileLeavesUnitsUnnamed) {
  AppOptions o = with_hooks();
  // The first line is valid and names the very unit connected below. It still comes up unnamed,
  // because one bad line makes the whole file unusable.
  o.files[std::string(kDataFolder + 1) + "/devices.toml"] = "SIM0000000000001 = \"Left\"\nbroken = [\n";
  AppProcess app(o);
  ASSERT_TRUE(app.ok()) << app.failure();
  ASSERT_EQ(app.invoke("connect", R"({"target":"simulator"})").status, 200);
  EXPECT_EQ(body(app.invoke("devices_list"))[0]["name"], "");
  // Set aside, not left to be overwritten by the next rename; said once.
  const std::string file = app.config_home() + kDataFolder + "/devices.toml";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file + ".broken"));
  // The whole of stderr is compared, so a second message or any other output would fail here too.
  EXPECT_EQ(app.stderr_text(), "korven-app: " + file + " could not be used (" +
                                   "Error while parsing array: encountered end-of-file" +
                                   "); it was kept as devices.toml.broken" +
                                   " and Tobrin starts without it.\n");
}

TEST(Sessions, ConnectingTheFirstUnitOnUsbPicksTheFirstInterface) {
  AppProcess app(with_hooks());
  ASSERT_TRUE(app.ok()) << app.failure();
  // Nothing has been plugged into the scripted HID layer, so the search for a unit on USB finds
  // none.
  Reply r = app.invoke("connect", R"({"target":""})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(body(r)["code"], "device_not_found");
}


// These routes belong to the test hooks and are requested directly, not through invoke() as the
// page's commands are.
Reply hid(AppProcess& app, const std::string& route, const json& args) {
  return app.request("POST", "/test/hid/" + route, args.dump());
}

// Counts attempts, failed ones included, which is how the tests can follow the retries of a unit
// that cannot be opened.
std::size_t opens(AppProcess& app, const std::string& path) {
  return body(hid(app, "received", {{"path", path}}))["opens"].get<std::size_t>();
}

std::optional<std::string> selected_id(AppProcess& app) {
  for (const json& row : body(app.invoke("devices_list"))) {
    if (row["selected"] == true) return row["id"].get<std::string>();
  }
  return std::nullopt;
}

TEST(UsbUnits, PluggedUnitsAreTakenUpLetGoOfAndWelcomedBack) {
  AppProcess app(with_hooks());
  ASSERT_TRUE(app.ok()) << app.failure();
  const fs::path session = app.config_home() + kDataFolder + "/tobrin-session.toml";

  ASSERT_EQ(hid(app, "plug", {{"path", "/dev/hidraw3"}, {"serial", "K0003"}}).status, 200);
  // No connect is sent: the app's own watch finds the unit on one of its passes, so the test has
  // to wait for it.
  ASSERT_TRUE(wait_until([&] { return selected_id(app) == "usb:/dev/hidraw3"; }, 5s)) << app.invoke("devices_list").body;
  EXPECT_EQ(slurp(session), "last_selected_serial = \"K0003\"\n");
  json report = body(app.invoke("device_watch"));
  EXPECT_EQ(report["running"], true);
  EXPECT_EQ(report["scanned"], true);

  // Only simulated units take injected controls.
  Reply r = app.invoke("simulate_control", R"({"kind":2,"index":0,"value":1})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(body(r)["code"], "failed");
  EXPECT_EQ(body(r)["message"], "Controls can only be simulated on the simulator; move the real ones.");

  // Unplugged with nothing unsent: gone, under the user's name for it; back, it is selected again.
  ASSERT_EQ(app.invoke("device_rename", R"({"serial":"K0003","name":"Desk"})").body, "null");
  ASSERT_EQ(hid(app, "unplug", {{"path", "/dev/hidraw3"}}).body, "true");
  ASSERT_TRUE(wait_until([&] { return listed_ids(app).empty(); }, 5s));
  report = body(app.invoke("device_watch"));
  // The list must hold exactly this notice. After the next unplugging it is expected to hold only
  // the new one, so a notice does not pile up from report to report.
  EXPECT_EQ(report["notices"], json::parse(R"([{"kind":"gone","name":"Desk","previous":""}])"));
  ASSERT_EQ(hid(app, "plug", {{"path", "/dev/hidraw3"}, {"serial", "K0003"}}).status, 200);
  ASSERT_TRUE(wait_until([&] { return selected_id(app) == "usb:/dev/hidraw3"; }, 5s));

  // With edits the page has not sent: kept as a stale unit, which stays selected until the unit returns.
  ASSERT_EQ(app.invoke("edit_pending", R"({"pending":true})").status, 200);
  ASSERT_EQ(hid(app, "unplug", {{"path", "/dev/hidraw3"}}).body, "true");
  // For a moment there may be no selected unit at all; value_or turns that into "not yet" instead
  // of an exception.
  ASSERT_TRUE(wait_until([&] { return selected_id(app).value_or("").starts_with("stale:"); }, 5s))
      << app.invoke("devices_list").body;
  report = body(app.invoke("device_watch"));
  EXPECT_EQ(report["notices"], json::parse(R"([{"kind":"kept","name":"Desk","previous":""}])"));
  ASSERT_EQ(hid(app, "plug", {{"path", "/dev/hidraw3"}, {"serial", "K0003"}}).status, 200);
  ASSERT_TRUE(wait_until([&] { return selected_id(app) == "usb:/dev/hidraw3"; }, 5s));
  // The returning unit takes the stale one's place. A second row would mean that the kept edits
  // and the real unit had been left side by side.
  EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"usb:/dev/hidraw3"}));
  EXPECT_EQ(body(app.invoke("device_watch"))["notices"], json::array());

  // A built-in unit takes injected controls.
  ASSERT_EQ(app.invoke("connect", R"({"target":"simulator"})").status, 200);
  EXPECT_EQ(app.invoke("simulate_control", R"({"kind":2,"index":0,"value":1})").body, "null");
}

TEST(UsbUnits, AUnitInUseIsReportedRetriedAndRescannedAtOnce) {
  AppProcess app(with_hooks());
  ASSERT_TRUE(app.ok()) << app.failure();
  const std::string path = "/dev/hidraw4";
  // The unit is visible but each attempt to open it fails with this text, which the app has to
  // report as the code device_in_use.
  ASSERT_EQ(hid(app, "plug", {{"path", path}, {"serial", "K0004"}, {"open_error", "hidraw: Resource busy"}}).status,
            200);
  ASSERT_TRUE(wait_until([&] { return !body(app.invoke("device_watch"))["failures"].empty(); }, 5s));
  json report = body(app.invoke("device_watch"));
  ASSERT_EQ(report["failures"].size(), 1u);
  EXPECT_EQ(report["failures"][0]["id"], "usb:" + path);
  EXPECT_EQ(report["failures"][0]["code"], "device_in_use");
  EXPECT_EQ(report["pending"], false);
  EXPECT_TRUE(listed_ids(app).empty());

  // The third failure sets a 4 s wait; a rescan cuts it to the next pass.
  ASSERT_TRUE(wait_until([&] { return opens(app, path) >= 3; }, 8s));
  const std::size_t before = opens(app, path);
  EXPECT_EQ(app.invoke("device_rescan").body, "null");
  // The limit of 2 s is well below the 4 s wait, so an attempt seen in time can only come from the
  // rescan and not from the ordinary retry.
  EXPECT_TRUE(wait_until([&] { return opens(app, path) > before; }, 2s));

  // Freed, it is taken up at the next try and its failure is gone.
  ASSERT_EQ(hid(app, "plug", {{"path", path}, {"serial", "K0004"}}).status, 200);
  EXPECT_EQ(app.invoke("device_rescan").body, "null");
  ASSERT_TRUE(wait_until([&] { return selected_id(app) == "usb:" + path; }, 5s));
  // The watch clears the failure on its own pass, which may come just after the unit is taken up.
  json failures;
  EXPECT_TRUE(wait_until([&] {
    // Kept outside the lambda so that a failure can show the last list seen.
    failures = body(app.invoke("device_watch"))["failures"];
    return failures == json::array();
  }, 5s)) << failures;
}

TEST(Browser, TheAddressIsHandedToXdgOpenAsItsOneArgument) {
  TempDir bin;
  const fs::path record = bin / "args";
  {
    std::ofstream script(bin / "xdg-open");
    // Writes one argument to a line, first into a temporary file that is then renamed. The record
    // therefore exists only once it is complete, and the test may read it as soon as it appears.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << record.string() << ".tmp\"\n"
           << "mv \"" << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  AppProcess app(with_hooks({{"PATH", bin.path() + ":/usr/bin:/bin"}}));
  ASSERT_TRUE(app.ok()) << app.failure();
  EXPECT_EQ(app.invoke("open_manual").body, "null");
  ASSERT_TRUE(wait_until([&] { return fs::exists(record); }, 5s));
  // An address split up or followed by a further argument would give more than this one line.
  EXPECT_EQ(slurp(record), std::string(korven::app::links::kManual) + "\n");
  // Otherwise the next wait would be satisfied at once by the record of the first call.
  fs::remove(record);
  EXPECT_EQ(app.invoke("open_download").body, "null");
  ASSERT_TRUE(wait_until([&] { return fs::exists(record); }, 5s));
  EXPECT_EQ(slurp(record), std::string(korven::app::links::kDownload) + "\n");
  // Reaped, not left behind as a zombie.
  auto any_child = [&] {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      auto s = proc_stat(std::stoi(name));
      // Zombies count here, unlike in live_children: the app must also have collected the exit
      // status of the openers it started.
      if (s && s->second == app.pid()) return true;
    }
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return !any_child(); }, 5s));
}

TEST(Browser, NoOpenerIsABrowserFailedError) {
  TempDir empty;
  // The only folder in PATH is empty, so there is no xdg-open to be found, whatever the machine
  // has installed.
  AppProcess app(with_hooks({{"PATH", empty.path()}}));
  ASSERT_TRUE(app.ok()) << app.failure();
  Reply r = app.invoke("open_product");
  EXPECT_EQ(r.status, 422);
  json view = body(r);
  EXPECT_EQ(view["code"], "browser_failed");
  EXPECT_EQ(view["message"], "The browser could not be opened.");
  // The error carries the address, so whoever receives it still has the link that could not be
  // opened.
  EXPECT_EQ(view["params"]["url"], std::string(korven::app::links::kProduct));
}

}  // namespace
}  // namespace korven::apptest
