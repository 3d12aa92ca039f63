// The application's compiled-in configuration: identity, the one declared window, the updater section
// and the packaging icons. Immutable for the life of the process.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/app_identity.h"
#include "platform/desktop/desktop.h"

namespace mph::config {

inline constexpr std::string_view kProductName = identity::kProductName;
inline constexpr std::string_view kVersion = identity::kVersion;
inline constexpr std::string_view kIdentifier = identity::kIdentifier;
inline constexpr std::string_view kDescription = "Morphelio - the all in one, securely local file converter";
inline constexpr std::string_view kPackageName = "app";

struct SemVer {
  int major, minor, patch;
};
inline constexpr SemVer kSemVer{identity::kVersionMajor, identity::kVersionMinor, identity::kVersionPatch};

struct UpdaterConfig {
  std::array<std::string_view, 1> endpoints;
  std::string_view pubkey;  // Base64 of the minisign public key's two-line text form
  bool require_signed_version;
  std::string_view windows_install_mode;
};

enum class TitleBarStyle { Visible = 1 };
enum class ScrollBarStyle { PlatformDefault = 1 };

// The rest of the window declaration: choices the GTK host has no switch for today, kept so that the
// declaration stays whole and a later host reads them from here. Fields it leaves empty (user agent,
// window class, tabbing identifier, browser arguments, parent, proxy, background colour, effects,
// traffic-light position, data folder, data store) have no member: absent means the host's default.
struct WindowTraits {
  bool keep_inside_monitor;
  bool focusable;
  bool shadow;
  TitleBarStyle title_bar_style;
  bool title_hidden;
  bool transparent;
  bool fullscreen;
  bool maximized;
  bool always_on_bottom;
  bool on_all_workspaces;
  bool hidden_from_capture;
  bool accepts_first_mouse;
  std::optional<std::string_view> theme;  // none: follows the system appearance
  bool link_previews;
  bool zoom_hotkeys;
  bool browser_extensions;
  bool incognito;
  bool secure_scheme;
  std::optional<bool> devtools;  // none: the build's default
  bool scripts_enabled;
  ScrollBarStyle scroll_bar_style;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view package_name;
  std::string_view authors;
  // The only declared window; it is never created automatically.
  desktop::WindowConfig main_window;
  WindowTraits main_window_traits;
  bool main_window_created_at_start;
  UpdaterConfig updater;
  std::array<std::string_view, 5> icons;
  std::optional<std::string_view> content_security_policy;  // none configured
  std::string_view dev_url;
  std::string_view frontend_dist;

  // The window declaration with this label, if any.
  const desktop::WindowConfig* window(std::string_view label) const;
};

const AppConfig& app_config();

// The update query after substitution of {{target}}, {{arch}} and {{current_version}}.
std::string update_endpoint(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                            std::string_view current_version);

}  // namespace mph::config
