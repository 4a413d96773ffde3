/*
 * Runs the app's single GTK window and the WebKit view that shows its page from built-in assets.
 * The order is open_display, claim_single_instance, build, ready and, at the end, closing. Page
 * messages enter through the script handler, become command calls for the app, and their answers
 * return as script posted to the main loop. Events and channel messages take the same last step,
 * deliver. GTK and WebKit signals arrive in static callbacks that carry the backend as their data
 * pointer. The maximized and fullscreen flags they keep decide which geometry is saved for the
 * next start.
 */
#include "shell/gtk/window_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/fit_to_screen.hpp"
#include "shell/gtk/window_bridge_script.hpp"
#include "shell/window_state.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

// Used both as the signal's detail and as the registered handler name in build; if the two
// differed, no page message would arrive.
constexpr std::string_view kHandlerName = "korven";
constexpr guint kPageMemoryLimitMb = 256;

// Script text for a JSON value: JSON is a JavaScript expression once the two line separators that older
// engines refuse inside strings are escaped.
std::string as_script_value(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // The separators are three bytes in UTF-8, E2 80 A8 and E2 80 A9. The bound keeps the
    // look-ahead inside the text, so a cut-off sequence at the end is copied as it is.
    if (i + 2 < json.size() && json[i] == '\xE2' && json[i + 1] == '\x80' &&
        (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // With the loop's own step this passes all three bytes. Valid JSON has these characters only
      // inside strings, so the six-character escape gives the same string value.
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

// The app's icon from the page's assets at `size` pixels, or null when it cannot be read. Without one,
// the window has no icon and the About dialog shows GTK's missing-image picture.
GdkPixbuf* app_icon(int size) {
  const Asset* png = find_asset("/icon-512.png");
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The size must be set before the first write, because the loader scales while it decodes.
  gdk_pixbuf_loader_set_size(loader, size, size);
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->body.data()),
                                               png->body.size(), nullptr);
  // Closing is a step of its own so that it also happens after a failed write; a loader must be
  // closed before it is released.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the picture it returns. This reference keeps it alive past the unref below,
  // and the caller must release it.
  if (icon) g_object_ref(icon);
  g_object_unref(loader);
  return icon;
}

// Wraps one JSON object as a call of the page's receiver. Events, channel messages and command
// answers all use it and differ only in the object's first key: "event", "channel" or "call".
std::string receive_call(std::string_view message_json) {
  return str_cat({"window.__korvenHostReceive(", as_script_value(message_json), ");"});
}

bool same_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  // The slash after the origin is required: a longer host that merely begins with the same text is
  // refused, and so is the bare origin without a path.
  return u.starts_with(kPageOrigin) && u.size() > kPageOrigin.size() && u[kPageOrigin.size()] == '/';
}

// Turns each part before a plus sign into a GTK modifier and the last part into the lower-case
// key: "CmdOrCtrl+Shift+Z" gives "<Primary><Shift>z". A modifier that is not listed here adds
// nothing to the result.
std::string accelerator_for_gtk(std::string accelerator) {
  // "CmdOrCtrl+Q" -> "<Primary>q"
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto plus = accelerator.find('+', start);
    std::string part = accelerator.substr(start, plus == std::string::npos ? plus : plus - start);
    if (plus == std::string::npos) {
      std::transform(part.begin(), part.end(), part.begin(), [](unsigned char c) { return std::tolower(c); });
      out += part;
      return out;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      out += "<Primary>";
    } else if (part == "Shift") {
      out += "<Shift>";
    } else if (part == "Alt") {
      out += "<Alt>";
    }
    start = plus + 1;
  }
}

// Without a GPU render node, GL would run on the CPU's software rasterizer: the engine paints the page
// directly instead of compositing it through that.
bool has_gpu() {
  // A node that exists but may not be read and written by this user does not count.
  for (const char* node : {"/dev/dri/renderD128", "/dev/dri/renderD129", "/dev/dri/renderD130"})
    if (access(node, R_OK | W_OK) == 0) return true;
  return false;
}

// The page plays no media or audio, draws no WebGL and never goes back in its history: none of it is set up.
WebKitSettings* lean_page_settings() {
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-page-cache", FALSE, "enable-media", FALSE, "enable-webaudio", FALSE, "enable-webgl", FALSE,
      "enable-mediasource", FALSE, nullptr);
  if (!has_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  }
  return settings;
}

// The page's process gives back its caches once it grows past what one local page needs, instead of
// waiting for the share of the machine's memory a browser tab is allowed.
WebKitMemoryPressureSettings* page_memory_pressure() {
  // The caller frees the result. With the limit of 256 MB, the conservative threshold lies at 128
  // MB and the strict one at 192 MB.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMb);
  // The strict threshold first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  return pressure;
}

}  // namespace

// The C callbacks of GTK and WebKit, each forwarding to the backend.
struct WindowBackend::Glue {
  // Runs in the first instance when a later launch forwards its activation. That can happen before
  // build has made a window, which bring_forward allows for.
  static void activate(GApplication*, gpointer self) { static_cast<WindowBackend*>(self)->bring_forward(); }

  // Answers every request for the page's scheme from the asset table. Only GET, or a request
  // without a method, on the host "app" can find an asset; anything else gets the 404 body. An
  // empty path or "/" means index.html.
  static void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    // The host string belongs to the parsed URI, so the comparison has to be finished before the
    // unref. An address that does not parse counts as foreign.
    const bool ours = uri && g_strcmp0(g_uri_get_host(uri), "app") == 0;
    if (uri) g_uri_unref(uri);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const Asset* asset = ours && (!method || g_strcmp0(method, "GET") == 0) ? find_asset(path) : nullptr;

    // Static for the same reason the assets can be read in place: the stream may still be read
    // after this function has returned.
    static const std::string kNotFound = "Not found\n";
    std::string_view body = asset ? std::string_view(asset->body) : std::string_view(kNotFound);
    // The table lives as long as the process: the stream reads it in place.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, nullptr);
    webkit_uri_scheme_response_set_content_type(
        response, asset ? std::string(asset->content_type).c_str() : "text/plain; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy goes out with every answer, the 404 included, so no document served here runs
    // without it.
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // The page's way into the app. Values other than strings are dropped before they reach
  // on_page_message, which expects JSON text; the converted text is allocated here and freed once
  // the message has been handled.
  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* backend = static_cast<WindowBackend*>(self);
    // Only the app's own page may call: the handler is reachable from any document the view shows.
    if (!same_origin(webkit_web_view_get_uri(backend->view_))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    backend->on_page_message(text);
    g_free(text);
  }

  // Refuses new windows and keeps navigation within the page's own origin. TRUE tells WebKit the
  // decision has been made; FALSE leaves the remaining kind, responses, to its default handling.
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (same_origin(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    return FALSE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* backend = static_cast<WindowBackend*>(self);
    // A reload clears the flag again, so it tells about the current load, while the times below
    // belong to the first one.
    if (event == WEBKIT_LOAD_STARTED) backend->loaded_ = false;
    if (event == WEBKIT_LOAD_FINISHED) backend->loaded_ = true;
    // The first load's steps, for the start-up figures.
    auto& at = event == WEBKIT_LOAD_COMMITTED  ? backend->committed_at_
               : event == WEBKIT_LOAD_FINISHED ? backend->finished_at_
                                               : backend->started_at_;
    // Only an empty slot is filled, so a reload after the page's process ended does not change the
    // start-up figures. A redirect falls into the started slot, which is already set by then.
    if (!at) at = std::chrono::steady_clock::now();
  }

  static void web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "korven-app: the page's process ended (%s); loading the page again\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    webkit_web_view_reload(view);
  }

  // Asks the app whether the window may close. TRUE stops GTK from destroying the window in either
  // case, so closing can still read its state.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    AppShell& app = static_cast<WindowBackend*>(self)->app_;
    // The window stays until the process ends: a close that goes ahead is the app's exit.
    if (app.close_requested()) app.exit_requested(std::nullopt);
    return TRUE;
  }

  // Called when the window moves or changes size; FALSE lets GTK go on with its own handling.
  static gboolean configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WindowBackend*>(self)->keep_normal_geometry();
    return FALSE;
  }

  // Keeps the two flags that keep_normal_geometry, the Maximize menu entry and closing read, so
  // they follow changes made by the window manager as well as by the app.
  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* backend = static_cast<WindowBackend*>(self);
    backend->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    backend->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
  }

  // Holds its own copy of the item, so a menu entry does not depend on the app's menu staying
  // where it was when build read it.
  struct MenuAction {
    WindowBackend* backend;
    MenuItem item;
  };

  static void menu_activate(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<MenuAction*>(data);
    WindowBackend& b = *action->backend;
    const MenuItem& item = action->item;
    // The app's own items are passed on by id; the predefined ones are carried out here.
    if (item.kind == MenuItem::Kind::Normal) return b.app_.menu_event(item.id);
    GtkWindow* window = GTK_WINDOW(b.window_);
    switch (item.predefined) {
      case Predefined::CloseWindow:
        // Goes through delete_event, so the app can still refuse. Quit below asks for the exit
        // directly and skips that question.
        gtk_window_close(window);
        break;
      case Predefined::Quit:
        b.app_.exit_requested(std::nullopt);
        break;
      case Predefined::Minimize:
        gtk_window_iconify(window);
        break;
      case Predefined::Maximize:
        if (b.maximized_) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
        break;
      case Predefined::About: {
        const Settings& s = b.app_.settings();
        std::string version = str_cat({std::to_string(s.version.major), ".", std::to_string(s.version.minor),
                                       ".", std::to_string(s.version.patch)});
        GdkPixbuf* logo = app_icon(128);
        gtk_show_about_dialog(window, "program-name", s.product_name.c_str(), "version", version.c_str(),
                              "comments", s.description.c_str(), "logo", logo, nullptr);
        // The dialog holds its own reference to the logo.
        if (logo) g_object_unref(logo);
        break;
      }
    }
  }

  static void free_action(gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }

  // Ends what evaluate began. It owns the callback and deletes it on both paths, after calling it
  // exactly once. A failure arrives as a JSON string that begins with "error: ", and a value
  // without a JSON form arrives as null.
  static void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* done = static_cast<std::function<void(std::string)>*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
      (*done)(nlohmann::json(str_cat({"error: ", error ? error->message : "unknown"})).dump());
      if (error) g_error_free(error);
    } else {
      char* json = jsc_value_to_json(value, 0);
      (*done)(json ? json : "null");
      g_free(json);
      g_object_unref(value);
    }
    delete done;
  }
};

// Must succeed before other GTK calls are made. Without a display this answers false, where plain
// gtk_init would end the process.
bool WindowBackend::open_display() {
  return gtk_init_check(nullptr, nullptr);
}

WindowBackend::WindowBackend(AppShell& app) : app_(app) {}

// Destroying the window takes the view inside it along, so view_ needs no release of its own.
WindowBackend::~WindowBackend() {
  if (window_) gtk_widget_destroy(window_);
  if (application_) g_object_unref(application_);
}

// Registers the app's identifier on the session bus. First means this process owns the name,
// Forwarded that another one does and was activated. It must run before build, which makes its
// window for application_.
Result<WindowBackend::Instance, std::string> WindowBackend::claim_single_instance() {
  application_ = gtk_application_new(app_.settings().identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // A later launch's arguments and working folder are not used: it only brings this window forward.
  g_signal_connect(application_, "activate", G_CALLBACK(Glue::activate), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Err{str_cat({"cannot register on the session bus: ", why})};
  }
  if (g_application_get_is_remote(G_APPLICATION(application_))) {
    // Sends the first instance its activation and waits until it went out.
    g_application_run(G_APPLICATION(application_), 0, nullptr);
    return Instance::Forwarded;
  }
  return Instance::First;
}

// Makes the web context, the message bridge, the view, the window and the menu, then starts the
// load. The one failure comes before view_ and window_ are set, so after it both are still null
// and methods that test them do nothing.
Status<std::string> WindowBackend::build() {
  built_at_ = std::chrono::steady_clock::now();
  const Settings& s = app_.settings();
  const WindowSettings& w = s.window;

  // The page's storage lives apart from other programs' web data.
  std::string data = str_cat({g_get_user_data_dir(), "/", s.identifier, "/webkit"});
  std::string cache = str_cat({g_get_user_cache_dir(), "/", s.identifier, "/webkit"});
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = page_memory_pressure();
  // Both properties can only be given at construction. The context keeps what it needs of them, so
  // the local copies are released right after.
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                              data_manager, "memory-pressure-settings",
                                                              pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data_manager);
  // One page from memory, never navigated away from: nothing is worth keeping in a cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kPageScheme);
  // The scheme has to be known to the context before the page is loaded through it at the end of
  // build.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), Glue::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The engine does not know the app's scheme: the first mark makes it count as secure, the second
  // lets cross-origin rules apply to requests for it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = str_cat({kPageOrigin, "/*"});
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string bridge = str_cat({window_bridge_script(), test_feed_script()});
  // Injected at document start, the bridge is in place before any script of the page runs. Only
  // the top frame gets it, and only for addresses below the page's origin.
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = str_cat({"script-message-received::", kHandlerName});
  // Connected before the handler is registered, so there is no moment at which a message could
  // arrive with nobody listening.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(Glue::message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content,
                                                                   std::string(kHandlerName).c_str())) {
    g_object_unref(content);
    g_object_unref(context);
    return Err{std::string("the page's message handler could not be registered")};
  }

  WebKitSettings* page_settings = lean_page_settings();
  // The view takes its own references to the three objects, hence the releases below. Its own
  // first reference is a floating one that the box takes over when the view is packed, so view_
  // only borrows the widget.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, "settings", page_settings, nullptr));
  g_object_unref(page_settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Glue::decide), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Glue::load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Glue::web_process_gone), this);

  window_ = gtk_application_window_new(application_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, w.title.c_str());
  if (GdkPixbuf* icon = app_icon(128)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry limits{};
  limits.min_width = w.min_width;
  limits.min_height = w.min_height;
  // Stops the user from shrinking the window below the minimum; restore_state applies the same
  // minimum to a saved size.
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_decorated(window, w.decorated);
  // The menu bar is built by hand below, so the window's own one stays off.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accelerators);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuItem& top : app_.menu().items) {
    // Only submenus can head a column of the bar; other top-level entries are not shown.
    if (top.kind != MenuItem::Kind::Submenu) continue;
    GtkWidget* heading = gtk_menu_item_new_with_mnemonic(top.label.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accelerators);
    for (const MenuItem& item : top.items) {
      GtkWidget* entry = item.kind == MenuItem::Kind::Separator
                             ? gtk_separator_menu_item_new()
                             : gtk_menu_item_new_with_mnemonic(item.label.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      if (item.kind != MenuItem::Kind::Separator) {
        // The action belongs to the signal connection: free_action deletes it when the entry goes
        // away and its closure is released.
        g_signal_connect_data(entry, "activate", G_CALLBACK(Glue::menu_activate),
                              new Glue::MenuAction{this, item}, Glue::free_action, GConnectFlags{});
      }
      if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accelerator_for_gtk(item.accelerator).c_str(), &key, &mods);
        // The parser sets the key to 0 for text it does not understand. Such an item gets no
        // shortcut but can still be clicked.
        if (key) gtk_widget_add_accelerator(entry, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(heading), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), heading);
  }
  g_object_unref(accelerators);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  g_signal_connect(window_, "delete-event", G_CALLBACK(Glue::delete_event), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Glue::configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Glue::window_state), this);

  // Shows the contents but not the window itself. restore_state can then set size and place first,
  // and can leave the window hidden if it was hidden when the state was saved.
  gtk_widget_show_all(box);
  restore_state();
  webkit_web_view_load_uri(view_, str_cat({kPageOrigin, "/", w.url}).c_str());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // Last, so the app gets a backend whose window, view and signal handlers already exist.
  app_.attach_window(this);
  return Unit{};
}

// Puts the window back as closing saved it. Without a data folder or a readable state, the
// defaults from build stand and the window is shown.
void WindowBackend::restore_state() {
  GtkWindow* window = GTK_WINDOW(window_);
  const WindowSettings& w = app_.settings().window;
  std::optional<WindowState> kept;
  if (auto dir = app_.state().lock()->data_dir) kept = read_window_state(*dir / kWindowStateFile, w.label);
  if (kept) {
    // A saved size below the current minimum is raised: 500 wide with a minimum of 800 opens at
    // 800.
    gtk_window_set_default_size(window, std::max(kept->width, w.min_width),
                                std::max(kept->height, w.min_height));
    // Only a place on a monitor that is still there.
    if (kept->x && kept->y) {
      GdkDisplay* display = gdk_display_get_default();
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        // Tests the window's top left corner against each monitor, with the far edge left out: a
        // monitor at x = 1920 that is 1920 wide takes 1920 to 3839. If no monitor matches, the
        // place is left to the window manager.
        if (*kept->x >= area.x && *kept->x < area.x + area.width && *kept->y >= area.y &&
            *kept->y < area.y + area.height) {
          gtk_window_move(window, *kept->x, *kept->y);
          break;
        }
      }
    }
    gtk_window_set_decorated(window, kept->decorated);
    // Set after size and place, so leaving the maximized state has a normal geometry to return to.
    if (kept->maximized) gtk_window_maximize(window);
    if (kept->fullscreen) gtk_window_fullscreen(window);
  }
  if (!kept || kept->visible) gtk_window_present(window);
}

// Remembers size and place only while the window is neither maximized nor fullscreen, so the saved
// values are those to go back to. placed_ tells closing that there is such a record.
void WindowBackend::keep_normal_geometry() {
  if (maximized_ || fullscreen_) return;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_get_size(window, &normal_width_, &normal_height_);
  gtk_window_get_position(window, &normal_x_, &normal_y_);
  placed_ = true;
}

// Each step covers another state: minimized, hidden by hide or by a restored state, and merely
// behind other windows.
void WindowBackend::bring_forward() {
  if (!window_) return;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_deiconify(window);
  gtk_widget_show(window_);
  gtk_window_present(window);
}

// Runs script in the page without waiting for a result or reporting an error. Must be called on
// the main thread; before the view exists the script is dropped.
void WindowBackend::deliver(std::string script) {
  if (view_)
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

// The event name is quoted here, but the payload goes in as it is and must already be JSON:
// "saved" with 3 gives {"event":"saved","payload":3}.
void WindowBackend::emit(std::string_view event, const std::string& json_payload) {
  deliver(receive_call(str_cat(
      {"{\"event\":", nlohmann::json(std::string(event)).dump(), ",\"payload\":", json_payload, "}"})));
}

void WindowBackend::send_channel(std::uint64_t channel, const std::string& json_message) {
  deliver(
      receive_call(str_cat({"{\"channel\":", std::to_string(channel), ",\"message\":", json_message, "}"})));
}

// Takes either a "painted" note, whose first time is kept, or a command call. The parse does not
// throw: broken text yields a value that is not an object and ends here.
void WindowBackend::on_page_message(const std::string& text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (message.contains("painted")) {
    if (!painted_at_) painted_at_ = std::chrono::steady_clock::now();
    return;
  }
  auto id = message.find("call");
  auto cmd = message.find("cmd");
  // Without a usable id there is nothing to address an answer to, so the message is dropped and
  // not counted. Ids such as -1, 1.5 or "1" fail this test.
  if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) return;
  const std::uint64_t call_id = id->get<std::uint64_t>();
  ++calls_from_page_;

  // Base64 "bytes" win over "args"; a call with neither gets an empty object.
  Payload payload = nlohmann::json::object();
  if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_string()) {
    gsize size = 0;
    guchar* raw = g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &size);
    payload = Bytes(raw, raw + size);
    g_free(raw);
  } else if (auto args = message.find("args"); args != message.end()) {
    payload = std::move(*args);
  }
  // Answers can come from a worker; the page is reached from the main thread only.
  MainLoop& loop = app_.main_loop();
  // Holds the backend and the main loop by address, so both must outlive every open call. The id
  // is copied, because the parsed message is gone when a late answer comes.
  AnswerChannel answer([this, &loop, call_id](Answer a) {
    std::string field = a.kind == Answer::Kind::Resolved   ? "resolved"
                        : a.kind == Answer::Kind::Rejected ? "rejected"
                                                           : "dropped";
    // A dropped call has no JSON of its own, so true stands in: call 7 gives
    // {"call":7,"dropped":true}. For the other kinds the answer's JSON goes in unquoted.
    std::string value = a.kind == Answer::Kind::Dropped ? "true" : std::move(a.json);
    std::string script =
        receive_call(str_cat({"{\"call\":", std::to_string(call_id), ",\"", field, "\":", value, "}"}));
    // The script is built on the answering thread, but view_ is touched only when the main loop
    // runs the posted function.
    loop.post([this, script = std::move(script)] { deliver(script); });
  });
  app_.calls().deliver(CommandCall{cmd->get<std::string>(), std::move(payload), std::move(answer)});
}

// Fits the window, frame included, into its monitor's work area. It does nothing until the window
// has a GDK window, so it belongs after build.
void WindowBackend::ready() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, frame;
  gdk_monitor_get_workarea(monitor, &area);
  gdk_window_get_frame_extents(gdk, &frame);
  int content_w = 0, content_h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &content_w, &content_h);
  // A negative length becomes 0 here; converted directly, -1 would turn into 4294967295.
  auto u = [](int v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
  // GTK counts in logical pixels and fit_to_screen in physical ones, so values are multiplied by
  // the scale here and divided by it again below.
  FitMoves moves = fit_to_screen(
      WorkArea{area.x * scale, area.y * scale, u(area.width * scale), u(area.height * scale)},
      OuterFrame{frame.x * scale, frame.y * scale, u(frame.width * scale), u(frame.height * scale)});
  if (moves.resize) {
    // The window layer sizes the content; leave room for the frame so the whole window fits.
    const int border_w = frame.width - content_w, border_h = frame.height - content_h;
    // At scale 2, a 1280 by 720 area and a 1310 by 740 frame around 1300 by 700 content give an
    // outer size of 2560 by 1440. Halved and less the borders of 10 and 40, the content becomes
    // 1270 by 680.
    gtk_window_resize(GTK_WINDOW(window_),
                      std::max(1, static_cast<int>(moves.resize->first) / scale - border_w),
                      std::max(1, static_cast<int>(moves.resize->second) / scale - border_h));
  }
  if (moves.move) gtk_window_move(GTK_WINDOW(window_), moves.move->first / scale, moves.move->second / scale);
}

// Saves the window's state for restore_state and gives up the bus name. It needs the window still
// alive, and neither step can stop the exit: a failed write is only reported.
void WindowBackend::closing() {
  if (window_) {
    // The path is copied out, so the state is not locked while the file is written.
    std::optional<std::filesystem::path> dir = app_.state().inner->lock_ignoring_poison()->data_dir;
    if (dir) {
      WindowState s;
      // Without a recorded normal geometry, the current one is taken now.
      if (!placed_) keep_normal_geometry();
      s.width = normal_width_;
      s.height = normal_height_;
      s.x = normal_x_;
      s.y = normal_y_;
      s.maximized = maximized_;
      s.fullscreen = fullscreen_;
      s.visible = gtk_widget_get_visible(window_);
      s.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
      if (!write_window_state(*dir / kWindowStateFile, app_.settings().window.label, s))
        std::fprintf(stderr, "korven-app: the window's size and place could not be kept in %s\n",
                     dir->c_str());
    }
  }
  // Give the name back now rather than when the process is gone, so an immediate restart is the first
  // instance.
  if (application_) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
      // Waits for the bus, so the name is free when this returns, but for one second at most. An
      // error gives a null reply and is passed over.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", app_.settings().identifier.c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
  }
}

// Reports window, page, start-up times and menu as JSON text. It uses window_ and view_ without a
// test, so build must have succeeded.
std::string WindowBackend::describe() {
  nlohmann::json d;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  const char* uri = webkit_web_view_get_uri(view_);
  const char* title = webkit_web_view_get_title(view_);
  d["title"] = gtk_window_get_title(GTK_WINDOW(window_));
  // WebKit can answer null for the address and the title, and a null pointer cannot become a JSON
  // string.
  d["uri"] = uri ? uri : "";
  d["document_title"] = title ? title : "";
  d["width"] = width;
  d["height"] = height;
  d["x"] = x;
  d["y"] = y;
  d["visible"] = static_cast<bool>(gtk_widget_get_visible(window_));
  d["loaded"] = loaded_;
  d["calls_from_page"] = calls_from_page_;
  auto ns = [](const std::optional<std::chrono::steady_clock::time_point>& at) {
    // A step that has not happened yet is reported as null rather than 0.
    return at ? nlohmann::json(std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count())
              : nlohmann::json(nullptr);
  };
  // The start-up's steps on the monotonic clock: the window is made, the page's load starts, its first bytes
  // are committed (the web process runs), the load finishes (the bundle ran), the first frame after it.
  d["built_at_ns"] = ns(built_at_);
  d["load_started_at_ns"] = ns(started_at_);
  d["committed_at_ns"] = ns(committed_at_);
  d["load_finished_at_ns"] = ns(finished_at_);
  d["painted_at_ns"] = ns(painted_at_);
  nlohmann::json menu = nlohmann::json::array();
  // Lists every top-level entry of the app's menu, also those that build leaves out of the bar.
  for (const MenuItem& top : app_.menu().items) {
    nlohmann::json items = nlohmann::json::array();
    for (const MenuItem& item : top.items)
      items.push_back({{"label", item.label}, {"accelerator", item.accelerator}, {"id", item.id}});
    menu.push_back({{"label", top.label}, {"items", items}});
  }
  d["menu"] = menu;
  return d.dump();
}

// Runs the text as the body of an async function, so it needs a return to give a value: "return 1
// + 1;" answers "2". The callback moves to the heap because the C interface carries only a
// pointer; Glue::evaluated deletes it.
void WindowBackend::evaluate(std::string body, std::function<void(std::string)> done) {
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 Glue::evaluated,
                                                 new std::function<void(std::string)>(std::move(done)));
}

// The window and its page live on, and bring_forward shows them again.
void WindowBackend::hide() {
  if (window_) gtk_widget_hide(window_);
}

}  // namespace korven::app
