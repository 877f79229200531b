#include "native/page_style.hpp"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "core/util.hpp"
#include "gui/embedded.hpp"
#include "gui/gobject_ptr.hpp"

// The window's style sheet, linked in from native.css at build time, and the
// page's faces.
namespace valdrenhof::embedded {
Bytes native_css();
Bytes comfortaa_400();
Bytes comfortaa_500();
Bytes comfortaa_600();
Bytes comfortaa_700();
}

namespace valdrenhof::native {
namespace {

// The page's faces, for this process only. Fontconfig adds fonts from files,
// so each goes into a memory file, named by its descriptor, which stays open
// as long as the program runs: the faces are read from it whenever text is
// drawn. Without them the text falls back to the desktop's face.
void add_page_fonts() {
  static auto* files = new std::vector<UniqueFd>();  // never closed
  FcConfig* config = FcConfigGetCurrent();
  for (embedded::Bytes face : {embedded::comfortaa_400(), embedded::comfortaa_500(),
                               embedded::comfortaa_600(), embedded::comfortaa_700()}) {
    UniqueFd fd(::memfd_create("comfortaa", MFD_CLOEXEC));
    if (!fd || !write_all(fd.get(), face.data(), face.size())) continue;
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) != FcFalse) {
      files->push_back(std::move(fd));
    }
  }
  // Pango may already have listed the fonts it knows.
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(fonts)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fonts));
}

}  // namespace

void install_page_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  add_page_fonts();
  auto provider = gui::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  const std::string_view css = embedded::text(embedded::native_css());
  gtk_css_provider_load_from_data(provider.get(), css.data(), static_cast<gssize>(css.size()),
                                  nullptr);
  // Above the theme, so the page's colours win over the desktop's.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace valdrenhof::native
