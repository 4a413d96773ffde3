/*
 * Shows a GTK file chooser on the main loop's thread and hands its result back to the thread that
 * asked. The asking thread puts a job on its own stack, queues `show` on the main context and
 * sleeps on the job's condition variable. The dialog's response signal later builds the answer,
 * stores it in the job and wakes the sleeper.
 */
#include "files/gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

namespace korven::app::files {
namespace {

struct Job {
  DialogRequest request;
  DialogAnswer answer;
  std::mutex mutex;
  std::condition_variable finished;
  // Guarded by `mutex` and set together with `answer`; the waiter tests it, so a spurious wakeup
  // does not pass for a result.
  bool done = false;
};

void finish(Job* job, DialogAnswer answer) {
  {
    std::lock_guard<std::mutex> hold(job->mutex);
    job->answer = std::move(answer);
    job->done = true;
  }
  job->finished.notify_all();
}

// "toml" -> "*.[tT][oO][mM][lL]": the user's files carry any letter case.
std::string any_case_pattern(const std::string& extension) {
  // Only letters get a bracket pair, so uf2 becomes *.[uU][fF]2.
  std::string out = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Any response other than accept, closing the window included, leaves the answer as cancelled.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<Job*>(data);
  DialogAnswer answer = DialogAnswer::cancelled();
  if (response == GTK_RESPONSE_ACCEPT) {
    answer.kind = DialogAnswer::Kind::Paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      GFile* file = G_FILE(f->data);
      if (gchar* path = g_file_get_path(file)) {
        answer.paths.emplace_back(path);
        g_free(path);
      } else {
        gchar* uri = g_file_get_uri(file);
        // One file without a local path replaces the whole answer, dropping paths already
        // gathered. The loop is left with break so that the list is still freed below.
        answer = DialogAnswer::not_a_path(std::string("not a local file: ") + (uri ? uri : "?"));
        g_free(uri);
        break;
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  finish(job, std::move(answer));
}

gboolean show(gpointer data) {
  auto* job = static_cast<Job*>(data);
  const DialogRequest& r = job->request;
  // Save takes precedence: `directory` and `multiple` have no effect on a save request.
  const bool save = r.kind == DialogRequest::Kind::Save;
  const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(r.title.c_str(), nullptr, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const DialogFilter& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
  // Without a folder of its own GTK opens the one the app was started from, which means nothing to the user.
  if (const gchar* home = g_get_home_dir()) gtk_file_chooser_set_current_folder(chooser, home);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (r.proposed_name) gtk_file_chooser_set_current_name(chooser, r.proposed_name->c_str());
  }
  gtk_file_chooser_set_select_multiple(chooser, r.multiple && !save);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Removes the source after one run; otherwise the main loop would call this again and open
  // another dialog for the same job.
  return G_SOURCE_REMOVE;
}

}  // namespace

DialogAnswer GtkDialogs::ask(const DialogRequest& request) {
  Job job;
  job.request = request;
  // The mutex is not held yet, because `finish` needs it to deliver the answer.
  g_main_context_invoke(static_cast<GMainContext*>(context_), show, &job);
  std::unique_lock<std::mutex> hold(job.mutex);
  job.finished.wait(hold, [&] { return job.done; });
  return std::move(job.answer);
}

}  // namespace korven::app::files
