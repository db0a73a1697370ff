/*
 * Carries the page's script messages to the program and sends their answers back. take_message
 * wraps the WebKit reply and the message's JavaScript context in a heap PendingReply and builds a
 * Reply closure around it. Calling that closure, from any thread, posts answer_now to the main
 * thread; answer_now returns {"ok": ...} or {"error": ...} as JSON text and frees the record.
 * Names starting with "shell:" go to run_shell_service, and all others go to dispatch_command once
 * the window has its state. The open and save dialogs answer later, from a response handler that
 * owns a DialogReply holding the Reply.
 */
#include "desktop/shell/bridge.h"

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/commands.h"
#include "desktop/export.h"
#include "desktop/shell/main_thread.h"
#include "desktop/shell/window_app.h"
#include "desktop/updates.h"
#include "platform/browser.h"
#include "platform/paths.h"

namespace varnel::desktop::shell {
namespace {

using nlohmann::json;

// One message's way back to the page; answered once, on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// answer_now frees pending, so nothing may use it afterwards. The reply and context references it
// drops are the ones take_message took.
void answer_now(PendingReply* pending, const CommandResult& result) {
  const json envelope = result ? json{{"ok", *result}} : json{{"error", result.error()}};
  // The output is compact, with non-ASCII left as is. Invalid UTF-8 in a result is replaced by
  // U+FFFD instead of making dump throw.
  const std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// A reply callable once from any thread (an asynchronous command answers from its task).
Reply reply_for(PendingReply* pending) {
  // Only the pointer is captured, and the WebKit work waits for the main thread. That is why a
  // command's task may call this closure from another thread.
  return [pending](CommandResult result) {
    auto answer = std::make_shared<CommandResult>(std::move(result));
    on_main_thread([pending, answer] { answer_now(pending, *answer); });
  };
}

// Yields empty text for a missing or non-string property, so a message such as {cmd: 5} reads as
// the name "".
std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  if (value) g_object_unref(value);
  return text;
}

// The arguments as exact JSON text ("argsJson", which keeps cents beyond 2^53), else the
// "args" object as WebKit serialises it.
std::expected<CommandArgs, std::string> arguments_of(JSCValue* message) {
  // argsJson wins whenever it is a string, even when args is also present. A non-string argsJson
  // falls through to args.
  JSCValue* text = jsc_value_object_get_property(message, "argsJson");
  const bool has_text = text && jsc_value_is_string(text);
  if (text) g_object_unref(text);
  // The value is read again through property_text to get its text; the probe above only checked
  // its type.
  if (has_text) return CommandArgs::parse(property_text(message, "argsJson"));
  JSCValue* args = jsc_value_object_get_property(message, "args");
  // A missing, undefined or null args means no arguments, not an error.
  if (!args || jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
    if (args) g_object_unref(args);
    return CommandArgs();
  }
  gchar* serialised = jsc_value_to_json(args, 0);
  g_object_unref(args);
  // A null serialisation is reported as an error instead of being parsed.
  if (!serialised) return std::unexpected(std::string("the arguments are not JSON"));
  auto parsed = CommandArgs::parse(serialised);
  g_free(serialised);
  return parsed;
}

// "*.[pP][dD][fF]": GTK's patterns are case-sensitive, file names on disk are not consistent.
std::string any_case_pattern(const std::string& extension) {
  // Letters become bracket pairs, and glob characters are bracketed so they match literally. For
  // example, "mp3" gives "*.[mM][pP]3" and "a?" gives "*.[aA][?]".
  std::string pattern = "*.";
  for (const char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Filters as the page gives them: [{name, extensions: [...]}]. Anything malformed is skipped
// (the dialog then offers every file).
void add_filters(GtkFileChooser* chooser, const CommandArgs& args) {
  const json* filters = args.find("filters");
  if (!filters || !filters->is_array()) return;
  for (const json& filter : *filters) {
    if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array())
      continue;
    // Each well-formed entry adds one filter. It gets a name only when that name is a string, and
    // one pattern for each string extension; other entries in the list are passed over.
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    if (filter.contains("name") && filter["name"].is_string())
      gtk_file_filter_set_name(gtk_filter, filter["name"].get<std::string>().c_str());
    for (const json& extension : filter["extensions"])
      if (extension.is_string())
        gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// The response handler owns this. save chooses the answer's shape: a path or null for saving, an
// array of paths for opening.
struct DialogReply {
  Reply reply;
  bool save;
};

void dialog_answered(GtkDialog* dialog, gint response, gpointer data) {
  // Takes back the DialogReply allocated by open_dialog or save_dialog and frees it when the
  // handler returns.
  std::unique_ptr<DialogReply> pending(static_cast<DialogReply*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Cancelling or closing the dialog leaves this default: null for save and [] for open.
  json answer = pending->save ? json(nullptr) : json::array();
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next) {
      const std::string path = static_cast<const char*>(item->data);
      // A save dialog yields one name, so the answer is that path as a string.
      if (pending->save) answer = path;
      else answer.push_back(path);
    }
    g_slist_free_full(files, g_free);
  }
  // The dialog is destroyed before the page hears the answer.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->reply(std::move(answer));
}

// The dialog is modal and attached to the program's window, and Enter accepts.
GtkWidget* file_dialog(WindowApp& app, bool save) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      save ? "Save" : "Open", app.window(),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return dialog;
}

void open_dialog(WindowApp& app, const CommandArgs& args, Reply reply) {
  const json* multiple = args.find("multiple");
  GtkWidget* dialog = file_dialog(app, false);
  // Only a boolean true allows several files; "multiple": "yes" still gives a single-file dialog.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog),
                                       multiple && multiple->is_boolean() && multiple->get<bool>());
  add_filters(GTK_FILE_CHOOSER(dialog), args);
  auto* pending = new DialogReply{std::move(reply), false};
  g_signal_connect(dialog, "response", G_CALLBACK(dialog_answered), pending);
  gtk_widget_show(dialog);
}

void save_dialog(WindowApp& app, const CommandArgs& args, Reply reply) {
  GtkWidget* dialog = file_dialog(app, true);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const json* path = args.find("defaultPath"); path && path->is_string()) {
    // The suggestion goes through save_dialog_path together with the folder-writability check and
    // the documents folder.
    const std::filesystem::path suggested(save_dialog_path(
        path->get<std::string>(), platform::can_write_folder, platform::documents_dir()));
    // A bare name such as "out.csv" sets only the file name and leaves the dialog's folder as it
    // is.
    if (suggested.is_absolute() && suggested.has_parent_path())
      gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
  }
  add_filters(chooser, args);
  auto* pending = new DialogReply{std::move(reply), true};
  g_signal_connect(dialog, "response", G_CALLBACK(dialog_answered), pending);
  gtk_widget_show(dialog);
}

// The window's own services. False for a name it does not know.
bool run_shell_service(WindowApp& app, std::string_view name, const CommandArgs& args,
                       Reply& reply) {
  // reply is taken by reference. A known name either moves it or calls it. An unknown name returns
  // false with reply untouched, so take_message can still answer.
  if (name == "shell:open_dialog") {
    open_dialog(app, args, std::move(reply));
  } else if (name == "shell:save_dialog") {
    save_dialog(app, args, std::move(reply));
  } else if (name == "shell:alert") {
    auto message = string_arg(args, name, "message");
    if (message) show_message_box(app, message->c_str());
    // When string_arg fails, no box is shown and its error becomes the answer.
    reply(message ? CommandResult(nullptr) : std::unexpected(message.error()));
  } else if (name == "shell:clipboard") {
    // The page's own clipboard API wants a fresh user gesture; the toolkit's does not.
    auto text = string_arg(args, name, "text");
    if (text)
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                             static_cast<gint>(text->size()));
    reply(text ? CommandResult(nullptr) : std::unexpected(text.error()));
  } else if (name == "shell:close_window") {
    // Answered first; the window goes once the answer is on its way.
    reply(CommandResult(nullptr));
    // The close runs on a later turn of the main loop, after this handler has returned, so the
    // WindowApp must still be alive then.
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<WindowApp*>(data)->close_window();
          return G_SOURCE_REMOVE;
        },
        &app);
  } else if (name == "shell:open_url") {
    auto url = string_arg(args, name, "url");
    if (!url) {
      reply(std::unexpected(url.error()));
      return true;
    }
    auto opened = open_update_url(*url, platform::open_in_browser);
    // An error from open_update_url becomes the answer, and the page gets null otherwise.
    reply(opened ? CommandResult(nullptr) : std::unexpected(opened.error()));
  } else {
    return false;
  }
  return true;
}

gboolean take_message(WebKitUserContentManager*, JSCValue* message,
                      WebKitScriptMessageReply* script_reply, gpointer data) {
  auto& app = *static_cast<WindowApp*>(data);
  // The reply is built before any check, so each path below, error or not, answers through it and
  // frees the record.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(script_reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  Reply reply = reply_for(pending);
  if (!jsc_value_is_object(message)) {
    // A message that is not an object has no name, so it is answered as an unknown command with an
    // empty name.
    reply(std::unexpected(command_not_found_text("")));
    return TRUE;
  }
  const std::string name = property_text(message, "cmd");
  auto args = arguments_of(message);
  if (name.starts_with("shell:")) {
    // For shell names, bad arguments are reported before the name is looked up. So "shell:nope"
    // with bad arguments gets the argument error, not not-found.
    if (!args) reply(std::unexpected(invalid_args_text("args", name, args.error())));
    else if (!run_shell_service(app, name, *args, reply))
      reply(std::unexpected(command_not_found_text(name)));
    return TRUE;
  }
  if (!args) {
    reply(std::unexpected(invalid_args_text("args", name, args.error())));
    return TRUE;
  }
  // dispatch_command leaves the reply alone for a name it does not know.
  if (!app.state_if_set() || !dispatch_command(app, name, std::move(*args), reply))
    reply(std::unexpected(command_not_found_text(name)));
  // TRUE tells WebKit that the reply is taken care of, possibly later.
  return TRUE;
}

}  // namespace

void connect_bridge(WindowApp& app, WebKitUserContentManager* content) {
  // nullptr registers the handler in the default script world. The signal detail below must match
  // the name "varnel".
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "varnel",
                                                                          nullptr);
  g_signal_connect(content, "script-message-with-reply-received::varnel",
                   G_CALLBACK(take_message), &app);
}

void show_message_box(WindowApp& app, const char* message) {
  GtkWidget* box = gtk_message_dialog_new(app.window(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message);
  // The box carries the program's configured title.
  gtk_window_set_title(GTK_WINDOW(box), app.config().title.c_str());
  // Any response, OK or closing the box, destroys it.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

}  // namespace varnel::desktop::shell
