// GTK's file dialogs on a virtual display: GTK's loop runs on a thread of its own, as the window's main
// thread would, and the test plays the user on that thread.
#include "files/gtk/gtk_dialogs.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace korven::app::files {
namespace {

using namespace std::chrono_literals;

// Owns the thread that initialises GTK and runs its main loop. Tests touch widgets only through
// `run`, which carries a function over to that loop and blocks until its result is back.
class GtkLoop {
 public:
  GtkLoop() {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([&started] {
      started.set_value(gtk_init_check(nullptr, nullptr));
      gtk_main();
    });
    ok_ = ready.get();
  }
  ~GtkLoop() {
    // gtk_main returns only after a quit made from within the loop, and the join below waits for
    // that return.
    if (ok_) run([] { gtk_main_quit(); });
    thread_.join();
  }
  bool ok() const { return ok_; }

  // Runs `f` on GTK's thread and answers what it answered.
  template <typename F>
  auto run(F f) -> decltype(f()) {
    using R = decltype(f());
    // Lives on the caller's stack, and the callback gets only a pointer to it. Waiting on the
    // future below keeps this frame in place until the result has been stored.
    struct Call {
      F f;
      std::promise<R> result;
    } call{std::move(f), {}};
    auto done = call.result.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          // A promise of void takes no value, so a function without a result needs its own branch.
          if constexpr (std::is_void_v<R>) {
            c->f();
            c->result.set_value();
          } else {
            c->result.set_value(c->f());
          }
          // One call only: a source that stayed would run again with a pointer to a frame that is
          // gone.
          return G_SOURCE_REMOVE;
        },
        &call);
    return done.get();
  }

 private:
  std::thread thread_;
  bool ok_ = false;
};

// The shown file chooser whose title is `title`, waited for up to a deadline; null when none came.
GtkWidget* wait_for_dialog(GtkLoop& gtk, const std::string& title) {
  // Each look is a short call on GTK's thread, with the sleep on the test's own thread, so the
  // loop stays free to build and map the dialog in between.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    GtkWidget* found = gtk.run([&]() -> GtkWidget* {
      GList* all = gtk_window_list_toplevels();
      GtkWidget* hit = nullptr;
      for (GList* w = all; w; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        // Being mapped is part of the match, so a chooser that exists but isn't on screen yet is
        // passed over until a later look.
        if (GTK_IS_FILE_CHOOSER(widget) && gtk_widget_get_mapped(widget) &&
            title == gtk_window_get_title(GTK_WINDOW(widget)))
          hit = widget;
      }
      // The list belongs to the caller but the widgets in it don't, so only the list is freed. The
      // widget handed back is likewise borrowed, and is used only inside `run`.
      g_list_free(all);
      return hit;
    });
    if (found) return found;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

void screenshot_if_asked(const char* name) {
  // Does nothing unless the variable is set. With /tmp/shots in it, the name "open-dialog" gives
  // /tmp/shots/open-dialog.png. The command's result is dropped, so a failed capture doesn't fail
  // the test.
  if (const char* dir = std::getenv("KORVEN_SCREENSHOTS")) {
    const std::string cmd = std::string("import -window root ") + dir + "/" + name + ".png";
    (void)std::system(cmd.c_str());
  }
}

// Leaves the kind and the folder flag at their defaults; tests that need another kind of dialog
// set them afterwards.
DialogRequest open_request(std::string title) {
  DialogRequest r;
  r.title = std::move(title);
  r.filters = {DialogFilter{"TOML", {"toml"}}};
  return r;
}

TEST(GtkDialogs, EscapeCancels) {
  GtkLoop gtk;
  ASSERT_TRUE(gtk.ok()) << "no display";
  GtkDialogs dialogs;
  // `ask` doesn't return until the dialog is answered, so it runs on a worker while this thread
  // finds the dialog and plays the user.
  auto answer = std::async(std::launch::async, [&] { return dialogs.ask(open_request("Open a preset")); });
  GtkWidget* shown = wait_for_dialog(gtk, "Open a preset");
  ASSERT_NE(shown, nullptr);
  // The name of the active filter shows that the request's filter reached the chooser and was
  // selected.
  EXPECT_EQ(gtk.run([&] {
    return std::string(gtk_file_filter_get_name(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(shown))));
  }),
            "TOML");
  screenshot_if_asked("open-dialog");
  // The key goes through GTK's own event path, as a key from the display would; without a window manager
  // nothing gives the dialog the display's keyboard focus.
  gtk.run([&] {
    GdkWindow* window = gtk_widget_get_window(shown);
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    // Freeing the event drops a reference to its window, so the event needs one of its own.
    key->key.window = GDK_WINDOW(g_object_ref(window));
    key->key.keyval = GDK_KEY_Escape;
    key->key.time = GDK_CURRENT_TIME;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // The keycode comes from the display's keymap rather than a constant, since it depends on the
    // keyboard layout in use. The first entry is enough.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)),
                                          GDK_KEY_Escape, &keys, &n) &&
        n > 0)
      key->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    // An event made by hand has no device until one is set; this is the keyboard of the display's
    // default seat.
    gdk_event_set_device(key,
                         gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    // The call doesn't take the event over, so it is freed here afterwards.
    gtk_main_do_event(key);
    gdk_event_free(key);
  });
  // The future of std::async waits for its worker when destroyed. Leaving the test with the dialog
  // still open would hang it, so a dialog that ignored the key is cancelled first and the failure
  // reported after.
  if (answer.wait_for(10s) != std::future_status::ready) {
    gtk.run([&] { gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL); });  // frees the worker
    answer.wait();
    FAIL() << "Escape did not close the dialog";
  }
  EXPECT_EQ(answer.get().kind, DialogAnswer::Kind::Cancelled);
}

// The chooser's folder once it has settled on `want`, or what it showed at the deadline.
std::string folder_once(GtkLoop& gtk, GtkWidget* shown, const std::filesystem::path& want) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::string now;
  for (;;) {
    now = gtk.run([&] {
      gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(shown));
      std::string out = f ? f : "";
      g_free(f);
      return out;
    });
    // On a timeout the last folder seen is returned rather than an error, so the caller's
    // comparison prints where the chooser really was. The match is by exact text.
    if (now == want.string() || std::chrono::steady_clock::now() > end) return now;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(GtkDialogs, EveryKindOpensInTheHomeFolderNotTheWorkingOne) {
  GtkLoop gtk;
  ASSERT_TRUE(gtk.ok()) << "no display";
  const std::filesystem::path home = g_get_home_dir();
  // The working folder belongs to the whole process. This remembers it before the change below and
  // puts it back on every way out of the test, a failed ASSERT included.
  struct BackTo {
    std::filesystem::path folder = std::filesystem::current_path();
    ~BackTo() { std::filesystem::current_path(folder); }
  } back;
  const std::filesystem::path elsewhere = std::filesystem::temp_directory_path();
  // If both were the same folder, the test couldn't tell which one the chooser had followed. The
  // canonical forms also see through symbolic links.
  ASSERT_NE(std::filesystem::canonical(home), std::filesystem::canonical(elsewhere));
  std::filesystem::current_path(elsewhere);
  struct Case {
    const char* title;
    DialogRequest::Kind kind;
    bool directory;
  };
  for (const Case& c : {Case{"Open a file", DialogRequest::Kind::Open, false},
                        Case{"Save a file", DialogRequest::Kind::Save, false},
                        Case{"Pick a folder", DialogRequest::Kind::Open, true}}) {
    SCOPED_TRACE(c.title);
    GtkDialogs dialogs;
    DialogRequest r = open_request(c.title);
    r.kind = c.kind;
    r.directory = c.directory;
    if (c.kind == DialogRequest::Kind::Save) r.proposed_name = "Live.toml";
    auto answer = std::async(std::launch::async, [&] { return dialogs.ask(r); });
    GtkWidget* shown = wait_for_dialog(gtk, c.title);
    ASSERT_NE(shown, nullptr);
    // Polled rather than read once, because the chooser settles on its folder some time after it
    // is shown.
    EXPECT_EQ(folder_once(gtk, shown, home), home.string());
    gtk.run([&] { gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL); });
    // The worker uses `dialogs` and `r` by reference, so it has to finish before this round of the
    // loop ends.
    answer.wait();
  }
}

TEST(GtkDialogs, ASaveProposesTheNameAndAnswersThePath) {
  GtkLoop gtk;
  ASSERT_TRUE(gtk.ok()) << "no display";
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  GtkDialogs dialogs;
  DialogRequest r = open_request("Save the preset");
  r.kind = DialogRequest::Kind::Save;
  r.proposed_name = "Live.toml";
  auto answer = std::async(std::launch::async, [&] { return dialogs.ask(r); });
  GtkWidget* shown = wait_for_dialog(gtk, "Save the preset");
  ASSERT_NE(shown, nullptr);
  // The chooser returns a newly allocated name, so it is copied into a string and freed on GTK's
  // thread.
  EXPECT_EQ(gtk.run([&] {
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(shown));
    std::string out = name ? name : "";
    g_free(name);
    return out;
  }),
            "Live.toml");
  gtk.run([&] { gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(shown), folder.c_str()); });
  // The folder change lands asynchronously; a chooser still loading it drops an accept.
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Ends when the chooser reports the folder or when 10 seconds are over. In the second case the
  // accept is sent all the same, and the timeout further down deals with a dialog that stays open.
  while (std::chrono::steady_clock::now() < end && gtk.run([&] {
           gchar* now = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(shown));
           const bool there = now && folder == std::filesystem::path(now);
           g_free(now);
           return !there;
         }))
    std::this_thread::sleep_for(20ms);
  gtk.run([&] { gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_ACCEPT); });
  if (answer.wait_for(10s) != std::future_status::ready) {
    gtk.run([&] { gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL); });  // frees the worker
    answer.wait();
    FAIL() << "the accepted save gave no answer";
  }
  const DialogAnswer a = answer.get();
  ASSERT_EQ(a.kind, DialogAnswer::Kind::Paths);
  ASSERT_EQ(a.paths.size(), 1u);
  // Only the last part of the path is compared, so this checks the proposed name and not the
  // folder.
  EXPECT_EQ(std::filesystem::path(a.paths[0]).filename(), "Live.toml");
}

}  // namespace
}  // namespace korven::app::files
