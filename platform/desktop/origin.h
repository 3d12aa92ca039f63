// Where our own pages live. Only pages of this origin get the bridge, may invoke commands and hear events.
#pragma once

#include <string>
#include <string_view>

namespace mph::desktop {

inline constexpr const char* kScheme = "quorvex";
inline constexpr std::string_view kOrigin = "quorvex://localhost";

// The address of a page of the bundle ("index.html" → "quorvex://localhost/index.html"); absolute
// addresses pass unchanged.
std::string page_url(std::string_view url);

// The application's own URL scheme: such an argument is an address to open, never a launch argument.
inline constexpr std::string_view kAppUrlScheme = "morphelio";
bool is_app_url(std::string_view argument);

// Whether the address belongs to our own origin.
bool is_own_page(const char* uri);

}  // namespace mph::desktop
