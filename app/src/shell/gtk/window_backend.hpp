#pragma once
// The window on Linux: one GTK window with a WebKitGTK web view showing the page from the asset table. The
// page is served from the "korven" scheme (registered as secure) under the page's policy; the bridge is a
// user script injected at document start in the top frame of that origin only; the page's calls arrive
// through a script message handler and are answered by evaluating script on the main thread. Navigation to
// any other origin is refused. One instance per user session: a second launch brings this window forward.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/app_shell.hpp"
#include "shell/window_control.hpp"
#include "util/result.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace korven::app {

inline constexpr std::string_view kPageScheme = "korven";
inline constexpr std::string_view kPageOrigin = "korven://app";

class WindowBackend final : public WindowControl {
 public:
  // Opens the display; false when there is none (the app then serves the page over loopback).
  static bool open_display();

  explicit WindowBackend(AppShell& app);
  ~WindowBackend() override;
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;

  enum class Instance { First, Forwarded };
  // Claims the app's name on the session bus. When another instance holds it, that one is asked to come
  // forward and the answer is Forwarded: this launch ends with 0.
  Result<Instance, std::string> claim_single_instance();

  // Creates the window with its menu bar, restores its kept state and starts loading the page.
  Status<std::string> build();

  // WindowControl
  void bring_forward() override;
  void emit(std::string_view event, const std::string& json_payload) override;
  void send_channel(std::uint64_t channel, const std::string& json_message) override;
  void ready() override;
  void closing() override;
  std::string describe() override;
  void evaluate(std::string body, std::function<void(std::string json)> done) override;
  void hide() override;

 private:
  struct Glue;
  friend struct Glue;

  void deliver(std::string script);
  void on_page_message(const std::string& text);
  void keep_normal_geometry();
  void restore_state();

  AppShell& app_;
  GtkApplication* application_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  std::optional<std::chrono::steady_clock::time_point> built_at_, started_at_, committed_at_, finished_at_,
      painted_at_;
  std::uint64_t calls_from_page_ = 0;
  // The size and place the window had when last neither maximized nor full screen.
  int normal_width_ = 0, normal_height_ = 0, normal_x_ = 0, normal_y_ = 0;
  bool placed_ = false;
  bool maximized_ = false, fullscreen_ = false;
};

}  // namespace korven::app
