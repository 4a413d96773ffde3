#pragma once
// The file dialogs of the loopback mode, answered by the browser that shows the page. An open dialog is an
// upload: the page sends the file the user chose, the app keeps it in a folder of this run and answers its
// path, which the grants then treat like a picked file. A save dialog answers a path in that folder; once
// the app has written it, the page is told to download it. Nothing outside that folder is ever named.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "state/file_dialogs.hpp"

namespace korven::app::files {

class BrowserDialogs final : public FileDialogs {
 public:
  // Sends an event to every open page; answers how many it reached.
  using Emit = std::function<std::size_t(std::string_view event, std::string json_payload)>;

  // Uploads and saved files are kept in a folder of this run made (0700, unpredictable name) inside
  // `parent` on the first dialog and removed with this.
  explicit BrowserDialogs(std::filesystem::path parent);
  ~BrowserDialogs() override;

  void attach(Emit emit);
  // Ends every waiting dialog as cancelled; later ones fail at once.
  void close();

  DialogAnswer ask(const DialogRequest& request) override;
  void written(const std::filesystem::path& path) override;

  // The page's answers; false when no such dialog waits (answered already, or never asked).
  bool uploaded(std::uint64_t id, std::string_view file_name, std::string_view bytes);
  bool cancelled(std::uint64_t id);
  bool accept_save(std::uint64_t id);
  // The file saved in this run through dialog `id`, for its download.
  struct Saved {
    std::string name;
    std::string bytes;
  };
  std::optional<Saved> download(std::uint64_t id) const;

  // A file name the page may give: its last path part, not empty, "." or "..".
  static std::optional<std::string> plain_name(std::string_view name);

 private:
  struct Waiting {
    DialogRequest request;
    std::optional<DialogAnswer> answer;
  };
  bool answer(std::uint64_t id, DialogAnswer answer);
  std::optional<std::filesystem::path> slot(std::uint64_t id);

  const std::filesystem::path parent_;
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  Emit emit_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Waiting> waiting_;
  std::map<std::uint64_t, std::filesystem::path> saves_;  // offered save paths, by dialog
  bool closed_ = false;
  bool made_ = false;
};

}  // namespace korven::app::files
