#pragma once
// Reading the app's own data files at start.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/text_file.hpp"
#include "state/app_state.hpp"

namespace korven::app {

// Reads one of the app's own data files and hands its text to `use`, which answers why it cannot use it,
// if it cannot. A missing file is no fault. A file that cannot be read, or that `use` refuses, is set aside
// as "<name>.broken" so that the app starts without it and the next write cannot overwrite it unseen; that
// is said once in the bridge log and on standard error.
template <typename Use>
void load_data_file(Inner& inner, const std::filesystem::path& path, Use use) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  std::optional<std::string> reason;
  auto text = files::read_text(path);
  if (!text)
    reason = text.error().display();
  else
    reason = use(std::string_view(*text));
  if (!reason) return;
  const std::string line = files::set_aside(path, *reason);
  std::fprintf(stderr, "korven-app: %s\n", line.c_str());
  inner.push_log(line);
}

}  // namespace korven::app
