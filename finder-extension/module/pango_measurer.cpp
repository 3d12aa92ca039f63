/*
 * Measures menu titles with Pango, so that the core can lay out its menu by real text widths. The
 * constructor picks the font and sets it on one Pango context, which each measurement then uses.
 * The font is read once per object, so widths already kept always match it, but a later change of
 * the setting isn't noticed.
 */
#include "finder-extension/module/pango_measurer.h"

#include <gio/gio.h>
#include <pango/pangocairo.h>

#include <map>
#include <string>

namespace mph::finder {

namespace {

// Widths are kept per title, because the same few titles come back on every right click.
class PangoMeasurer final : public TextMeasurer {
 public:
  PangoMeasurer() {
    std::string font = "Sans 11";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source != nullptr) {
      // g_settings_new ends the whole process when a schema isn't installed, and so does reading a
      // missing key; both are checked first because that process is Files.
      if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
        if (g_settings_schema_has_key(schema, "font-name")) {
          GSettings* settings = g_settings_new("org.gnome.desktop.interface");
          gchar* name = g_settings_get_string(settings, "font-name");
          if (name != nullptr && *name != '\0') font = name;
          g_free(name);
          g_object_unref(settings);
        }
        g_settings_schema_unref(schema);
      }
    }
    PangoFontMap* map = pango_cairo_font_map_get_default();
    context_ = pango_font_map_create_context(map);
    PangoFontDescription* description = pango_font_description_from_string(font.c_str());
    pango_context_set_font_description(context_, description);
    pango_font_description_free(description);
  }
  ~PangoMeasurer() override { g_object_unref(context_); }

  double width(std::string_view text) override {
    std::string key(text);
    if (auto found = widths_.find(key); found != widths_.end()) return found->second;
    PangoLayout* layout = pango_layout_new(context_);
    // Pango expects the length in bytes, not in characters, which is what size() gives for UTF-8.
    pango_layout_set_text(layout, key.c_str(), static_cast<int>(key.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return widths_[key] = w;
  }

 private:
  // Owned, and released in the destructor.
  PangoContext* context_;
  std::map<std::string, double> widths_;
};

}  // namespace

std::unique_ptr<TextMeasurer> interface_font_measurer() { return std::make_unique<PangoMeasurer>(); }

}  // namespace mph::finder
