// The loopback mode's file dialogs answered by the browser, through the file commands on an AppState: an
// upload is granted like a picked file, a save is written into the run's folder and offered as a download,
// and nothing else is read or named.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_process.hpp"
#include "files/browser_dialog_routes.hpp"
#include "files/browser_dialogs.hpp"
#include "files/grant_commands.hpp"
#include "shell/app_handle.hpp"
#include "shell/http_routes.hpp"
#include "state/app_state.hpp"
#include "command_args.hpp"

namespace korven::app {
namespace {

using apptest::TempDir;
using files::BrowserDialogs;
using namespace std::chrono_literals;
using namespace std::string_literals;

// The pages the dialogs reach: every event they were sent, `pages` of them open.
struct Pages {
  // Guards the event list, since picks run on std::async threads and emit from there while the
  // test thread reads.
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> heard;
  // Emit returns this count, and the tests change it only while no pick is running.
  std::size_t open = 1;

  // The returned function keeps a pointer to this object, so the object must outlive whatever the
  // function is attached to. With no page open the event is dropped, and the returned 0 tells the
  // caller that nobody heard it.
  BrowserDialogs::Emit emit() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard<std::mutex> hold(mutex);
      if (open > 0) heard.emplace_back(std::string(event), nlohmann::json::parse(payload));
      return open;
    };
  }
  // Waits for the next "file-dialog" event's id.
  std::uint64_t asked(std::size_t nth) {
    // The dialog is raised on another thread, so this polls for up to 10 seconds. The 0 returned
    // on timeout is what callers test for before using the id.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      {
        // The lock sits in an inner block so that it is released before the yield; held across it,
        // it would keep emit from adding the awaited event.
        std::lock_guard<std::mutex> hold(mutex);
        std::size_t seen = 0;
        // Counting starts at 1 and covers the whole run, answered dialogs included, so a test's
        // second dialog is number 2 even after the first is finished.
        for (const auto& [event, payload] : heard)
          if (event == "file-dialog" && ++seen == nth) return payload["id"].get<std::uint64_t>();
      }
      std::this_thread::yield();
    }
    return 0;
  }
  // Searches from the newest event back and returns a copy, which stays usable after the lock is
  // released; empty if the event was never sent.
  std::optional<nlohmann::json> last(std::string_view event) {
    std::lock_guard<std::mutex> hold(mutex);
    for (auto it = heard.rbegin(); it != heard.rend(); ++it)
      if (it->first == event) return it->second;
    return std::nullopt;
  }
};

class BrowserDialogsTest : public ::testing::Test {
 protected:
  // The same dialogs object is shared two ways: the commands reach it through the state, while the
  // tests answer it directly.
  void SetUp() override {
    dialogs = std::make_shared<BrowserDialogs>(dir.path());
    dialogs->attach(pages.emit());
    state.dialogs = dialogs;
  }
  // Declared first and so destroyed last: the folder and the pages are still there when the
  // dialogs that use them go.
  TempDir dir;
  Pages pages;
  std::shared_ptr<BrowserDialogs> dialogs;
  AppState state = AppState::make_default();
  apptest::QuietApp handle;
};

TEST_F(BrowserDialogsTest, AnUploadIsReadLikeAPickedFileAndNothingElse) {
  // A pick blocks until its dialog is answered, so it needs its own thread. Without
  // std::launch::async it could be deferred until get(), and no dialog would appear to be
  // answered.
  auto picked = std::async(std::launch::async, [&] { return commands::file_pick_open(handle, state, "Load preset"); });
  const std::uint64_t id = pages.asked(1);
  ASSERT_NE(id, 0u);
  auto ask = *pages.last("file-dialog");
  EXPECT_EQ(ask["kind"], "open");
  EXPECT_EQ(ask["title"], "Load preset");
  EXPECT_EQ(ask["extensions"], nlohmann::json::array({"toml"}));
  // A path in the name is dropped: only the last part names the kept file.
  ASSERT_TRUE(dialogs->uploaded(id, "../../etc/Drums.toml", "name = \"Drums\"\n"));
  EXPECT_FALSE(dialogs->uploaded(id, "again.toml", "x")) << "a dialog takes one answer";
  auto path = picked.get();
  // The result has two layers: the outer one fails with an error, the inner one is empty when the
  // dialog was cancelled.
  ASSERT_TRUE(path) << path.error().display();
  ASSERT_TRUE(path->has_value());
  EXPECT_EQ(std::filesystem::path(**path).filename(), "Drums.toml");
  EXPECT_TRUE((**path).starts_with(dir.path() + "/korven-files-")) << **path;
  auto text = commands::text_file_read(state, **path);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "name = \"Drums\"\n");
  // Read only: the upload grants no writing.
  EXPECT_FALSE(commands::text_file_write(state, **path, "x"));
  EXPECT_EQ(pages.last("file-dialog-done").value()["id"], id);
}

TEST_F(BrowserDialogsTest, TheGrantRulesHoldForUploads) {
  struct Case {
    const char* name;
    std::function<void(std::uint64_t)> answer;
    std::optional<std::string> code;  // of the refusal; none: cancelled with no path
  };
  for (const Case& c : {
           Case{"not toml or json", [&](std::uint64_t id) { dialogs->uploaded(id, "notes.txt", "x"); }, "file_type"},
           Case{"no usable name", [&](std::uint64_t id) { dialogs->uploaded(id, "../", "x"); }, "file_not_chosen"},
           Case{"cancelled", [&](std::uint64_t id) { dialogs->cancelled(id); }, std::nullopt},
       }) {
    // Counted before the pick starts, so that asked() skips the dialogs of earlier cases: the
    // first case waits for number 1, the third for number 3. Counted afterwards, it could include
    // the new dialog and wait for one that never comes.
    const std::size_t nth = [&] {
      std::lock_guard<std::mutex> hold(pages.mutex);
      std::size_t n = 0;
      for (const auto& h : pages.heard) n += h.first == "file-dialog";
      return n + 1;
    }();
    auto picked = std::async(std::launch::async, [&] { return commands::file_pick_open(handle, state, "Load"); });
    const std::uint64_t id = pages.asked(nth);
    ASSERT_NE(id, 0u) << c.name;
    c.answer(id);
    auto path = picked.get();
    if (c.code) {
      ASSERT_FALSE(path) << c.name;
      EXPECT_EQ(path.error().view().code, *c.code) << c.name;
    } else {
      ASSERT_TRUE(path) << c.name;
      EXPECT_FALSE(path->has_value()) << c.name;
    }
  }
}

TEST_F(BrowserDialogsTest, ASaveIsWrittenIntoTheRunsFolderAndOfferedAsADownload) {
  auto picked =
      std::async(std::launch::async, [&] { return commands::file_pick_save(handle, state, "Save preset", "Dr/ums"); });
  const std::uint64_t id = pages.asked(1);
  ASSERT_NE(id, 0u);
  // The slash in the suggested name becomes a dash and the extension is added, so the name cannot
  // point into another folder.
  EXPECT_EQ(pages.last("file-dialog").value()["name"], "Dr-ums.toml");
  EXPECT_FALSE(dialogs->download(id)) << "nothing is offered before the app writes";
  // Accepting only releases the pick with a path; the download is offered once the app has written
  // to that path.
  ASSERT_TRUE(dialogs->accept_save(id));
  auto path = picked.get();
  ASSERT_TRUE(path && path->has_value());
  ASSERT_TRUE(commands::text_file_write(state, **path, "[[preset]]\n"));
  auto offered = pages.last("file-download");
  ASSERT_TRUE(offered);
  EXPECT_EQ((*offered)["name"], "Dr-ums.toml");
  EXPECT_EQ((*offered)["url"], "/file-download/" + std::to_string(id));
  auto saved = dialogs->download(id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->bytes, "[[preset]]\n");
  // The save grants writing only, as a save dialog does.
  EXPECT_FALSE(commands::text_file_read(state, **path));
  EXPECT_FALSE(dialogs->download(id + 1));
}

// The page answers the dialogs through the loopback routes, which find the dialog by the id in the path.
TEST_F(BrowserDialogsTest, TheRoutesReachADialogByTheIdInTheirPath) {
  http::Routes routes;
  install_browser_dialog_routes(routes, state);
  // Sends a request through the real head parser and route lookup without a socket. The body
  // bypasses the parser, which is given the head alone.
  auto route = [&](const std::string& method, const std::string& target, std::string body = {}) {
    http::HeadRead r = http::read_head(method + " " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.kind, http::HeadRead::Kind::Done) << target;
    http::Request request{r.head, std::move(body)};
    return http::Routes::answer(routes.find(request.head), request);
  };

  auto opened = std::async(std::launch::async, [&] { return commands::file_pick_open(handle, state, "Load"); });
  const std::string open_id = std::to_string(pages.asked(1));
  // Started only after the first dialog has been seen, so number 1 is surely the open dialog and
  // number 2 the save.
  auto saved = std::async(std::launch::async, [&] { return commands::file_pick_save(handle, state, "Save", "Kit"); });
  const std::string save_id = std::to_string(pages.asked(2));
  ASSERT_NE(open_id, "0");
  ASSERT_NE(save_id, "0");

  // A path of the wrong shape or method gets 404, while a well-formed one whose id matches no
  // waiting dialog gets 409, even when the number is beyond 64 bits. None of these may use up a
  // dialog: both are answered successfully further down.
  const struct {
    std::string method;
    std::string target;
    int status;
  } refused[] = {
      {"POST", "/file-dialog/" + open_id + "/open", 404},
      {"POST", "/file-dialog/" + open_id, 404},
      {"POST", "/file-dialog/x" + open_id + "/cancel", 404},
      {"POST", "/file-dialog//cancel", 404},
      {"GET", "/file-dialog/" + open_id + "/cancel", 404},
      {"POST", "/file-dialog/1" + open_id + "/cancel", 409},
      {"POST", "/file-dialog/99999999999999999999999/cancel", 409},
      {"GET", "/file-download/" + save_id, 404},  // nothing written yet
  };
  for (const auto& c : refused) EXPECT_EQ(route(c.method, c.target).status, c.status) << c.method << " " << c.target;

  // The name travels in the query and is percent-decoded, so %20 comes back as a space in the kept
  // file's name.
  http::Reply up = route("POST", "/file-dialog/" + open_id + "/upload?name=Kit%20A.toml", "name = \"Kit\"\n");
  EXPECT_EQ(up.status, 200) << up.body;
  auto path = opened.get();
  ASSERT_TRUE(path && path->has_value());
  EXPECT_EQ(std::filesystem::path(**path).filename(), "Kit A.toml");
  EXPECT_EQ(route("POST", "/file-dialog/" + open_id + "/cancel").status, 409) << "a dialog takes one answer";

  EXPECT_EQ(route("POST", "/file-dialog/" + save_id + "/save").status, 200);
  auto target = saved.get();
  ASSERT_TRUE(target && target->has_value());
  ASSERT_TRUE(commands::text_file_write(state, **target, "[[preset]]\n"));
  // Tried after the write, so the 404 comes from the path itself and not from a file that isn't
  // there yet.
  for (const std::string& wrong : {"/file-download/" + save_id + "/", "/file-download/x"s, "/file-download/"s})
    EXPECT_EQ(route("GET", wrong).status, 404) << wrong;
  http::Reply down = route("GET", "/file-download/" + save_id);
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.body, "[[preset]]\n");
  EXPECT_EQ(down.content_type, "application/octet-stream");
  // Compares the whole list, so an additional header or a different order fails too.
  EXPECT_EQ(down.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"Cache-Control", "no-store"}, {"Content-Disposition", "attachment; filename=\"Kit.toml\""}}));
}

TEST_F(BrowserDialogsTest, WithNoPageOpenOrWhenTheAppEndsADialogAnswersAtOnce) {
  pages.open = 0;
  // Called directly on the test thread, because with no page to ask it has to return without
  // waiting. This is an error, unlike a cancel.
  auto none = commands::file_pick_open(handle, state, "Load");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No file dialog can be shown: no page of Tobrin is open in a browser.");

  pages.open = 1;
  auto picked = std::async(std::launch::async, [&] { return commands::file_pick_open(handle, state, "Load"); });
  ASSERT_NE(pages.asked(1), 0u);
  // Closing releases the waiting pick as a cancel would: a successful result with no path.
  dialogs->close();
  auto path = picked.get();
  ASSERT_TRUE(path);
  EXPECT_FALSE(path->has_value());
}

}  // namespace
}  // namespace korven::app
