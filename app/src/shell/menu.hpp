#pragma once
// The menu bar as plain data: the window backend draws it, the menu-event handler gets the chosen item's id.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korven::app {

// Items the window layer carries out itself.
enum class Predefined { CloseWindow, Quit, Minimize, Maximize, About };

struct MenuItem {
  enum class Kind { Submenu, Normal, Predefined, Separator };
  Kind kind = Kind::Normal;
  std::string id;           // Normal items: what the menu-event handler receives
  std::string label;        // "_" marks the mnemonic
  std::string accelerator;  // "CmdOrCtrl+Q"; empty: none
  bool enabled = true;
  Predefined predefined = Predefined::Quit;
  std::vector<MenuItem> items;  // Submenu items

  bool operator==(const MenuItem&) const = default;
};

struct Menu {
  std::vector<MenuItem> items;  // the top level
  bool operator==(const Menu&) const = default;
};

inline constexpr std::string_view kGuardedQuitId = "korven-quit";

// The window layer's default menu bar: File (Close Window, Quit), Window (Minimize, Maximize), Help (About).
Menu default_menu(std::string_view product_name);

// The first submenu's last predefined item (the platform's own Quit) gives way to the guarded Quit
// ("Quit {product}", CmdOrCtrl+Q); a menu whose first item is not a submenu is answered unchanged.
Result<Menu, std::string> menu_with_guarded_quit(Menu menu, std::string_view product_name);

}  // namespace korven::app
