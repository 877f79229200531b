#include "gui/window.hpp"

namespace valdrenhof::gui {

double page_zoom() {
  GdkDisplay* display = gdk_display_get_default();
  GdkScreen* screen = display != nullptr ? gdk_display_get_default_screen(display) : nullptr;
  return page_zoom_for_resolution(screen != nullptr ? gdk_screen_get_resolution(screen) : -1.0);
}

Size size_on_screen(const WindowLook& look) { return window_size(look.size, page_zoom()); }

GObjectPtr<GdkPixbuf> load_icon(std::span<const unsigned char> png) {
  if (png.empty()) return {};
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closed whatever the write did: a loader freed unclosed complains.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return {};
  return GObjectPtr<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

GtkWindow* new_window(const WindowLook& look, Size size) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, look.title.c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_default_size(window, size.width, size.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Without an alpha visual the clear pixels would show as black; where the
  // screen offers none we keep the default and the corners stay dark.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
  }
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  if (auto icon = load_icon(look.icon_png)) gtk_window_set_icon(window, icon.get());
  return window;
}

}  // namespace valdrenhof::gui
