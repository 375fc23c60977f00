/* The yardstick for start-up: the least a GTK 3 + WebKitGTK 4.1 program does to show a page.
   One window of the application's size with one web view loading a one-line page; it prints
   "page-loaded" when the view reports the load finished (the same signal the application
   reports under VANTREL_EXIT_AFTER_PAGE_LOAD) and exits.
   Built by bench/startup.sh: cc bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  puts("page-loaded");
  fflush(stdout);
  gtk_main_quit();
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Hello</p>", NULL);
  gtk_main();
  return 0;
}
