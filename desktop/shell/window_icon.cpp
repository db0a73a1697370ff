#include "desktop/shell/window_icon.h"

#include <gtk/gtk.h>

namespace varnel::desktop::shell {

void set_default_window_icon() {
  GList* icons = nullptr;
  for (const auto png : window_icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) break;  // no PNG loader: nothing will decode
    // A write that fails closes the loader itself.
    const bool decoded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                         gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* image = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      icons = g_list_append(icons, g_object_ref(image));
    g_object_unref(loader);
  }
  if (!icons) return;
  gtk_window_set_default_icon_list(icons);  // keeps its own references
  g_list_free_full(icons, g_object_unref);
}

}  // namespace varnel::desktop::shell
