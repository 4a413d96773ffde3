/*
 * Builds menu bars as nested MenuItem values. default_menu() puts together the standard bar, and
 * menu_with_guarded_quit() edits a bar so that quitting arrives as an ordinary item with an id
 * instead of being carried out by the window layer.
 */
#include "shell/menu.hpp"

#include "util/str_cat.hpp"

namespace korven::app {
namespace {

// The id stays empty, since only Normal items report one to the handler.
MenuItem predefined(Predefined what, std::string label, std::string accelerator = {}) {
  MenuItem item;
  item.kind = MenuItem::Kind::Predefined;
  item.predefined = what;
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem submenu(std::string label, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = MenuItem::Kind::Submenu;
  item.label = std::move(label);
  item.items = std::move(items);
  return item;
}

}  // namespace

Menu default_menu(std::string_view product_name) {
  // No Edit menu: the web view handles the editing keys, and menu accelerators would take Ctrl+Z and its
  // kin from the page's own undo.
  Menu menu;
  menu.items.push_back(submenu("_File", {predefined(Predefined::CloseWindow, "_Close Window"),
                                         predefined(Predefined::Quit, "_Quit")}));
  menu.items.push_back(submenu("_Window", {predefined(Predefined::Minimize, "Mi_nimize"),
                                           predefined(Predefined::Maximize, "_Maximize")}));
  menu.items.push_back(submenu("_Help", {predefined(Predefined::About, str_cat({"_About ", product_name}))}));
  return menu;
}

Result<Menu, std::string> menu_with_guarded_quit(Menu menu, std::string_view product_name) {
  if (menu.items.empty() || menu.items.front().kind != MenuItem::Kind::Submenu) return menu;
  std::vector<MenuItem>& first = menu.items.front().items;
  // Whichever predefined item comes last is removed; with any other ending, or an empty submenu,
  // the guarded item is simply appended. The default File menu [Close Window, Quit] becomes [Close
  // Window, Quit {product}].
  if (!first.empty() && first.back().kind == MenuItem::Kind::Predefined) first.pop_back();
  MenuItem quit;
  quit.kind = MenuItem::Kind::Normal;
  quit.id = std::string(kGuardedQuitId);
  quit.label = str_cat({"Quit ", product_name});
  quit.accelerator = "CmdOrCtrl+Q";
  quit.enabled = true;
  first.push_back(std::move(quit));
  return menu;
}

}  // namespace korven::app
