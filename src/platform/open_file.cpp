#include "platform/open_file.h"

#include <gio/gio.h>

#include <exception>
#include <string>
#include <thread>

#include "proc_util/process.h"

namespace platform {
namespace {

// The file manager gets this long to answer before its folder is opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

common::Status start_xdg_open(const std::filesystem::path& target) {
  proc_util::Command cmd;
  cmd.program = "xdg-open";
  // Absolute, so that it starts with "/" and can never be read as one of xdg-open's options.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(target, ec);
  if (ec || absolute.empty()) return common::Error{"无法确定路径: " + target.string()};
  cmd.args = {absolute.string()};
  // The viewer it starts belongs to the user, not to this process.
  auto child = proc_util::spawn_detached(cmd);
  if (!child) return child.failure();
  return common::ok_status();  // dropping the handle reaps it in the background
}

bool show_items_over_dbus(const std::filesystem::path& path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    g_clear_error(&err);
    return false;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    g_free(uri);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &err);
  bool ok = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_clear_error(&err);
  g_object_unref(bus);
  g_free(uri);
  return ok;
}

}  // namespace

common::Status open_in_default_app(const std::filesystem::path& path) {
  return start_xdg_open(path);
}

common::Status reveal_in_file_manager(const std::filesystem::path& path) {
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
  try {
    // The bus call may wait on a file manager that is starting; the caller does not.
    std::thread([path, folder] {
      try {
        if (!show_items_over_dbus(path)) (void)start_xdg_open(folder);
      } catch (...) {
        // Nothing escapes the thread; the user simply sees no window.
      }
    }).detach();
  } catch (const std::exception& e) {
    return common::Error{e.what()};
  }
  return common::ok_status();
}

}  // namespace platform
