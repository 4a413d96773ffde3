// Black-box tests of the file commands: the real korven-app with scripted dialogs, driven over its loopback
// bridge as the page drives it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_process.hpp"
#include "firmware_support.hpp"

namespace korven::apptest {
namespace {

using nlohmann::json;

// The stream is a temporary, so it is flushed and closed when the statement ends, and the app can
// read the whole file straight afterwards. An existing file is cut to nothing first.
void put_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that does not exist reads as an empty string, with no error. Polling for a file that
// another process has yet to create relies on this.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a folder and an app process of its own, so grants, connected units and recorded
// dialogs never carry over from one test to the next.
class FilesApp : public testing::Test {
 protected:
  void SetUp() override {
    // A recording opener stands in for the desktop's, found first on PATH.
    const std::string bin = dir / "bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0777), 0);
    // printf repeats its format for each argument, so a call with the one argument /tmp/x appends
    // "/tmp/x|". The separator lets a test tell one call with one argument from several, and ">>"
    // keeps earlier calls.
    put_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + (dir / "opened") + "\"\n");
    // put_file creates plain files without the execute bit, and a search along PATH passes over a
    // file that cannot be executed.
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    AppOptions o;
    o.test_hooks = true;
    const char* path = std::getenv("PATH");
    o.env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
    app = std::make_unique<AppProcess>(o);
    ASSERT_TRUE(app->ok()) << app->failure();
  }

  // The dialog is answered while the command that opens it runs, so the answer has to be in place
  // before that command is sent. A failed ASSERT here leaves only this helper; the test itself
  // goes on.
  void answer_with(const json& a) {
    ASSERT_EQ(app->request("POST", "/test/dialog/answer", a.dump()).status, 200);
  }
  json asked() { return json_of(app->request("POST", "/test/dialog/asked")); }
  Reply invoke(std::string_view cmd, const json& args) { return app->invoke(cmd, args.dump()); }
  // Expects a refusal: a reply other than 422 fails the test here, even where the caller only
  // checks that the code is not a certain one. A body that is no JSON object is returned as it is,
  // so that the failed comparison shows it.
  std::string code(const Reply& r) {
    EXPECT_EQ(r.status, 422) << r.body;
    json j = json_of(r);
    return j.is_object() ? j.value("code", "") : r.body;
  }

  // Declared before the app so that it is destroyed after it: the process is gone before the
  // folder it works in.
  TempDir dir;
  std::unique_ptr<AppProcess> app;
};

TEST_F(FilesApp, ThePageTouchesOnlyFilesPickedInADialog) {
  const std::string a = dir / "a.toml";
  put_file(a, "x = 1\n");
  // The file exists and has an allowed extension, so the only thing lacking is the user's pick.
  EXPECT_EQ(code(invoke("text_file_read", {{"path", a}})), "file_not_chosen");

  // The filter shown in a dialog does not bind its answer, so the extension is checked again on
  // the path that comes back.
  answer_with({{"path", dir / "b.yaml"}});
  EXPECT_EQ(code(invoke("file_pick_open", {{"title", "Open a preset"}})), "file_type");

  answer_with({{"path", a}});
  Reply picked = invoke("file_pick_open", {{"title", "Open a preset"}});
  ASSERT_EQ(picked.status, 200) << picked.body;
  EXPECT_EQ(json_of(picked), a);
  EXPECT_EQ(json_of(invoke("text_file_read", {{"path", a}})), "x = 1\n");
  // The pick above was made in an open dialog and grants reading only; writing the same path takes
  // a save dialog of its own.
  EXPECT_EQ(code(invoke("text_file_write", {{"path", a}, {"text", "y"}})), "file_not_chosen");

  answer_with({{"path", a}});
  ASSERT_EQ(json_of(invoke("file_pick_save", {{"title", "Save the preset"}, {"name", "a/b:c"}})), a);
  ASSERT_EQ(invoke("text_file_write", {{"path", a}, {"text", "y = 2\n"}}).status, 200);
  EXPECT_EQ(file_text(a), "y = 2\n");

  // Cancelling is an ordinary outcome, a 200 with null, while an answer that is no local path is a
  // refusal with its reason in the detail.
  answer_with({{"cancel", true}});
  Reply cancelled = invoke("file_pick_open", {{"title", "Open"}});
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, "null");

  answer_with({{"not_path", "the location is no local file"}});
  Reply not_path = invoke("file_pick_open", {{"title", "Open"}});
  EXPECT_EQ(code(not_path), "file_not_chosen");
  EXPECT_EQ(json_of(not_path)["detail"], "the location is no local file");

  // A save answer typed without an extension comes back with ".toml".
  answer_with({{"path", dir / "live"}});
  EXPECT_EQ(json_of(invoke("file_pick_save", {{"title", "Save"}, {"name", ""}})), dir / "live.toml");

  // Six dialogs were opened in order: b.yaml, a.toml to open, a.toml to save, the cancelled one,
  // the one without a path and the last save. Reads and writes open none, and a refused answer
  // still counts, so the indices below follow this order.
  const json seen = asked();
  ASSERT_EQ(seen.size(), 6u) << seen.dump();
  for (const json& d : seen) {
    EXPECT_EQ(d["filters"], json::parse(R"([{"name":"TOML","extensions":["toml"]}])"));
    EXPECT_FALSE(d["title"].get<std::string>().empty());
  }
  EXPECT_EQ(seen[1]["title"], "Open a preset");
  EXPECT_EQ(seen[2]["kind"], "save");
  EXPECT_EQ(seen[2]["name"], "a-b-c.toml");
  EXPECT_EQ(seen[5]["name"], "preset.toml");
  // An open dialog has no name to propose, which is recorded as null and not as an empty string.
  EXPECT_EQ(seen[0]["name"], nullptr);
}

TEST_F(FilesApp, SaveDialogsProposeSafeNames) {
  // "a/b:c" has two characters that cannot stand in a file name; each becomes a hyphen and ".toml"
  // is added. "Lpt9" is a reserved device name on Windows in either case and with any extension,
  // so "-preset" goes in before the ".json" it already has.
  for (const auto& [name, proposed] : {std::pair<std::string, std::string>{"", "preset.toml"},
                                       {"a/b:c", "a-b-c.toml"},
                                       {"Lpt9.json", "Lpt9-preset.json"}}) {
    answer_with({{"cancel", true}});
    ASSERT_EQ(invoke("file_pick_save", {{"title", "Save"}, {"name", name}}).body, "null");
    EXPECT_EQ(asked().back()["name"], proposed) << name;
  }
}

TEST_F(FilesApp, OnlyWrittenFilesAreShownInTheirFolder) {
  const std::string a = dir / "shown.toml";
  answer_with({{"path", a}});
  ASSERT_EQ(invoke("file_pick_save", {{"title", "Save"}, {"name", "shown"}}).status, 200);
  // The save pick allows writing, but nothing has been written through it yet, and picking a path
  // is not enough to have it shown.
  EXPECT_EQ(code(invoke("reveal_path", {{"path", a}})), "reveal_refused");
  ASSERT_EQ(invoke("text_file_write", {{"path", a}, {"text", "x = 1\n"}}).status, 200);
  ASSERT_EQ(invoke("reveal_path", {{"path", a}}).status, 200);
  // The opener is a process of its own and may append after the reply has arrived, hence the wait.
  // The expected text is the folder, not the file, passed once as a single argument.
  EXPECT_TRUE(wait_until([&] { return file_text(dir / "opened") == dir.path() + "|"; }))
      << file_text(dir / "opened");
}

TEST_F(FilesApp, PresetsGoThroughPickedFiles) {
  ASSERT_EQ(invoke("connect", {{"target", "simulator"}}).status, 200);
  const std::string p = dir / "two.toml";
  answer_with({{"path", p}});
  ASSERT_EQ(invoke("file_pick_save", {{"title", "Save"}, {"name", "two"}}).status, 200);
  ASSERT_EQ(invoke("preset_save_file", {{"n", 2}, {"path", p}, {"withOsc", true}}).status, 200);
  answer_with({{"path", p}});
  ASSERT_EQ(invoke("file_pick_open", {{"title", "Open"}}).status, 200);
  Reply loaded = invoke("preset_load_file", {{"n", 5}, {"path", p}});
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  const json draft = json_of(loaded);
  // Slots count from 1 in commands and from 0 in the JSON array: slot 5 is index 4 and slot 2 is
  // index 1.
  EXPECT_EQ(draft["config"]["preset"][4], draft["config"]["preset"][1]);
  EXPECT_TRUE(draft.contains("toml") && draft.contains("report") && draft.contains("osc"));

  Reply library = invoke("preset_library_load", {{"n", 3}, {"id", "banks"}});
  ASSERT_EQ(library.status, 200) << library.body;
  EXPECT_EQ(json_of(library)["config"]["preset"][2]["name"], "Four banks");
  // The list gathers every slot that differs so far, in slot order and not in load order: 5 came
  // from the file above and 3 from the library just now.
  EXPECT_EQ(json_of(library)["changed_presets"], json::parse("[3,5]"));
}

TEST_F(FilesApp, OscMappingFilesGoThroughPickedFiles) {
  const std::string show = dir / "show.toml";
  const std::string other = dir / "other.toml";
  EXPECT_EQ(code(invoke("mapping_save_file", {{"path", show}})), "file_not_chosen");
  EXPECT_EQ(code(invoke("mapping_load_file", {{"path", show}})), "file_not_chosen");

  json mapping = json_of(invoke("mapping_get", json::object()))["mapping"];
  // The outermost braces make an array and the next ones its single object, since a mapping holds
  // a list of targets.
  mapping["target"] = {{{"name", "Lights"}, {"host", "127.0.0.1"}, {"port", 7700}}};
  ASSERT_EQ(invoke("mapping_set", {{"mapping", mapping}}).status, 200);
  answer_with({{"path", show}});
  ASSERT_EQ(invoke("file_pick_save", {{"title", "Save"}, {"name", "show"}}).status, 200);
  Reply saved = invoke("mapping_save_file", {{"path", show}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json_of(saved)["path"], show);
  EXPECT_EQ(file_text(show), json_of(saved)["toml"]);
  struct stat st {};
  ASSERT_EQ(::stat(show.c_str(), &st), 0);
  // The mask drops the file type bits. A newly saved mapping is readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file picked for reading only opens for reading; once loaded, it is also the file written back to.
  put_file(other, "schema_version = 1\n[[target]]\nname = \"Sound\"\nhost = \"127.0.0.1\"\nport = 53000\n");
  answer_with({{"path", other}});
  ASSERT_EQ(invoke("file_pick_open", {{"title", "Open"}}).status, 200);
  EXPECT_EQ(code(invoke("mapping_save_file", {{"path", other}})), "file_not_chosen");
  Reply loaded = invoke("mapping_load_file", {{"path", other}});
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(json_of(loaded)["path"], other);
  ASSERT_EQ(json_of(loaded)["mapping"]["target"].size(), 1u);
  EXPECT_EQ(json_of(loaded)["mapping"]["target"][0]["name"], "Sound");
  // Loading made this file the current one, so mapping_set alone is enough to write the new port
  // into it; no save command comes between.
  mapping = json_of(loaded)["mapping"];
  mapping["target"][0]["port"] = 53001;
  ASSERT_EQ(invoke("mapping_set", {{"mapping", mapping}}).status, 200);
  EXPECT_NE(file_text(other).find("53001"), std::string::npos) << file_text(other);
  EXPECT_EQ(invoke("mapping_save_file", {{"path", other}}).status, 200);
  EXPECT_EQ(invoke("reveal_path", {{"path", other}}).status, 200);
  // The earlier file was left as it was saved.
  EXPECT_NE(file_text(show).find("Lights"), std::string::npos);

  // A picked file that is no mapping document changes nothing.
  const std::string broken = dir / "broken.toml";
  put_file(broken, "[[target]\n");
  answer_with({{"path", broken}});
  ASSERT_EQ(invoke("file_pick_open", {{"title", "Open"}}).status, 200);
  EXPECT_EQ(invoke("mapping_load_file", {{"path", broken}}).status, 422);
  // The refused load must leave the path on the last good file, or later changes would be written
  // into the broken one.
  EXPECT_EQ(json_of(invoke("mapping_get", json::object()))["path"], other);
}

// The OSC messages a preset file carries join the mapping: one preset's move to the slot it is loaded into,
// a file of all presets keeps each binding's preset.
TEST_F(FilesApp, PresetFilesBringTheirOscMessagesIntoTheMapping) {
  ASSERT_EQ(invoke("connect", {{"target", "simulator"}}).status, 200);
  const json plain = json_of(invoke("mapping_get", json::object()))["mapping"];
  ASSERT_FALSE(plain["binding"].empty());
  json mapping = plain;
  // Copying an existing binding keeps its other fields valid. Only the address, which makes it
  // easy to find again, and the preset are changed.
  json cue = plain["binding"][0];
  cue["address"] = "/show/go";
  cue["preset"] = 2;
  json fade = plain["binding"][0];
  fade["address"] = "/show/fade";
  fade["preset"] = 3;
  mapping["binding"].push_back(cue);
  mapping["binding"].push_back(fade);
  ASSERT_EQ(invoke("mapping_set", {{"mapping", mapping}}).status, 200);

  const std::string one = dir / "one.toml";
  const std::string all = dir / "all.toml";
  for (const std::string& p : {one, all}) {
    answer_with({{"path", p}});
    ASSERT_EQ(invoke("file_pick_save", {{"title", "Save"}, {"name", "x"}}).status, 200);
  }
  ASSERT_EQ(invoke("preset_save_file", {{"n", 2}, {"path", one}, {"withOsc", true}}).status, 200);
  ASSERT_EQ(invoke("presets_save_file", {{"path", all}, {"withDevice", false}, {"withOsc", true}}).status,
            200);
  // Both added bindings are taken out again, so whatever is found under their addresses from here
  // on has come from a file.
  ASSERT_EQ(invoke("mapping_set", {{"mapping", plain}}).status, 200);

  // Gives the presets of the bindings with this address in mapping order; a binding tied to no
  // preset gives null. The order matters to the checks below.
  auto addressed = [&](const std::string& address) {
    std::vector<json> presets;
    const json now = json_of(invoke("mapping_get", json::object()));
    for (const json& b : now["mapping"]["binding"])
      if (b["address"] == address) presets.push_back(b.value("preset", json()));
    return presets;
  };
  for (const std::string& p : {one, all}) {
    answer_with({{"path", p}});
    ASSERT_EQ(invoke("file_pick_open", {{"title", "Open"}}).status, 200);
  }
  Reply slot = invoke("preset_load_file", {{"n", 6}, {"path", one}});
  ASSERT_EQ(slot.status, 200) << slot.body;
  // The file of preset 2 holds its own binding, moved from 2 to 6 by the load. The fade belongs to
  // preset 3 and was not saved with it.
  EXPECT_EQ(addressed("/show/go"), std::vector<json>{6});
  EXPECT_TRUE(addressed("/show/fade").empty());
  EXPECT_EQ(json_of(invoke("mapping_get", json::object()))["notice"], nullptr);

  Reply every = invoke("presets_load_file", {{"path", all}});
  ASSERT_EQ(every.status, 200) << every.body;
  // The binding already on preset 6 stays, and the one kept on preset 2 is added after it.
  EXPECT_EQ(addressed("/show/go"), (std::vector<json>{6, 2}));
  EXPECT_EQ(addressed("/show/fade"), std::vector<json>{3});
  // The three are /show/go on 6, /show/go on 2 and /show/fade on 3. Bindings that the files share
  // with the mapping are not added a second time.
  EXPECT_EQ(json_of(invoke("mapping_get", json::object()))["mapping"]["binding"].size(),
            plain["binding"].size() + 3);
}

TEST_F(FilesApp, KeptListsLiveInTheDataFolder) {
  const std::string text = R"([{"id":"k1","name":"Live"}])";
  ASSERT_EQ(invoke("user_data_set", {{"key", "presets"}, {"value", text}}).status, 200);
  EXPECT_EQ(json_of(invoke("user_data_get", {{"key", "presets"}})), text);
  const std::string file = app->config_home() + "/app.ostrelwerk.korven-tobrin/library/presets.json";
  EXPECT_EQ(file_text(file), text);
}

TEST_F(FilesApp, AnOledPictureGoesOutInEighteenPieces) {
  // The frame is also one byte short of the 1024 sent below, so the missing connection is reported
  // before the length is looked at.
  Reply none = invoke("oled_bitmap", {{"frame", std::vector<int>(1023, 0)}});
  EXPECT_EQ(code(none), "not_connected");

  ASSERT_EQ(app->request("POST", "/test/hid/plug", R"({"path":"hid-1","serial":"S1"})").status, 200);
  ASSERT_EQ(invoke("connect", {{"target", "usb:hid-1"}}).status, 200);
  std::vector<int> frame(1024);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = int(i % 251);
  Reply shown = invoke("oled_bitmap", {{"frame", frame}});
  ASSERT_EQ(shown.status, 200) << shown.body;

  json sent = json_of(app->request("POST", "/test/hid/received", R"({"path":"hid-1"})"));
  std::vector<std::string> chunks;
  for (const json& f : sent["reports"])
    if (f["cmd"] == 0x43) chunks.push_back(f["payload"]);
  ASSERT_EQ(chunks.size(), 18u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Each piece carries up to 57 bytes: 17 full ones make 969 and the last holds the remaining
    // 55. Its head is a last-piece flag and the offset, low byte first, so piece 17 at 969 (0x3C9)
    // starts with "01c903". In hex a full piece is 6 + 114 characters long.
    const std::size_t offset = i * 57;
    const bool last = i == 17;
    char head[7];
    std::snprintf(head, sizeof head, "%02x%02x%02x", last ? 1 : 0, unsigned(offset & 0xFF),
                  unsigned(offset >> 8));
    EXPECT_EQ(chunks[i].substr(0, 6), head) << i;
    EXPECT_EQ(chunks[i].size(), 6 + 2 * (last ? 55u : 57u)) << i;
  }
}

TEST_F(FilesApp, FirmwareImagesOpenOnlyWhenPickedForFlashing) {
  const std::string image = dir / "fw.UF2";
  put_file(image, "not read yet");
  EXPECT_EQ(code(invoke("firmware_start", {{"path", image}, {"method", "hid"}})), "file_not_chosen");

  // A pick without the UF2 filter grants nothing.
  answer_with({{"path", image}});
  Reply plain = app->invoke("plugin:dialog|open", json{{"options", {{"title", "Image"}}}}.dump());
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(code(invoke("firmware_start", {{"path", image}, {"method", "hid"}})), "file_not_chosen");

  answer_with({{"path", image}});
  const json options = {{"options",
                         {{"title", "Firmware image"},
                          {"multiple", false},
                          {"directory", false},
                          {"filters", {{{"name", "UF2"}, {"extensions", {"uf2"}}}}}}}};
  Reply picked = app->invoke("plugin:dialog|open", options.dump());
  ASSERT_EQ(picked.status, 200) << picked.body;
  EXPECT_EQ(json_of(picked), image);
  EXPECT_EQ(asked().back()["filters"][0]["name"], "UF2");
  // The refusal must now have another cause: the pick is accepted, but the content is no image and
  // no unit is connected. The helper still expects a 422.
  EXPECT_NE(code(invoke("firmware_start", {{"path", image}, {"method", "hid"}})), "file_not_chosen");
  EXPECT_EQ(code(invoke("text_file_read", {{"path", image}})), "file_type");

  // The picked file, now a whole image, updates a unit; cut after its first block it is refused first.
  ASSERT_EQ(app->request("POST", "/test/hid/plug", R"({"path":"hid-7","serial":"S7"})").status, 200);
  ASSERT_EQ(invoke("connect", {{"target", "usb:hid-7"}}).status, 200);
  const Bytes whole = app::testing::korven_image(3);
  // A UF2 block is 512 bytes long, so this keeps the first block of an image that says it has
  // more.
  put_file(image, std::string_view(reinterpret_cast<const char*>(whole.data()), 512));
  Reply cut = invoke("firmware_start", {{"path", image}, {"method", "hid"}});
  EXPECT_EQ(json_of(cut)["message"], "fw.UF2 is an incomplete UF2 image") << cut.body;

  // The pick holds for the path and not for the content it had then, so the rewritten file needs
  // no new dialog.
  put_file(image, std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size()));
  Reply started = invoke("firmware_start", {{"path", image}, {"method", "hid"}});
  ASSERT_EQ(started.status, 200) << started.body;
  json job;
  // The job runs on after its start was answered, so its status is polled. If the deadline passes
  // first, the checks below fail and print the last status seen.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until;) {
    job = json_of(invoke("firmware_status", json::object()));
    if (job["done"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(job["ok"], true) << job.dump();
  EXPECT_EQ(job["phase"], "done");
  EXPECT_EQ(job["sent"], whole.size());
  EXPECT_EQ(job["version_before"], "0.11.4");
  EXPECT_EQ(job["version_after"], "0.11.5");
  EXPECT_EQ(json_of(invoke("devices_list", json::object()))[0]["selected"], true);
}

TEST_F(FilesApp, FirmwareStatusBeforeAnyJob) {
  // The whole text is compared, so the order of the keys counts too. Values not known yet are sent
  // as null, not left out, and an app that has run no job is neither running nor done.
  EXPECT_EQ(
      invoke("firmware_status", json::object()).body,
      R"({"running":false,"done":false,"ok":false,"method":null,"phase":"","waited_s":0,)"
      R"("failed_in":null,"sent":0,"total":0,"message":null,"version_before":null,"version_after":null})");
}

}  // namespace
}  // namespace korven::apptest
