/*
 * Works out which conversions and actions suit a selection and lays them out as menu nodes.
 * build_menu calls choices, which drops unsupported files, reduces the rest to distinct lower-case
 * extensions and keeps only the formats that all of them can reach. The order given by
 * Choices::submenu then fixes titles, node names and tags together. Case mapping goes through ICU
 * for both extension keys and titles, and the functions share no state beyond their arguments.
 */
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "finder-extension/core/finder_core.h"

namespace mph::finder {

namespace {

// Full case mapping with the root locale, so the result never depends on the process's locale (a Turkish
// locale would otherwise dot the capital I).
std::string map_case(std::string_view text, bool upper) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // With no buffer, this call only measures. ICU reports the needed size together with an overflow
  // error, so that one error is expected; others, such as malformed UTF-8, return the text
  // unchanged.
  u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string source(static_cast<std::size_t>(units), u'\0');
  // ICU functions do nothing when status already holds a failure, so the overflow from measuring
  // must be cleared before the real conversion.
  status = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), units, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);

  // Full case mapping can lengthen text: "ß" becomes "SS", and some single characters become
  // three. Three units for each source unit leaves room for that.
  std::u16string mapped(source.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  auto convert = upper ? u_strToUpper : u_strToLower;
  int32_t length = convert(mapped.data(), static_cast<int32_t>(mapped.size()), source.data(),
                           static_cast<int32_t>(source.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);

  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so this size is enough; the real length is set below.
  std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes, mapped.data(), length, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

// True only if every key is listed: jpg and pdf against a list holding just jpg gives false. An
// empty set would give true, but choices returns before that can happen.
bool all_in(const std::set<std::string>& keys, const std::vector<std::string>& list) {
  return std::all_of(keys.begin(), keys.end(),
                     [&](const std::string& key) { return std::find(list.begin(), list.end(), key) != list.end(); });
}

MenuNode item(std::string name, std::string title, int tag, bool with_icon) {
  MenuNode node;
  node.name = std::move(name);
  node.title = std::move(title);
  node.tag = tag;
  node.with_icon = with_icon;
  return node;
}

}  // namespace

std::string upper_case(std::string_view text) { return map_case(text, true); }

// "Photo.PNG" gives "png", "a.tar.gz" gives "gz", and a name such as ".profile" gives an empty key
// because its leading dot does not start an extension. The manifest's own keys are compared as
// written, so they must be lower case and without a dot.
std::string extension_key(const std::filesystem::path& file) {
  auto extension = file.filename().extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return map_case(extension, false);
}

// Popular offers come first in their own order, then the others in the order of all. With popular
// webp and all avif, jpg, webp, the result is webp, avif, jpg. build_menu relies on the popular
// ones filling the first positions.
std::vector<Offer> Choices::submenu() const {
  std::vector<Offer> list = popular;
  for (const auto& offer : all) {
    bool is_popular =
        std::any_of(popular.begin(), popular.end(), [&](const Offer& p) { return p.format == offer.format; });
    if (!is_popular) list.push_back(offer);
  }
  return list;
}

// A file stays if at least one list knows its extension, so unsupported files in a mixed selection
// do not remove the menu for the rest.
std::vector<std::filesystem::path> usable_files(const std::vector<std::filesystem::path>& selection,
                                                const MenuManifest& manifest) {
  auto listed = [](const std::vector<std::string>& list, const std::string& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
  };
  std::vector<std::filesystem::path> usable;
  for (const auto& file : selection) {
    const auto key = extension_key(file);
    if (manifest.targets.contains(key) || listed(manifest.compress, key) ||
        (manifest.crop && listed(*manifest.crop, key)) || (manifest.trim && listed(*manifest.trim, key))) {
      usable.push_back(file);
    }
  }
  return usable;
}

Choices choices(const std::vector<std::filesystem::path>& selection, const MenuManifest& manifest) {
  Choices result;
  std::set<std::string> keys;
  for (const auto& file : usable_files(selection, manifest)) keys.insert(extension_key(file));
  if (keys.empty()) return result;

  // Being a map, this sorts the formats by name, which becomes the order of result.all.
  std::map<std::string, std::string> common;
  bool first = true;
  for (const auto& key : keys) {
    std::map<std::string, std::string> reach;
    if (auto rows = manifest.targets.find(key); rows != manifest.targets.end()) {
      for (const auto& row : rows->second) {
        if (!row.empty()) reach[row[0]] = row.size() > 1 ? row[1] : std::string();
      }
    }
    // The first key seeds the result. Intersecting with the initially empty map would leave
    // nothing.
    if (first) {
      common = std::move(reach);
      first = false;
      continue;
    }
    for (auto it = common.begin(); it != common.end();) {
      auto other = reach.find(it->first);
      // A format must be reachable from every key. A key without targets has an empty reach and so
      // clears the whole list.
      if (other == reach.end()) {
        it = common.erase(it);
        continue;
      }
      auto& so_far = it->second;
      // Merges what two keys lack for the same format: empty and "x" give "x", "x" and "x" stay
      // "x", and "x" and "y" give "x + y".
      if (so_far.empty()) {
        so_far = other->second;
      } else if (!other->second.empty() && other->second != so_far) {
        so_far += " + " + other->second;
      }
      ++it;
    }
  }

  // The popular list comes from the alphabetically first key, so jpg decides for jpg and png
  // together. Formats the other keys cannot reach are skipped and do not count towards the limit
  // of eight.
  if (auto listed = manifest.popular.find(*keys.begin()); listed != manifest.popular.end()) {
    for (const auto& format : listed->second) {
      if (result.popular.size() == 8) break;
      if (auto found = common.find(format); found != common.end()) result.popular.push_back({format, found->second});
    }
  }
  for (const auto& [format, missing] : common) result.all.push_back({format, missing});

  result.compress = manifest.compress_enabled.value_or(true) && all_in(keys, manifest.compress);
  result.crop = manifest.crop && all_in(keys, *manifest.crop);
  result.trim = manifest.trim && all_in(keys, *manifest.trim);
  return result;
}

std::string format_title(const Offer& offer, const MenuLabels& labels) {
  auto title = upper_case(offer.format);
  if (offer.missing.empty()) return title;
  std::string needs;
  std::string_view label = labels.needs;
  constexpr std::string_view placeholder = "{tool}";
  // Replaces every placeholder. With the label "needs {tool}", format webp and missing "x", the
  // title is "WEBP (needs x)". Inserted text is never searched again, so a placeholder inside it
  // cannot cause an endless loop.
  for (std::size_t at; (at = label.find(placeholder)) != std::string_view::npos;) {
    needs.append(label.substr(0, at)).append(offer.missing);
    label.remove_prefix(at + placeholder.size());
  }
  needs.append(label);
  return title + " (" + needs + ")";
}

int divider_length(const std::vector<std::string>& titles, TextMeasurer& measurer) {
  double widest = titles.empty() ? 100.0 : 0.0;
  for (const auto& title : titles) widest = std::max(widest, measurer.width(title));
  // The lower bound of 1 prevents division by zero. A widest title of 200 and a dash of 12 give
  // 16.67, rounded up to 17 dashes; the result always stays between 8 and 60.
  double dash = std::max(measurer.width("\u2500"), 1.0);
  return static_cast<int>(std::clamp(std::ceil(widest / dash), 8.0, 60.0));
}

std::vector<MenuNode> build_menu(const std::vector<std::filesystem::path>& selection, const MenuManifest& manifest,
                                 TextMeasurer& measurer) {
  std::vector<MenuNode> menu;
  if (!manifest.enabled.value_or(true)) return menu;
  auto offered = choices(selection, manifest);
  if (offered.all.empty() && !offered.compress && !offered.crop && !offered.trim) return menu;
  const auto& labels = manifest.labels;

  if (!offered.all.empty()) {
    auto list = offered.submenu();
    // The open label takes position 0 so that its width counts for the dividers too. Format titles
    // therefore sit one place later, hence titles[i + 1] below.
    std::vector<std::string> titles{labels.open};
    for (const auto& offer : list) titles.push_back(format_title(offer, labels));
    std::string line;
    for (int n = divider_length(titles, measurer); n > 0; --n) line += "\u2500";
    int dividers = 0;
    auto divider = [&] {
      MenuNode node;
      node.kind = MenuNode::Kind::Divider;
      node.name = "Morphelio::divider-" + std::to_string(++dividers);
      node.title = line;
      return node;
    };

    MenuNode convert = item("Morphelio::convert", labels.convert_to, 0, true);
    convert.kind = MenuNode::Kind::Submenu;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Separates popular formats from the rest: with three popular out of five, the divider comes
      // before index 3. Without popular ones the second condition avoids a leading divider, and if
      // all are popular the index is never reached.
      if (i == offered.popular.size() && i != 0) convert.children.push_back(divider());
      // Name and tag both carry the position in submenu(), so changing that order changes which
      // format a tag stands for.
      auto node =
          item("Morphelio::format-" + std::to_string(i), titles[i + 1], kFirstFormatTag + static_cast<int>(i), false);
      node.format = list[i].format;
      convert.children.push_back(std::move(node));
    }
    convert.children.push_back(divider());
    convert.children.push_back(item("Morphelio::open", labels.open, static_cast<int>(Tag::Open), false));
    menu.push_back(std::move(convert));
  }
  // These actions sit beside the conversion submenu and can appear without it, when no common
  // format exists.
  if (offered.compress) {
    menu.push_back(item("Morphelio::compress", labels.compress, static_cast<int>(Tag::Compress), true));
  }
  if (offered.trim) {
    menu.push_back(item("Morphelio::trim", labels.trim.value_or("Trim"), static_cast<int>(Tag::Trim), true));
  }
  if (offered.crop) {
    menu.push_back(item("Morphelio::crop", labels.crop.value_or("Crop"), static_cast<int>(Tag::Crop), true));
  }
  return menu;
}

}  // namespace mph::finder
