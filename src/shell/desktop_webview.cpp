// The window's web view: the "vantrel" scheme serving the compiled-in interface, the command
// bridge, and the rules that keep the page on its own origin.
#include <libsoup/soup.h>

#include <cstdio>
#include <string_view>

#include "common/json_parse.h"
#include "platform/open_url.h"
#include "shell/assets.h"
#include "shell/bridge_script.h"
#include "shell/desktop_app.h"
#include "shell/desktop_drop.h"

namespace shell {
namespace {

constexpr char kScheme[] = "vantrel";
constexpr std::string_view kOrigin = "vantrel://localhost/";
constexpr char kMessageHandler[] = "vantrel";

// substr stops at the end of a shorter string, which then compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool is_own_uri(std::string_view uri) {
  return starts_with(uri, kOrigin) || uri == "vantrel://localhost";
}

// "text/html; charset=utf-8" becomes "text/html"; without a semicolon the whole string is kept.
std::string mime_only(const std::string& content_type) {
  return content_type.substr(0, content_type.find(';'));
}

// The reply to one script message, sent on the main thread whenever the call is answered.
struct PendingScriptReply {
  // Both pointers carry a reference taken in on_script_message and dropped in send_script_reply.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Hands the page a single string for success and failure alike, then releases both references and
// the record itself, so it must run once per message.
void send_script_reply(PendingScriptReply* p, bool ok, const std::string& text,
                       const common::ErrorKind& kind) {
  const std::string body = answer_body(ok, text, kind);
  JSCValue* value = jsc_value_new_string(p->context, body.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

}  // namespace

WebKitWebView* DesktopApp::create_web_view() {
  WebKitWebContext* web = webkit_web_context_get_default();
  // The default web context is shared by the whole process and a scheme can be registered on it
  // only once. The first caller's object therefore stays the handler's data for later views and
  // has to live as long as they load pages.
  static bool scheme_registered = false;
  if (!scheme_registered) {
    scheme_registered = true;
    webkit_web_context_register_uri_scheme(web, kScheme, serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Secure makes the scheme count like https, which media capture requires; local keeps pages of
    // ordinary schemes from linking to it; CORS-enabled lets cross-origin checks apply to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(bridge_script());
  // Injected at document start so the bridge is there before the page's own scripts run, and into
  // the top frame only, so embedded frames do not get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  // The part after "::" must equal kMessageHandler, or messages posted by the page never reach
  // on_script_message.
  g_signal_connect(content, "script-message-with-reply-received::vantrel",
                   G_CALLBACK(on_script_message), this);

  // The content manager can only be given at construction, so the script and the message handler
  // are set up before the view.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);  // the view holds it

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The live companion records the microphone and cuts it into frames with an audio context;
  // capture is granted to the application's own origin only (on_permission).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  connect_file_drop(view, *this);
  return view;
}

// Judges the address the view shows now. Without a view or an address the answer is false, and so
// it is for about:blank, which navigation allows but which gets no capture permission.
bool DesktopApp::page_is_own_origin() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && starts_with(uri, kOrigin);
}

// Each request is finished once, either through fail or with the full response at the end.
void DesktopApp::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [request](const std::string& text) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  };
  // The scheme alone is not enough: an address with another host part is refused before any asset
  // is looked up.
  if (!uri || !is_own_uri(uri)) return fail(std::string("unknown address: ") + (uri ? uri : ""));

  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(AssetTable::embedded(), path ? path : "", app->policy_);
  if (!served) return fail(served.error());

  // WebKit's custom scheme hands the body to the page as it is (no Content-Encoding), so the
  // window takes the bytes before compression, decoded once and kept for the process.
  const gsize size = served->body.size();
  // Nothing is copied, and WebKit may read the stream after this function has returned, so the
  // bytes must outlive `served`.
  GBytes* bytes = g_bytes_new_static(served->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The response takes the bare type here, while the Content-Type header below keeps parameters
  // such as the charset.
  webkit_uri_scheme_response_set_content_type(response, mime_only(served->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
  for (const auto& [k, v] : served->headers)
    soup_message_headers_replace(headers, k.c_str(), v.c_str());
  // WebKit checks the page's crossorigin module script and stylesheet against CORS even on
  // its own custom scheme; admit exactly the application's own origin.
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "vantrel://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean DesktopApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
  // Navigation and new-window decisions both have this type, but a response decision does not, so
  // the return above has to come before the cast.
  auto* nav_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(nav_decision);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";

  // Only navigation inside an existing frame is let through. A new window falls to the ignore
  // below even for the application's own address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_own_uri(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Web links leave for the user's browser, and only when the user asked for them; the window
  // itself never shows another site, a local file or a second window.
  const bool web = starts_with(uri, "http://") || starts_with(uri, "https://");
  const bool by_user =
      webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // An https link the user clicked opens in the browser and the page stays where it is; the same
  // address set by a script without a gesture is just dropped. The result is discarded, since the
  // navigation is ignored either way.
  if (web && by_user) (void)platform::open_url_in_browser(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Denies by default. The own page may use the microphone, but a request for microphone and camera
// together is refused as a whole; it may also list devices. TRUE marks the request as settled
// here.
gboolean DesktopApp::on_permission(WebKitWebView*, WebKitPermissionRequest* request,
                                   gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  bool allow = false;
  if (app->page_is_own_origin()) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      allow = webkit_user_media_permission_is_for_audio_device(media) &&
              !webkit_user_media_permission_is_for_video_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      allow = true;
    }
  }
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean DesktopApp::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  // The answer may come long after this handler returns, so the reply and its context are kept
  // alive with references of their own.
  auto* pending = new PendingScriptReply{webkit_script_message_reply_ref(reply),
                                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Every outcome below goes through this object, early rejections included. Posting to the main
  // thread matters because a command may answer from another one, while the WebKit and JavaScript
  // objects belong to the main thread.
  Reply answer([app, pending](bool ok, std::string text, common::ErrorKind kind) {
    app->post_to_main([pending, ok, text = std::move(text), kind = std::move(kind)] {
      send_script_reply(pending, ok, text, kind);
    });
  });

  if (!jsc_value_is_string(value)) {
    answer.reject("invalid call message");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  const std::string text = raw ? raw : "";
  g_free(raw);
  // Checked on the raw text, before a tree is built from it.
  if (auto fault = common::json_nesting_fault(text)) {
    answer.reject(*fault);
    return TRUE;
  }
  common::Json message = common::try_parse_json(text);
  // find is used only on an object; anything else takes the end iterator and is rejected below.
  auto name = message.is_object() ? message.find("name") : message.end();
  if (message.is_discarded() || !message.is_object() || name == message.end() ||
      !name->is_string()) {
    answer.reject("invalid call message");
    return TRUE;
  }
  const std::string command = name->get<std::string>();
  // A call without "args" is routed with null.
  common::Json args = message.value("args", common::Json());
  // The origin is read at the moment of the call, so a page that has since moved elsewhere is
  // judged by its present address.
  route_call(CallTarget{*app, *app, app->context_, app->builder_.on_command}, command,
             std::move(args), answer, app->page_is_own_origin());
  return TRUE;
}

void DesktopApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (app->exit_after_page_load_) {
    std::fputs("page-loaded\n", stdout);
    // Standard output is buffered when it is a pipe, so a waiting reader would otherwise not see
    // the line yet.
    std::fflush(stdout);
  }
  app->page_loaded();
  if (!app->exit_after_page_load_) return;
  // The status is set before quit, and page_loaded has already run by then.
  app->exit_status_ = 0;
  app->quit();
}

}  // namespace shell
