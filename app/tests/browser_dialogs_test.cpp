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
#include "files/browser_dialogs.hpp"
#include "files/grant_commands.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "command_args.hpp"

namespace korven::app {
namespace {

using apptest::TempDir;
using files::BrowserDialogs;
using namespace std::chrono_literals;

// The pages the dialogs reach: every event they were sent, `pages` of them open.
struct Pages {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> heard;
  std::size_t open = 1;

  BrowserDialogs::Emit emit() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard<std::mutex> hold(mutex);
      if (open > 0) heard.emplace_back(std::string(event), nlohmann::json::parse(payload));
      return open;
    };
  }
  // Waits for the next "file-dialog" event's id.
  std::uint64_t asked(std::size_t nth) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        std::size_t seen = 0;
        for (const auto& [event, payload] : heard)
          if (event == "file-dialog" && ++seen == nth) return payload["id"].get<std::uint64_t>();
      }
      std::this_thread::yield();
    }
    return 0;
  }
  std::optional<nlohmann::json> last(std::string_view event) {
    std::lock_guard<std::mutex> hold(mutex);
    for (auto it = heard.rbegin(); it != heard.rend(); ++it)
      if (it->first == event) return it->second;
    return std::nullopt;
  }
};

class BrowserDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs = std::make_shared<BrowserDialogs>(dir.path());
    dialogs->attach(pages.emit());
    state.dialogs = dialogs;
  }
  TempDir dir;
  Pages pages;
  std::shared_ptr<BrowserDialogs> dialogs;
  AppState state = AppState::make_default();
  apptest::QuietApp handle;
};

TEST_F(BrowserDialogsTest, AnUploadIsReadLikeAPickedFileAndNothingElse) {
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
  EXPECT_EQ(pages.last("file-dialog").value()["name"], "Dr-ums.toml");
  EXPECT_FALSE(dialogs->download(id)) << "nothing is offered before the app writes";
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

TEST_F(BrowserDialogsTest, WithNoPageOpenOrWhenTheAppEndsADialogAnswersAtOnce) {
  pages.open = 0;
  auto none = commands::file_pick_open(handle, state, "Load");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No file dialog can be shown: no page of Tobrin is open in a browser.");

  pages.open = 1;
  auto picked = std::async(std::launch::async, [&] { return commands::file_pick_open(handle, state, "Load"); });
  ASSERT_NE(pages.asked(1), 0u);
  dialogs->close();
  auto path = picked.get();
  ASSERT_TRUE(path);
  EXPECT_FALSE(path->has_value());
}

}  // namespace
}  // namespace korven::app
