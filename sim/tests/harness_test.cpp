// The program frame of korven-sim: command line, flash file, log lines, scenario verbs,
// OLED image files and the socket server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>

#include "fresh_world.hpp"
#include "sim_runner.hpp"

extern "C" {
#include "../src/verbs.h"
}

using namespace simtest;

namespace {

const std::string kUsage =
    "korven-sim [--flash FILE] [--scenario FILE] [--serve] [--host IP] [--port N] [--unix PATH]\n"
    "           [--oled-out DIR] [--log FILE] [--serial S] [--jitter N] [--shipping]\n"
    "  --flash     config flash image, the three 128 KB slots (created when missing). Default: "
    "korven-flash.bin\n"
    "  --scenario  run a scenario file, then exit unless --serve\n"
    "  --serve     accept a Tobrin connection (default 127.0.0.1:52490) and run in real time\n"
    "  --exit-with-parent  quit when the process that started this one goes away\n"
    "  --jitter    leave out a tick now and then, so now_ms jumps by 2 to N ms (core 1 held up)\n"
    "  --shipping  as a shipped image: INPUT_INJECT does not answer the panel's questions\n";

TEST(SimCommandLine, BadCommandLinesPrintTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},           {"--flash"},        {"--scenario"},      {"--bogus"},       {"stray"},
      {"--serve", "--log"}, {"--port", "http"}, {"--port", "70000"}, {"--jitter", "x"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    Result r = run(dir, args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_EQ(r.err, kUsage) << args[0];
    EXPECT_EQ(r.out, "");
  }
}

TEST(SimCommandLine, StartFailuresEndWithCode2) {
  TempDir dir;
  Result r = run(dir, {"--flash", dir / "f.bin", "--scenario", dir / "missing.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "cannot open scenario " + (dir / "missing.txt") + "\n");

  r = run(dir, {"--flash", dir / "f.bin", "--log", dir / "no/such/dir/log.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("log: ", 0), 0u) << r.err;

  r = run(dir, {"--flash", dir / "f.bin", "--unix", "/tmp/" + std::string(100, 'u')});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "--unix path too long (max 103 bytes)\n");
}

TEST(SimFlash, MissingOrEmptyFileBecomesABlankImage) {
  for (bool empty : {false, true}) {
    TempDir dir;
    if (empty) write_file(dir / "flash.bin", "");
    Result r = run_scenario(dir, "");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string img = read_file(dir / "flash.bin");
    ASSERT_EQ(img.size(), 393216u);
    // The boot stores the factory text in slot 0; the other two slots stay erased.
    EXPECT_EQ(img.substr(0, 4), "KCFG");
    EXPECT_TRUE(std::all_of(img.begin() + 0x20000, img.end(), [](char c) { return (uint8_t)c == 0xFF; }));
  }
}

TEST(SimFlash, FileOfAnotherSizeIsRefusedAndLeftAlone) {
  TempDir dir;
  write_file(dir / "flash.bin", "not a flash image");
  Result r = run_scenario(dir, "echo never\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "flash image " + (dir / "flash.bin") + " unusable\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / "flash.bin"), "not a flash image");

  r = run(dir, {"--flash", dir.path, "--scenario", dir / "scenario.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "flash image " + dir.path + " unusable\n");
}

TEST(SimFlash, ImageOfTheRightSizeKeepsItsContents) {
  TempDir dir;
  ASSERT_EQ(run_scenario(dir, "").code, 0);
  std::string img = read_file(dir / "flash.bin");
  img[300000] = 0x12;
  write_file(dir / "flash.bin", img);
  Result r = run_scenario(dir, "echo x\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "flash.bin") == img);
}

TEST(SimVerbs, TimeEchoQuitAndUnknownLines) {
  TempDir dir;
  Result r = run_scenario(dir,
                          "# a comment\n"
                          "\n"
                          "echo one two\n"
                          "   wait   5   \n"
                          "echo after wait\n"
                          "at 200\n"
                          "at 100\n"
                          "echo after at\n"
                          "wait -3\n"
                          "frobnicate 1 2\r\n"
                          "echo\n"
                          "echo blanks cut   \n"
                          "hidden\n"
                          "hix 7F\n"
                          "midi-iX 09 90 3C 7F\n"
                          "trs-iX 90 3C 7F\n"
                          "quit\n"
                          "echo not reached\n");
  EXPECT_EQ(r.code, 0);
  auto lines = after_boot(r.out);
  std::vector<std::string> rest(lines.begin(), lines.end());
  std::vector<std::string> want = {"t=0 echo one two", "t=5 echo after wait", "t=200 echo after at",
                                   "t=200 unknown command: frobnicate 1 2", "t=200 unknown command: echo",
                                   "t=200 echo blanks cut", "t=200 unknown command: hidden",
                                   "t=200 unknown command: hix 7F", "t=200 unknown command: midi-iX 09 90 3C 7F",
                                   "t=200 unknown command: trs-iX 90 3C 7F"};
  EXPECT_EQ(rest, want);
}

TEST(SimVerbs, LogFileTakesTheLinesAndAScenarioWithoutServeEnds) {
  TempDir dir;
  Result r = run_scenario(dir, "echo logged\n", {"--log", dir / "log.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  auto lines = after_boot(read_file(dir / "log.txt"));
  EXPECT_EQ(lines, std::vector<std::string>{"t=0 echo logged"});
}

// "hid" takes hexadecimal bytes between blanks or tabs: the command and at most 60 more as its
// payload. A line without a byte, or with a bad one, sends nothing.
TEST(SimVerbs, HidSendsTheBytesOfItsLine) {
  TempDir dir;
  std::string zeros;
  for (int i = 0; i < 58; i++) zeros += " 00";
  Result r = run_scenario(dir,
                          "hid 7F 01\n"
                          "hid\n"
                          "hid 7F\t\n"
                          "hid\t7F\t01\n"
                          "hid 100\n"
                          "hid 7F zz\n"
                          "hid 43 00 00 00" +
                              zeros + "\n");  // 62 bytes: the last one is left out
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> want = {
      "t=0 hid cmd=7F status=00 rsp 7F 01 00 01 01", "t=0 hid cmd=7F status=00 rsp 7F 02 00 00",
      "t=0 hid cmd=7F status=00 rsp 7F 03 00 01 01", "t=0 hid cmd=43 status=00 rsp 43 04 00 00"};
  EXPECT_EQ(after_boot(r.out), want);
}

// "events" with any word but "on" keeps the unit's events out of the log.
TEST(SimVerbs, EventsOnAndOff) {
  TempDir dir;
  Result r = run_scenario(dir, "events off\nhid 26 02\nwait 5\nevents on\nhid 26 03\nwait 5\n");
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> events;
  for (auto& m : messages(r.out))
    if (m.rfind("event ", 0) == 0) events.push_back(m);
  EXPECT_EQ(events, std::vector<std::string>{"event 60 FF 00 02 02 03"}) << r.out;
}

// The harness numbers its own requests 1 to 254 and then from 1 again; "diag" takes a number, the
// requests of one config-write share the next one.
TEST(SimVerbs, RequestsFromInsideShareOneCounter) {
  TempDir dir;
  write_file(dir / "a.toml", "schema_version = 1\n");
  std::string text;
  for (int i = 0; i < 253; i++) text += "hid 7F\n";
  Result r = run_scenario(dir, text + "diag\nhid 7F\nconfig-write a.toml\nhid 7F\nhid 7F\n");
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<int> seqs, want;
  for (auto& m : messages(r.out))
    if (m.rfind("hid cmd=7F status=00 rsp 7F ", 0) == 0) seqs.push_back(std::stoi(m.substr(28, 2), nullptr, 16));
  for (int i = 1; i <= 253; i++) want.push_back(i);
  want.insert(want.end(), {1, 2, 3});
  EXPECT_EQ(seqs, want);
}

// config-write reads a file (a relative name in the scenario's folder) and writes it in as the host
// would; a file it cannot open or a length the unit refuses ends the verb with its line. Each
// write closes its file: a long scenario never runs out of descriptors.
TEST(SimVerbs, ConfigWriteTakesItsFile) {
  TempDir dir;
  const std::string doc = "schema_version = 1\n[device]\nname = \"ALPHA\"\n";
  write_file(dir / "a.toml", doc);
  write_file(dir / "empty.toml", "");
  std::string text;
  for (int i = 0; i < 40; i++) text += "config-write empty.toml\n";
  text += "config-write missing.toml\nconfig-write " + (dir / "a.toml") + "\n";
  rlimit was{};
  getrlimit(RLIMIT_NOFILE, &was);
  rlimit low = was;
  low.rlim_cur = 32;
  setrlimit(RLIMIT_NOFILE, &low);
  Result r = run_scenario(dir, text);
  setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> want(40, "config-write: WRITE_BEGIN status=07");
  want.push_back("config-write: cannot open missing.toml");
  want.push_back("config-write 43 bytes: COMMIT status=00 payload 00");
  auto m = messages(r.out);
  m.erase(std::remove_if(m.begin(), m.end(), [](auto& l) { return l.rfind("config-write", 0) != 0; }), m.end());
  EXPECT_EQ(m, want);

  // A scenario folder near the longest the harness keeps, and a long file name.
  std::string deep = dir.path;
  while (deep.size() < 480) {
    deep += "/" + std::string(std::min<size_t>(60, 479 - deep.size()), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep;
  }
  const std::string name = std::string(56, 'n') + ".toml";
  write_file(deep + "/" + name, doc);
  write_file(deep + "/s.txt", "config-write " + name + "\n");
  r = run(dir, {"--flash", dir / "flash.bin", "--scenario", deep + "/s.txt", "--oled-out", dir.path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(after_boot(r.out).back(), "t=0 config-write 43 bytes: COMMIT status=00 payload 00") << r.out;
}

// A flash that stops taking pages halfway: the chunk it refuses ends the write with its offset and
// status, and no commit follows.
TEST(SimVerbs, ConfigWriteStopsAtARefusedChunk) {
  TempDir dir;
  write_file(dir / "long.toml", "schema_version = 1\n# " + std::string(380, 'x') + "\n");
  FreshWorld f;
  f.w->unit.slots.flash.program = [](void*, uint32_t, const uint8_t*) { return 0; };
  EXPECT_EQ(process_control(f.w, ("config-write " + (dir / "long.toml")).c_str()), VERB_GO_ON);
  // The first page is programmed once 256 bytes are in: in the fifth chunk.
  EXPECT_EQ(f.lines(), std::vector<std::string>{"config-write: chunk 220 status=08"});
}

TEST(SimOled, DumpWritesPbmAndPngInTheImageFolder) {
  TempDir dir;
  Result r = run_scenario(dir, "oled dump screen\n");
  ASSERT_EQ(r.code, 0);
  std::string pbm = read_file(dir / "screen.pbm");
  std::string png = read_file(dir / "screen.png");
  ASSERT_EQ(pbm.size(), 1034u);
  EXPECT_EQ(pbm.substr(0, 10), "P4\n128 64\n");
  ASSERT_EQ(png.size(), 1156u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  auto msgs = messages(r.out);
  auto crc_line =
      std::find_if(msgs.begin(), msgs.end(), [](auto& m) { return m.rfind("oled screen crc=", 0) == 0; });
  ASSERT_NE(crc_line, msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "oled screen row7 ....................."), msgs.end());
}

TEST(SimOled, DumpTakesPlainFileNamesOnly) {
  TempDir dir;
  std::system(("mkdir -p '" + (dir / "out") + "'").c_str());
  Result r = run(dir, {"--flash", dir / "f.bin", "--oled-out", dir / "out", "--scenario",
                       (write_file(dir / "s.txt", "oled dump ../escaped\noled dump ..\noled dump .\noled dump a/b\n"),
                        dir / "s.txt")});
  ASSERT_EQ(r.code, 0);
  EXPECT_FALSE(exists(dir / "escaped.pbm"));
  EXPECT_FALSE(exists(dir / "out/...pbm"));
  EXPECT_FALSE(exists(dir / "out/..pbm"));
  auto lines = after_boot(r.out);
  std::vector<std::string> want = {"t=0 oled ../escaped: not a plain file name",
                                   "t=0 oled ..: not a plain file name", "t=0 oled .: not a plain file name",
                                   "t=0 oled a/b: not a plain file name"};
  EXPECT_EQ(lines, want);
}

TEST(SimServer, UnixSocketReplacesOnlyAStaleSocket) {
  TempDir dir;
  write_file(dir / "sock", "precious");
  Result r = run(dir, {"--flash", dir / "f.bin", "--unix", dir / "sock"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("bind: ", 0), 0u) << r.err;
  EXPECT_EQ(read_file(dir / "sock"), "precious");

  // A socket left behind by an earlier run is cleared away.
  std::string path = dir / "stale";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, (sockaddr*)&sa, sizeof sa), 0);
  close(fd);
  pid_t pid = spawn({"--flash", dir / "f.bin", "--unix", path}, dir / "o.txt", dir / "e.txt");
  int client = -1;
  for (int i = 0; i < 500 && client < 0; i++) {
    int c = socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(c, (sockaddr*)&sa, sizeof sa) == 0) {
      client = c;
    } else {
      close(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_GE(client, 0);
  if (client >= 0) close(client);
  // The socket listens a moment before the line reaches standard error.
  for (int i = 0; i < 1000 && read_file(dir / "e.txt").empty(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(read_file(dir / "e.txt"), "korven-sim listening on " + path + "\n");
}

TEST(SimServer, NewClientGetsLedsThenOledAtOnce) {
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.connect());
  auto m1 = s.next();
  auto m2 = s.next();
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(m1->type, 7);
  EXPECT_EQ(m1->body.size(), 72u);
  EXPECT_EQ(m2->type, 6);
  EXPECT_EQ(m2->body.size(), 1024u);
  EXPECT_TRUE(s.wait_log("transport client connected"));
  EXPECT_EQ(read_file(dir / "stderr.txt"),
            "korven-sim listening on 127.0.0.1\nport " + std::to_string(s.port()) + "\n");

  // A second client replaces the first, which is closed.
  int second = s.connect_tcp();
  ASSERT_GE(second, 0);
  int first = s.fd();
  s.adopt(second);
  auto again = s.next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->type, 7);
  char c;
  pollfd p{first, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  EXPECT_LE(recv(first, &c, 1, 0), 0);
  close(first);
}

// "quit" from the client ends the served program in order: the lines before it are done and logged.
TEST(SimServer, QuitFromTheClientEndsTheProgram) {
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.connect());
  s.console("echo before");
  s.console("quit");
  s.console("echo after");
  EXPECT_EQ(s.wait_exit(), 0);
  auto echoes = matching(messages(s.log()), "echo ");
  EXPECT_EQ(echoes, std::vector<std::string>{"echo before"});
}

TEST(SimServer, ReportsWithABadLengthByte) {
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.connect());
  std::vector<uint8_t> bad(64, 0);
  bad[0] = 0x03;
  bad[1] = 0x21;
  bad[3] = 61;
  // A type 1 message of 63 bytes is not a report and gets no answer.
  s.send(1, std::vector<uint8_t>(63, 0x01));
  s.send(1, bad);
  auto m = s.next_of(2);
  ASSERT_TRUE(m);
  std::vector<uint8_t> want(64, 0);
  want[0] = 0x03;
  want[1] = 0x21;
  want[2] = 2;
  EXPECT_EQ(m->body, want);
}

TEST(SimServer, MessagesSplitOrJoinedOnTheStream) {
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.connect());
  auto a = Server::frame(4, {'e', 'c', 'h', 'o', ' ', 'a'});
  auto b = Server::frame(4, {'e', 'c', 'h', 'o', ' ', 'b'});
  auto c = Server::frame(4, {'e', 'c', 'h', 'o', ' ', 'c'});
  std::vector<uint8_t> ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  s.send_raw(ab);
  s.send_raw(std::vector<uint8_t>(c.begin(), c.begin() + 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.send_raw(std::vector<uint8_t>(c.begin() + 4, c.end()));
  ASSERT_TRUE(s.wait_log("echo c"));
  auto msgs = messages(s.log());
  std::vector<std::string> echoes;
  for (auto& m : msgs)
    if (m.rfind("echo ", 0) == 0) echoes.push_back(m);
  EXPECT_EQ(echoes, (std::vector<std::string>{"echo a", "echo b", "echo c"}));
}

// A client that sends requests but never reads loses its connection once its replies
// fill the transmit queue; the simulator itself never blocks.
TEST(SimServer, ClientThatDoesNotReadIsDropped) {
  TempDir dir;
  Server s(dir);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)s.port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = false;
  for (int i = 0; i < 500 && !connected; i++) {
    connected = ::connect(fd, (sockaddr*)&sa, sizeof sa) == 0;
    if (!connected) {
      close(fd);
      fd = socket(AF_INET, SOCK_STREAM, 0);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(connected);
  s.adopt(fd);
  std::vector<uint8_t> ping(64, 0);
  ping[0] = 0x7F;
  ping[3] = 60;
  auto batch = Server::frame(1, ping);
  std::vector<uint8_t> many;
  for (int i = 0; i < 1000; i++) many.insert(many.end(), batch.begin(), batch.end());
  fcntl(fd, F_SETFL, O_NONBLOCK);
  bool dropped = false;
  for (int round = 0; round < 2000 && !dropped; round++) {
    ssize_t w = ::send(fd, many.data(), many.size(), MSG_NOSIGNAL);
    if (w < 0 && errno != EAGAIN) break;
    if (round % 20 == 0) dropped = s.log().find("transport client dropped") != std::string::npos;
    if (w < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(s.wait_log("transport client dropped"));
  // The simulator still serves the next client.
  Server& again = s;
  ASSERT_TRUE(again.connect());
  auto m = again.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 7);
}

TEST(SimServer, ExitWithParentEndsWhenTheParentIsGone) {
  TempDir dir;
  int port = free_tcp_port();
  // A go-between process starts the simulator, waits until it serves, and leaves.
  pid_t middle = fork();
  if (middle == 0) {
    pid_t sim =
        spawn({"--flash", dir / "f.bin", "--serve", "--port", std::to_string(port), "--exit-with-parent"},
              dir / "o.txt", dir / "e.txt");
    for (int i = 0; i < 500 && read_file(dir / "e.txt").find("port") == std::string::npos; i++) usleep(10000);
    _exit(sim > 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(middle, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_NE(read_file(dir / "e.txt").find("port"), std::string::npos);
  // Once the simulator is gone its port refuses connections.
  bool gone = false;
  for (int i = 0; i < 1500 && !gone; i++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    gone = ::connect(fd, (sockaddr*)&sa, sizeof sa) != 0;
    close(fd);
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}

}  // namespace

namespace {

// With port 0 the system picks a free port; the printed port is the one that answers.
TEST(SimServer, PortZeroPrintsTheBoundPort) {
  TempDir dir;
  pid_t sim = spawn({"--flash", dir / "f.bin", "--serve", "--port", "0"}, dir / "o.txt", dir / "e.txt");
  ASSERT_GT(sim, 0);
  std::string err;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((err = read_file(dir / "e.txt")).find('\n', err.find("port ")) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    usleep(10000);
  int port = 0;
  size_t at = err.find("\nport ");
  if (at != std::string::npos) port = std::atoi(err.c_str() + at + 6);
  EXPECT_GT(port, 0) << err;
  bool answered = false;
  if (port > 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    answered = ::connect(fd, (sockaddr*)&sa, sizeof sa) == 0;
    close(fd);
  }
  EXPECT_TRUE(answered);
  kill(sim, SIGKILL);
  waitpid(sim, nullptr, 0);
}

}  // namespace
