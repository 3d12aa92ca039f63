#include "core/config/app_config.h"

namespace mph::config {
namespace {

// The public half of the update signing key, as the minisign .pub file's two lines, Base64-encoded.
// The secret half never enters the repository.
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDVFQjJFMTQ1RTY4OEZFNwpSV1RuajJoZUZDN3JCV3NOZXVh"
    "d2p4UllmVkJPWWtBWG4zbEFUSEpndGlTNmx2V0YybjRhMzFnaQo=";

desktop::WindowConfig main_window() {
  desktop::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  // Start-up replaces the size with the remembered preset; this is the first-run size.
  w.width = 860;
  w.height = 340;
  // No smaller than the narrowest and the lowest preset, where the header's controls still fit.
  w.min_width = 360;
  w.min_height = 340;
  w.center = false;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.visible = true;
  w.focus = true;
  w.decorations = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  w.drag_drop_enabled = true;
  // A hidden converter window must keep converting at full speed.
  w.background_throttling_disabled = true;
  return w;
}

constexpr WindowTraits kMainWindowTraits{
    .keep_inside_monitor = false,
    .focusable = true,
    .shadow = true,
    .title_bar_style = TitleBarStyle::Visible,
    .title_hidden = false,
    .transparent = false,
    .fullscreen = false,
    .maximized = false,
    .always_on_bottom = false,
    .on_all_workspaces = false,
    .hidden_from_capture = false,
    .accepts_first_mouse = false,
    .theme = std::nullopt,
    .link_previews = true,
    .zoom_hotkeys = false,
    .browser_extensions = false,
    .incognito = false,
    .secure_scheme = false,
    .devtools = std::nullopt,
    .scripts_enabled = true,
    .scroll_bar_style = ScrollBarStyle::PlatformDefault,
};

AppConfig build() {
  return AppConfig{
      .product_name = kProductName,
      .version = kVersion,
      .identifier = kIdentifier,
      .description = kDescription,
      .package_name = kPackageName,
      .authors = "Lena Hartmann",
      .main_window = main_window(),
      .main_window_traits = kMainWindowTraits,
      // The converter window is built by the launch handling, never by the framework at start-up: a
      // background right-click launch must show no window at all.
      .main_window_created_at_start = false,
      .updater =
          UpdaterConfig{
              .endpoints = {"https://updates.morphelio.io/api/desktop/update"
                            "?target={{target}}&arch={{arch}}&current={{current_version}}"},
              .pubkey = kUpdatePubkey,
              .require_signed_version = true,
              .windows_install_mode = "passive",
          },
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
      // The asset scheme sends its own policy header, built from the embedded scripts' hashes.
      .content_security_policy = std::nullopt,
      .dev_url = "http://localhost:5173",
      .frontend_dist = "../web/dist",
  };
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

const desktop::WindowConfig* AppConfig::window(std::string_view label) const {
  return label == main_window.label ? &main_window : nullptr;
}

const AppConfig& app_config() {
  static const AppConfig config = build();
  return config;
}

std::string update_endpoint(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                            std::string_view current_version) {
  std::string url(endpoint_template);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

}  // namespace mph::config
