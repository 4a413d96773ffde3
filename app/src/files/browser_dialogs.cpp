/*
 * Turns a blocking dialog request into an exchange with the browser page. ask files an entry under
 * a fresh id, emits the request and sleeps until another thread stores an answer in that entry by
 * an upload, a cancel, an accepted save or close; the first answer stands. For a save, accept_save
 * records the offered path, written announces the finished file to the page, and download reads it
 * back. One mutex guards the maps and flags that these threads share.
 */
#include "files/browser_dialogs.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace korven::app::files {
namespace {

// A page that shows the dialog but never answers (its tab was closed) does not hold the worker for ever.
constexpr auto kAnswerWait = std::chrono::hours(1);

nlohmann::json request_json(std::uint64_t id, const DialogRequest& r) {
  nlohmann::json extensions = nlohmann::json::array();
  for (const DialogFilter& f : r.filters)
    for (const std::string& e : f.extensions) extensions.push_back(e);
  return {{"id", id},
          {"kind", r.kind == DialogRequest::Kind::Open ? "open" : "save"},
          {"title", r.title},
          {"name", r.proposed_name ? nlohmann::json(*r.proposed_name) : nlohmann::json(nullptr)},
          {"extensions", std::move(extensions)}};
}

}  // namespace

BrowserDialogs::BrowserDialogs(std::filesystem::path parent) : parent_(std::move(parent)) {}

BrowserDialogs::~BrowserDialogs() {
  // Waiting dialogs are answered before the folder goes; made_ tells whether there is a folder to
  // remove, and the error code keeps remove_all from throwing out of the destructor.
  close();
  std::error_code ignored;
  if (made_) std::filesystem::remove_all(folder_, ignored);
}

void BrowserDialogs::attach(Emit emit) {
  std::lock_guard<std::mutex> hold(mutex_);
  emit_ = std::move(emit);
}

void BrowserDialogs::close() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    // Entries are only answered here; each waiting ask erases its own when it wakes.
    for (auto& [id, w] : waiting_)
      if (!w.answer) w.answer = DialogAnswer::cancelled();
  }
  answered_.notify_all();
}

// The caller must hold mutex_, since made_ and folder_ are read and set here without locking. Each
// dialog gets its own subfolder, such as folder_/3, so equal file names from two dialogs do not
// collide.
std::optional<std::filesystem::path> BrowserDialogs::slot(std::uint64_t id) {
  std::error_code ec;
  if (!made_) {
    // The page names a file in here by its last part (its notices never show this folder): keep the shape.
    std::string name = (parent_ / "korven-files-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and name holds the real
    // path afterwards.
    if (!::mkdtemp(name.data())) return std::nullopt;
    folder_ = name;
    made_ = true;
  }
  std::filesystem::path dir = folder_ / std::to_string(id);
  std::filesystem::create_directory(dir, ec);
  if (ec) return std::nullopt;
  return dir;
}

DialogAnswer BrowserDialogs::ask(const DialogRequest& request) {
  if (request.directory || request.multiple)
    return DialogAnswer::failed("The browser can hand Tobrin one file at a time.");
  std::unique_lock<std::mutex> hold(mutex_);
  if (closed_) return DialogAnswer::failed("Tobrin is ending.");
  const std::uint64_t id = next_id_++;
  // Filed before the event goes out, because a page may answer before emit has even returned.
  waiting_[id] = Waiting{request, std::nullopt};
  // A copy, so the callback can run with the mutex released while attach may replace emit_.
  const Emit emit = emit_;
  hold.unlock();

  const std::size_t pages = emit ? emit("file-dialog", request_json(id, request).dump()) : 0;

  hold.lock();
  if (pages == 0) {
    waiting_.erase(id);
    return DialogAnswer::failed("No file dialog can be shown: no page of Tobrin is open in a browser.");
  }
  // The reference stays good while other dialogs come and go, as std::map does not move its nodes.
  // An answer that came during the emit is not missed: wait_for tests the predicate before it
  // sleeps.
  auto& w = waiting_[id];
  if (!answered_.wait_for(hold, kAnswerWait, [&w] { return w.answer.has_value(); }))
    w.answer = DialogAnswer::failed("The browser did not answer the file dialog.");
  DialogAnswer answer = std::move(*w.answer);
  waiting_.erase(id);
  hold.unlock();
  // Every other page that shows the same dialog closes it.
  if (emit) emit("file-dialog-done", nlohmann::json{{"id", id}}.dump());
  return answer;
}

bool BrowserDialogs::answer(std::uint64_t id, DialogAnswer answer) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = waiting_.find(id);
    // An answered entry can still be in the map until its ask wakes, so a second answer has to be
    // refused here.
    if (it == waiting_.end() || it->second.answer) return false;
    it->second.answer = std::move(answer);
  }
  answered_.notify_all();
  return true;
}

std::optional<std::string> BrowserDialogs::plain_name(std::string_view name) {
  // Both separators count on any platform: "C:\docs\a.toml" gives "a.toml", and "docs/" leaves
  // nothing and is refused.
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

bool BrowserDialogs::uploaded(std::uint64_t id, std::string_view file_name, std::string_view bytes) {
  const auto name = plain_name(file_name);
  std::filesystem::path path;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end() || it->second.answer || it->second.request.kind != DialogRequest::Kind::Open)
      return false;
    // A bad name or a missing folder still answers the dialog and returns true, so that ask wakes
    // with the reason instead of waiting on.
    if (!name) {
      it->second.answer = DialogAnswer::not_a_path("The browser gave no usable file name.");
    } else if (auto dir = slot(id); !dir) {
      it->second.answer = DialogAnswer::failed("Tobrin has no folder to keep the chosen file in.");
    } else {
      path = *dir / *name;
      // Written under the mutex, so ask cannot return the path before the file is complete. The
      // stream is tested after close, which also catches a failed flush.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      it->second.answer = out ? DialogAnswer::path(path.string())
                              : DialogAnswer::failed("Tobrin could not keep the chosen file.");
    }
  }
  answered_.notify_all();
  return true;
}

bool BrowserDialogs::cancelled(std::uint64_t id) {
  return answer(id, DialogAnswer::cancelled());
}

bool BrowserDialogs::accept_save(std::uint64_t id) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end() || it->second.answer || it->second.request.kind != DialogRequest::Kind::Save)
      return false;
    const auto name = plain_name(it->second.request.proposed_name.value_or("presets.toml"));
    auto dir = slot(id);
    if (!name || !dir) {
      it->second.answer = DialogAnswer::failed("Tobrin has no folder to keep the file in.");
    } else {
      const std::filesystem::path path = *dir / *name;
      // Only the path is kept here; the file comes later, when the app writes it and calls
      // written.
      saves_[id] = path;
      it->second.answer = DialogAnswer::path(path.string());
    }
  }
  answered_.notify_all();
  return true;
}

void BrowserDialogs::written(const std::filesystem::path& path) {
  // Ids start at 1, so 0 can stand for no match.
  std::uint64_t id = 0;
  Emit emit;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [save_id, saved] : saves_) {
      // A save dialog adds ".toml" to a name without an extension; the grant holds that path.
      if (saved == path || std::filesystem::path(saved.string() + ".toml") == path) {
        id = save_id;
        // An offered "presets" may have been written as "presets.toml"; download must open the
        // real path. The key exists already, so the map being walked keeps its shape.
        saves_[save_id] = path;
        break;
      }
    }
    emit = emit_;
  }
  if (id == 0 || !emit) return;
  emit("file-download",
       nlohmann::json{{"id", id}, {"name", path.filename().string()}, {"url", "/file-download/" + std::to_string(id)}}
           .dump());
}

std::optional<BrowserDialogs::Saved> BrowserDialogs::download(std::uint64_t id) const {
  std::filesystem::path path;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = saves_.find(id);
    if (it == saves_.end()) return std::nullopt;
    // Copied out so that reading the file does not hold up the dialogs.
    path = it->second;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return Saved{path.filename().string(), std::move(bytes).str()};
}

}  // namespace korven::app::files
