/*
 * Builds addresses of the application's own origin and classifies given ones by plain string
 * comparison, without parsing or decoding them. The functions keep no state and share only the
 * header's constants.
 */
#include "platform/desktop/origin.h"

namespace mph::desktop {

std::string page_url(std::string_view url) {
  // "about:" and "data:" addresses carry no "://", so they need tests of their own to pass as
  // absolute.
  if (url.find("://") != std::string_view::npos || url.starts_with("about:") || url.starts_with("data:")) {
    return std::string(url);
  }
  return std::string(kOrigin) + (url.starts_with('/') ? "" : "/") + std::string(url);
}

bool is_app_url(std::string_view argument) {
  // The size test comes first so that the index of the colon lies inside the view: a bare
  // "morphelio" has 9 characters, 9 <= 9, and is refused.
  if (argument.size() <= kAppUrlScheme.size() || argument[kAppUrlScheme.size()] != ':') return false;
  for (std::size_t i = 0; i < kAppUrlScheme.size(); ++i) {
    const char c = argument[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kAppUrlScheme[i]) return false;
  }
  return true;
}

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string_view address(uri);
  // The origin must end right there: "quorvex://localhost.example/" is someone else.
  return address.starts_with(kOrigin) && (address.size() == kOrigin.size() || address[kOrigin.size()] == '/' ||
                                          address[kOrigin.size()] == '?' || address[kOrigin.size()] == '#');
}

}  // namespace mph::desktop
