/*
 * Builds GTK choosers and message boxes from JSON arguments and answers the caller's Reply when
 * the user responds. Open and save share one setup routine that differs by a flag, while the
 * message box has its own. Showing a dialog returns at once, so the Reply is moved to the heap and
 * handed to the response handler as signal data; that handler resolves it, frees it and releases
 * the dialog. Optional arguments that are missing or of the wrong type count as not given.
 */
#include "shell/desktop_dialogs.h"

#include <filesystem>
#include <string>

#include "shell/routing.h"

namespace shell {
namespace {

// A missing key and a value of another type both give "", which callers read as "not given".
std::string text_arg(const common::Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_arg(const common::Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// "pdf" → "*.[pP][dD][fF]": GTK's patterns are case-sensitive, file names on disk are not.
std::string extension_pattern(const std::string& ext) {
  // The bare star matches names without a dot too, which "*.*" would hide.
  if (ext == "*") return "*";
  std::string out = "*.";
  for (char c : ext) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      // Glob characters are dropped so an extension cannot change the pattern's meaning; other
      // characters stay, so "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
      if (c == '[' || c == ']' || c == '*' || c == '?') continue;
      out += c;
      continue;
    }
    // ASCII cases differ only in bit 0x20: 'p' is 0x70 and 'P' is 0x50.
    const char lo = static_cast<char>(c | 0x20), up = static_cast<char>(c & ~0x20);
    out += std::string("[") + lo + up + "]";
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const common::Json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array()) {
      for (const auto& e : *exts) {
        if (e.is_string())
          gtk_file_filter_add_pattern(filter, extension_pattern(e.get<std::string>()).c_str());
      }
    }
    // The chooser takes the filter over, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// An existing directory is opened as it is. Otherwise the path is split: with "/tmp/out/a.pdf" the
// chooser starts in "/tmp/out" if that exists, and a save dialog also proposes "a.pdf".
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  // The error_code overloads report an unreadable path as "not a directory" instead of throwing
  // through GTK's callbacks.
  std::error_code ec;
  const std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

// Lives on the heap from run_chooser until on_chooser_response deletes it.
struct ChooserCall {
  Reply reply;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  // Stays null unless the user accepted and at least one path came back, or multiple was asked
  // for.
  common::Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    common::Json paths = common::Json::array();
    for (GSList* l = files; l; l = l->next) {
      paths.push_back(static_cast<const char*>(l->data));
    }
    // Both the list and its strings belong to the caller; the JSON array holds its own copies.
    g_slist_free_full(files, g_free);
    if (call->multiple)
      answer = paths;
    else if (!paths.empty())
      answer = paths.front();
  }
  call->reply.resolve(to_json_text(answer));
  delete call;
  // A native dialog is not a widget owned by GTK's window list: this drops the reference its
  // constructor returned.
  g_object_unref(dialog);
}

void run_chooser(GtkWindow* parent, const common::Json& args, Reply reply, bool save) {
  const bool directory = !save && bool_arg(args, "directory");
  const GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  const std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The flag is kept with the reply because it decides the answer's shape later: a list or a
  // single path. Saving always yields one path.
  auto* call = new ChooserCall{std::move(reply), !save && bool_arg(args, "multiple")};
  gtk_file_chooser_set_select_multiple(chooser, call->multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, args);
  apply_default_path(chooser, text_arg(args, "defaultPath"), save);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  auto* reply = static_cast<Reply*>(data);
  reply->resolve("null");
  delete reply;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void run_open_dialog(GtkWindow* parent, const common::Json& args, Reply reply) {
  run_chooser(parent, args, std::move(reply), false);
}

void run_save_dialog(GtkWindow* parent, const common::Json& args, Reply reply) {
  run_chooser(parent, args, std::move(reply), true);
}

void run_message_dialog(GtkWindow* parent, const common::Json& args, Reply reply) {
  auto msg = args.find("message");
  if (msg == args.end() || !msg->is_string()) {
    reply.reject(invalid_args("plugin:dialog|message", "message", "expected a string"));
    return;
  }
  const std::string kind = text_arg(args, "kind");
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
  const std::string ok_label = text_arg(args, "okLabel");
  // The message goes through "%s" so that a percent sign in it is not read as a format. A custom
  // label replaces the stock OK button, leaving one button either way.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      ok_label.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", msg->get<std::string>().c_str());
  if (!ok_label.empty())
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
  const std::string title = text_arg(args, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new Reply(std::move(reply)));
  gtk_widget_show(dialog);
}

}  // namespace shell
