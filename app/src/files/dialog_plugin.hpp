#pragma once
// "plugin:dialog|open": the page's own open dialog (the firmware screen picks its image with it). It uses
// the same dialogs as file_pick_open; an image picked with the "UF2" filter may then be flashed.
#include <optional>
#include <string_view>

#include "shell/plugins.hpp"
#include "state/app_state.hpp"

namespace korven::app::files {

class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(AppState state) : state_(std::move(state)) {}
  std::optional<Mode> mode(std::string_view command) const override;
  void handle(std::string_view command, CommandCall& call, const CommandContext& cx) override;

 private:
  AppState state_;
};

}  // namespace korven::app::files
