// A native window: the GTK window with its menu bar and web view, and the window-state signals
// that keep the window plugin's record of it current.
#include <string>
#include <vector>

#include "damage_compositing.hpp"
#include "gtk_backend.hpp"
#include "icon.hpp"
#include "page_bridge.hpp"
#include "qep/host/app.hpp"
#include "qep/host/page_message_scripts.hpp"
#include "qep/host/plugins/plugins.hpp"

namespace qep::host::gtk {
namespace {

// The handler is registered under this name, and the signal detail "script-message-received::qep"
// is built from it, so the page's messages reach on_script_message only while both use the same
// string.
constexpr const char* kMessageChannel = "qep";

}  // namespace

// Builds the File, Edit, View and Window menus; every accelerator goes into `accel`, the group
// create_window has already added to the window, so the shortcuts fire from the window while the
// web view holds focus.
GtkWidget* GtkBackend::build_menu(Window& window, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  // Appends a titled item to the bar and returns its empty submenu, which uses the same
  // accelerator group so its items show their shortcuts.
  auto submenu = [&](const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  };
  // A `key` of 0 adds no accelerator, as for Zoom; `data` is handed to `callback` on activation.
  auto add = [&](GtkWidget* menu, const char* title, guint key, GdkModifierType mods,
                 GCallback callback, gpointer data) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    g_signal_connect(item, "activate", callback, data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  };
  GtkWidget* file = submenu("_File");
  // Unary + turns each captureless lambda into a plain function pointer, which G_CALLBACK needs;
  // the GtkWindow comes back through the data pointer.
  add(file, "_Close Window", GDK_KEY_w, GDK_CONTROL_MASK,
      G_CALLBACK(+[](GtkMenuItem*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
      window.window);

  // The editing commands act on the focused text field of the page.
  GtkWidget* edit = submenu("_Edit");
  struct EditItem {
    const char* title;
    const char* command;
    guint key;
    GdkModifierType mods;
  };
  // The command strings are WebKit's constants, which outlive the items, so each item keeps the
  // pointer rather than a copy.
  static const EditItem kEditItems[] = {
      {"_Undo", WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z, GDK_CONTROL_MASK},
      {"_Redo", WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z,
       static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      {"Cu_t", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x, GDK_CONTROL_MASK},
      {"_Copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c, GDK_CONTROL_MASK},
      {"_Paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v, GDK_CONTROL_MASK},
      {"Select _All", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a, GDK_CONTROL_MASK},
  };
  for (const auto& entry : kEditItems) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(entry.title);
    gtk_widget_add_accelerator(item, "activate", accel, entry.key, entry.mods, GTK_ACCEL_VISIBLE);
    // The command rides on the item under "qep-command", so one captureless callback serves all
    // six items; the const_cast is only for g_object_set_data's gpointer, and the string is only
    // read back.
    g_object_set_data(G_OBJECT(item), "qep-command", const_cast<char*>(entry.command));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer view) {
                       auto* command = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(activated), "qep-command"));
                       webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
                     }),
                     window.view);
    gtk_menu_shell_append(GTK_MENU_SHELL(edit), item);
  }

  GtkWidget* view = submenu("_View");
  add(view, "_Full Screen", GDK_KEY_F11, static_cast<GdkModifierType>(0),
      G_CALLBACK(+[](GtkMenuItem*, gpointer w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        // Before the widget is realized there is no GdkWindow; that case counts as not full
        // screen, so the item goes full screen.
        bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) {
          gtk_window_unfullscreen(GTK_WINDOW(w));
        } else {
          gtk_window_fullscreen(GTK_WINDOW(w));
        }
      }),
      window.window);

  GtkWidget* windows = submenu("_Window");
  add(windows, "_Minimize", GDK_KEY_m, GDK_CONTROL_MASK,
      G_CALLBACK(+[](GtkMenuItem*, gpointer w) { gtk_window_iconify(GTK_WINDOW(w)); }),
      window.window);
  // Key 0: Zoom has no shortcut.
  add(windows, "_Zoom", 0, static_cast<GdkModifierType>(0),
      G_CALLBACK(+[](GtkMenuItem*, gpointer w) {
        if (gtk_window_is_maximized(GTK_WINDOW(w))) {
          gtk_window_unmaximize(GTK_WINDOW(w));
        } else {
          gtk_window_maximize(GTK_WINDOW(w));
        }
      }),
      window.window);
  return bar;
}

void GtkBackend::create_window(const WindowConfig& config) {
  // The Window is owned by windows_ before any signal is connected, so find() can resolve the
  // callbacks; the unique_ptr keeps `window` pointing at the same object when the vector grows.
  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.backend = this;
  window.label = config.label;
  windows_.push_back(std::move(owned));

  window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window.window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window.window), config.resizable);
  auto icon_pixels = default_icon_rgba();
  // Alpha TRUE with 8 bits a sample means four bytes a pixel, hence a row stride of kIconSize * 4;
  // no destroy function is given, so the pixbuf does not free the pixels.
  const ObjectRef<GdkPixbuf> icon(gdk_pixbuf_new_from_data(icon_pixels.data(), GDK_COLORSPACE_RGB,
                                                           TRUE, 8, kIconSize, kIconSize,
                                                           kIconSize * 4, nullptr, nullptr));
  gtk_window_set_icon(GTK_WINDOW(window.window), icon.get());

  const ObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The handler name must be registered before the detailed signal can deliver anything.
  webkit_user_content_manager_register_script_message_handler(content.get(), kMessageChannel);
  g_signal_connect(content.get(),
                   (std::string("script-message-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(&GtkBackend::on_script_message), this);
  // The bridge and the plugins' scripts run before the page's own, in our pages only.
  const std::string local_pattern = std::string(kOrigin) + "/*";
  // Scripts are injected only into pages under kOrigin; the allow list ends with nullptr, as
  // WebKit requires.
  const gchar* allow[] = {local_pattern.c_str(), nullptr};
  // The bridge script comes first, then each plugin's, and they are added in that order, so the
  // bridge exists before any plugin script runs at document start.
  std::vector<std::string> scripts{
      bridge_install_script(page_bridge_script(), host_->context().config.read_only_commands)};
  // The range-for keeps the returned list alive for the loop, so its strings can be moved out.
  for (auto& script : host_->page_scripts()) scripts.push_back(std::move(script));
  for (const auto& script : scripts) {
    const UserScriptRef user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
  }

  // The view holds its own reference to the content manager.
  window.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content.get()));
  g_object_set_data(G_OBJECT(window.view), "qep-backend", this);
  // WebKit composites each frame on its GL, here Mesa's software rasteriser: by default the whole
  // window for any change, a spinner's step as much as a page's, at some 40 ms of CPU a frame.
  // With this switch it composites the frame's changed region alone, and a spinner's step costs
  // the window's processes some 10 to 15 ms of CPU in all (scripts/window-bench,
  // window-run-spinner).
  if (software_gl_) composite_damage_only(webkit_web_view_get_settings(window.view));

  // The page may close its own window.
  g_signal_connect(window.view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     // Destroying the toplevel emits "destroy", which on_destroy handles like any
                     // other close.
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }),
                   nullptr);
  // The view's signals carry page events (navigation policy, context menu, loads, a dead web
  // process); the window's carry its state, size and focus.
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
  g_signal_connect(window.view, "context-menu", G_CALLBACK(&GtkBackend::on_context_menu), this);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), this);
  g_signal_connect(window.view, "web-process-terminated",
                   G_CALLBACK(&GtkBackend::on_web_process_terminated), this);
  g_signal_connect(window.window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), this);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state),
                   this);
  g_signal_connect(window.window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), this);
  // Focus in and out share one handler, which tells them apart by event->in.
  g_signal_connect(window.window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus), this);
  g_signal_connect(window.window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus), this);

  // The window takes its own reference when the group is added, so dropping ours at return leaves
  // the group alive.
  const ObjectRef<GtkAccelGroup> accel(gtk_accel_group_new());
  gtk_window_add_accel_group(GTK_WINDOW(window.window), accel.get());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu bar keeps its natural height; the view expands and fills the rest of the box.
  gtk_box_pack_start(GTK_BOX(box), build_menu(window, accel.get()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window.window), box);

  // The record starts from the config; later configure events overwrite the size with device
  // pixels.
  plugins::window_states().update(window.label, [&](plugins::WindowState& state) {
    state.title = config.title;
    state.resizable = config.resizable;
    state.width = config.width;
    state.height = config.height;
  });

  // The start page is always under kOrigin: a config.url of "index.html" loads kOrigin +
  // "/index.html".
  std::string start = std::string(kOrigin) + "/" + config.url;
  webkit_web_view_load_uri(window.view, start.c_str());
  // The load runs asynchronously, so the window is shown while the page is still loading.
  gtk_widget_show_all(window.window);
  // Focus goes to the view so typing reaches the page; the menu shortcuts still work through the
  // accelerator group.
  gtk_widget_grab_focus(GTK_WIDGET(window.view));
}

gboolean GtkBackend::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  Window* window = static_cast<GtkBackend*>(data)->find(widget);
  if (window == nullptr) return FALSE;
  auto state = event->new_window_state;
  // Each flag is read from the new state alone; a window is visible unless it is withdrawn.
  plugins::window_states().update(window->label, [&](plugins::WindowState& s) {
    s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.visible = (state & GDK_WINDOW_STATE_WITHDRAWN) == 0;
  });
  // FALSE lets GTK's default handling and any other handlers still run.
  return FALSE;
}

gboolean GtkBackend::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  Window* window = static_cast<GtkBackend*>(data)->find(widget);
  if (window == nullptr) return FALSE;
  // Configure events give logical pixels; the record keeps device pixels, so 800×600 at scale 2 is
  // stored as 1600×1200.
  int scale = gtk_widget_get_scale_factor(widget);
  plugins::window_states().update(window->label, [&](plugins::WindowState& s) {
    s.x = event->x * scale;
    s.y = event->y * scale;
    s.width = event->width * scale;
    s.height = event->height * scale;
    // The outer size is set equal to the inner one.
    s.outer_width = s.width;
    s.outer_height = s.height;
    s.scale_factor = scale;
    // Any configure event marks the window visible.
    s.visible = true;
  });
  return FALSE;
}

gboolean GtkBackend::on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  Window* window = static_cast<GtkBackend*>(data)->find(widget);
  if (window == nullptr) return FALSE;
  bool focused = event->in != 0;
  plugins::window_states().update(window->label,
                                  [&](plugins::WindowState& s) { s.focused = focused; });
  return FALSE;
}

}  // namespace qep::host::gtk
