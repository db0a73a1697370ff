#include "desktop/shell/window_app.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/setup.h"
#include "desktop/shell/app_scheme.h"
#include "desktop/shell/bridge.h"
#include "desktop/shell/documents.h"
#include "desktop/shell/exit_handler.h"
#include "desktop/shell/main_thread.h"
#include "desktop/shell/window_icon.h"
#include "desktop/worker.h"
#include "extract/development_tree.h"
#include "extract/http_client.h"
#include "platform/browser.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "varnel-core/text.h"

namespace varnel::desktop::shell {
namespace {

// Whether a script that webkit_web_view_evaluate_javascript ran answered true; an error or any
// other answer is false.
bool evaluated_to_true(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool answer = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  return answer;
}

namespace fs = std::filesystem;

// A page that never listens must not make the queue grow without end.
constexpr std::size_t kMaxPendingEvents = 10000;
constexpr guint kEventRetryMs = 100;
constexpr const char* kDropUris = "varnel-drop-uris";

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<WindowApp*>(data);
  SchemeAnswer answer = answer_app_request(webkit_uri_scheme_request_get_uri(request),
                                           app->config().pages_root);
  if (answer.status != 200) g_debug("app: refused %s: %s", webkit_uri_scheme_request_get_uri(request),
                                     answer.refusal.c_str());
  auto* body = new std::string(std::move(answer.bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  if (!answer.mime_type.empty())
    webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              answer.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool opens_outside(const char* uri) {
  for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
    if (g_ascii_strncasecmp(uri, scheme, std::strlen(scheme)) == 0) return true;
  return false;
}

// The view shows the program's own pages only. A dropped file would otherwise be opened in the
// view, replacing the UI; links meant for a new window or clicked with Ctrl or Shift go to the
// user's own programs.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && g_str_has_prefix(uri, "app:")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 ||
                          webkit_navigation_action_get_navigation_type(action) ==
                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (new_window && opens_outside(uri)) {
    if (auto opened = platform::open_in_browser(uri); !opened)
      std::fprintf(stderr, "varnel-desktop-app: could not open %s: %s\n", uri, opened.error().c_str());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page's own alert(): a native message box; alert() returns at once.
gboolean show_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  show_message_box(*static_cast<WindowApp*>(data), webkit_script_dialog_get_message(dialog));
  return TRUE;
}

// A drop on a web page carries no paths, so the window takes them at the GTK level: the web
// view asks for the URI list while the pointer moves, we keep it on the drag, and on the drop we
// hand the paths to the page as "shell:drop". Neither handler claims the signal, so the page
// still sees its own drag events.
void keep_drop_uris(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                    guint, guint, gpointer) {
  if (!data || gtk_selection_data_get_length(data) <= 0) return;
  const auto* bytes = gtk_selection_data_get_data(data);
  const auto length = static_cast<std::size_t>(gtk_selection_data_get_length(data));
  g_object_set_data_full(G_OBJECT(context), kDropUris,
                         g_strndup(reinterpret_cast<const char*>(bytes), length), g_free);
}

gboolean emit_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  const auto* uris = static_cast<const char*>(g_object_get_data(G_OBJECT(context), kDropUris));
  if (!uris) return FALSE;
  const std::vector<std::string> paths = paths_from_uri_list(uris);
  g_object_set_data(G_OBJECT(context), kDropUris, nullptr);  // one drop, one event
  if (!paths.empty()) static_cast<WindowApp*>(data)->emit("shell:drop", {{"paths", paths}});
  return FALSE;
}

gboolean ask_before_closing(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<WindowApp*>(data)->close_requested() ? TRUE : FALSE;
}

// A WebDriver session drives the one window's view.
void start_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "varnel-desktop-app");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                     return static_cast<WindowApp*>(app)->web_view();
                   }),
                   data);
}

}  // namespace

WindowConfig built_in_window_config() {
  WindowConfig config;
  return config;
}

WindowApp::WindowApp(WindowConfig config, std::vector<std::string> restart_arguments,
                     platform::InstanceGuard guard)
    : config_(std::move(config)),
      restart_arguments_(std::move(restart_arguments)),
      guard_(std::move(guard)) {
  // The page keeps nothing of its own on disk (no caches of previews, no storage): everything
  // it shows comes from the program.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "app", serve_app_request, this, nullptr);
  // A secure origin, so the page gets the APIs of one (the clipboard, crypto).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(start_automation), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  connect_bridge(*this, content);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "is-controlled-by-automation",
                                       static_cast<gboolean>(config_.automation), nullptr));
  g_object_unref(content);
  g_object_unref(context);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(show_script_dialog), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(keep_drop_uris), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(emit_drop), this);

  set_default_window_icon();
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), config_.label.c_str());
  gtk_window_set_role(window_, config_.label.c_str());
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  GdkGeometry geometry{};
  geometry.min_width = config_.min_width;
  geometry.min_height = config_.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(ask_before_closing), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
}

bool WindowApp::close_requested() {
  if (closing_ || !view_) return false;
  if (asking_page_) {  // a page that does not answer cannot keep the window open
    closing_ = true;
    asking_page_ = false;
    return false;
  }
  asking_page_ = true;
  static constexpr char kAsk[] =
      "typeof window.__varnelCloseRequest === 'function' && window.__varnelCloseRequest() === true";
  webkit_web_view_evaluate_javascript(
      view_, kAsk, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* app = static_cast<WindowApp*>(data);
        const bool page_asks = evaluated_to_true(view, result);
        if (!app->asking_page_) return;  // closed meanwhile
        app->asking_page_ = false;
        if (!page_asks) app->close_window();
      },
      this);
  return true;
}

void WindowApp::close_window() {
  if (closing_ || !window_) return;
  closing_ = true;
  asking_page_ = false;
  gtk_window_close(window_);  // asks again, and close_requested lets it go
}

std::optional<fs::path> WindowApp::resource_dir() const {
  std::error_code error;
  const auto exe = exe_dir();
  if (exe && fs::is_directory(*exe / "resources", error)) return exe;
  // A build that was not installed runs from its source checkout's resources.
  if (const fs::path source = extract::development_tree().source_dir;
      !source.empty() && fs::is_directory(source / "resources", error))
    return source;
  return exe;
}

void WindowApp::restart() {
  const auto executable = platform::executable_path();
  if (!executable) {
    run_exit_handler(state_.get());
    std::fprintf(stderr, "varnel-desktop-app: cannot restart: the program's path is unknown\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  restart_program(state_.get(), guard_, *executable, restart_arguments_);
}

void WindowApp::adopt(std::unique_ptr<AppState> state, platform::Thread worker) {
  state_ = std::move(state);
  // Previews are served from this run's folder alone, never from another copy's beside it.
  config_.pages_root = state_->previews ? std::optional(state_->previews->path()) : std::nullopt;
  worker_ = std::move(worker);
  worker_.detach();  // nothing waits for the worker at exit
}

void WindowApp::queue_documents(const std::vector<std::string>& paths) {
  if (!state_ || paths.empty()) return;
  if (auto queued = extract_files(*this, paths, {}); !queued)
    std::fprintf(stderr, "varnel-desktop-app: %s\n", queued.error().c_str());
}

void WindowApp::start() {
  hand_overs_ = std::make_unique<HandOverWatch>(guard_, [this](const platform::HandOver& given) {
    focus_main_window();
    queue_documents(documents_of_launch(given.arguments, given.working_dir));
  });
  gtk_widget_show_all(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, config_.entry_uri.c_str());
}

void WindowApp::focus_main_window() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void WindowApp::emit(std::string_view event, const nlohmann::json& payload) {
  // One line per finished job, so whoever started the program can follow its work.
  if ((event == "job:result" || event == "job:error") && payload.contains("id"))
    {
    const std::string id = payload["id"].dump();
    if (event == "job:result")
      std::fprintf(stderr, "varnel-desktop-app: job %s finished\n", id.c_str());
    else  // as shown: no address's secrets, no control character for the terminal
      std::fprintf(stderr, "varnel-desktop-app: job %s failed: %s\n", id.c_str(),
                   payload.contains("message") && payload["message"].is_string()
                       ? shown_text(extract::text_without_url_secrets(
                                        payload["message"].get<std::string>()))
                             .c_str()
                       : "");
  }
  auto pending = std::make_shared<PendingEvent>(PendingEvent{
      std::string(event), payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)});
  on_main_thread([this, pending] { deliver(std::move(*pending)); });
}

void WindowApp::deliver(PendingEvent event) {
  events_.push_back(std::move(event));
  while (events_.size() > kMaxPendingEvents && events_.size() > events_in_flight_)
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(events_in_flight_));
  flush_events();
}

void WindowApp::flush_events() {
  if (events_in_flight_ > 0 || events_.empty() || !view_) return;
  // One script for everything queued: it delivers nothing until the page has its receiver, so
  // events of a job queued at start-up wait for the UI instead of getting lost.
  std::string script =
      "(() => { const deliver = window.__varnelEvent;"
      " if (typeof deliver !== 'function') return false;";
  for (const auto& event : events_) {
    script += " try { deliver(" + nlohmann::json(event.name).dump() + ", " +
              nlohmann::json(event.payload_json).dump() + "); } catch (e) { console.error(e); }";
  }
  script += " return true; })()";
  events_in_flight_ = events_.size();
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* app = static_cast<WindowApp*>(data);
        const bool delivered = evaluated_to_true(view, result);
        if (delivered) {
          app->events_.erase(app->events_.begin(),
                             app->events_.begin() + static_cast<std::ptrdiff_t>(app->events_in_flight_));
          app->events_in_flight_ = 0;
          app->flush_events();
          return;
        }
        g_timeout_add(kEventRetryMs,
                      [](gpointer data) -> gboolean {
                        auto* app = static_cast<WindowApp*>(data);
                        app->events_in_flight_ = 0;
                        app->flush_events();
                        return G_SOURCE_REMOVE;
                      },
                      app);
      },
      this);
}

}  // namespace varnel::desktop::shell
