/* The yardstick for start-up: the least a GTK 3 + WebKitGTK 4.1 program does to show a page.
   One window of the application's size with one web view loading a one-line page; it prints
   "page-loaded" when the view reports the load finished (the same signal the application
   reports under VANTREL_EXIT_AFTER_PAGE_LOAD) and exits.
   With a folder as its argument it loads that folder's index.html instead, served from memory
   through a custom scheme as the application serves its own page (the React yardstick).
   Built by bench/startup.sh: cc bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *folder;

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  puts("page-loaded");
  fflush(stdout);
  gtk_main_quit();
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  gchar *contents = NULL;
  gsize size = 0;
  if (!path || strstr(path, "..")) path = "/";
  gchar *file = g_build_filename(folder, path, NULL);
  if (!g_file_get_contents(file, &contents, &size, NULL)) {
    GError *err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    g_free(file);
    return;
  }
  const char *type = g_str_has_suffix(file, ".js")    ? "text/javascript"
                     : g_str_has_suffix(file, ".css") ? "text/css"
                                                      : "text/html";
  g_free(file);
  GBytes *bytes = g_bytes_new_take(contents, size);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "floor://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  folder = argc > 1 ? argv[1] : NULL;
  if (folder) {
    WebKitWebContext *web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, "floor", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_widget_show_all(window);
  if (folder)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Hello</p>", NULL);
  gtk_main();
  return 0;
}
