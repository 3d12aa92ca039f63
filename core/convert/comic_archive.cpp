/*
 * Repacks a RAR comic in two passes over the input. The first reads headers only, refuses what is
 * not supported or too large, and collects the pages, which are then sorted into reading order and
 * given numbered names. The second walks the archive again in its own order, checks each entry
 * against the listing, and extracts pages one at a time into the writer. The output is created
 * only after the first pass has succeeded, so a refusal there leaves no file behind.
 */
#include "core/convert/comic_archive.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/convert/comic_writers.h"
#include "core/convert/rar_reader.h"

namespace mph::convert::comic_archive {
namespace {

constexpr std::string_view kChanged = "The comic changed during conversion; please retry";
constexpr std::string_view kSizeMismatch = "Comic page size did not match its header";
constexpr std::array<std::string_view, 9> kPageExtensions{"jpg",  "jpeg", "png",  "gif", "bmp",
                                                          "webp", "tif",  "tiff", "avif"};
// Unix file-type bits of a directory, a link, a device or a pipe; a regular file has none of them.
constexpr std::uint32_t kNotRegularFile = 0x7000;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The code points of the text in full Unicode lower case.
std::u32string lowered(std::string_view utf8) {
  std::u32string out;
  // ASCII needs no ICU: each byte is one code point with one lower-case form.
  if (is_ascii(utf8)) {
    out.reserve(utf8.size());
    for (const char c : utf8) out.push_back(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_size = 0;
  const auto size = static_cast<int32_t>(utf8.size());
  // A first call without a buffer asks for the length. It reports the lack of room as an error
  // status, hence the reset before the real call. Malformed bytes become U+FFFD instead of
  // failing.
  u_strFromUTF8WithSub(nullptr, 0, &wide_size, utf8.data(), size, 0xFFFD, nullptr, &status);
  std::u16string wide(static_cast<std::size_t>(wide_size), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), wide_size, &wide_size, utf8.data(), size, 0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;
  const int32_t lower_size = u_strToLower(nullptr, 0, wide.data(), wide_size, "", &status);
  std::u16string lower(static_cast<std::size_t>(lower_size), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_size, wide.data(), wide_size, "", &status);
  if (U_FAILURE(status)) lower = wide;
  const auto lower_length = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < lower_length;) {
    UChar32 c = 0;
    // Joins surrogate pairs, so names are ordered by code point and not by UTF-16 unit.
    U16_NEXT(lower.data(), i, lower_length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Both arguments must already be lower-cased. Names that differ in bytes can still be equal here,
// such as "p01.jpg" and "p1.jpg".
std::strong_ordering compare_lowered(const std::u32string& a, const std::u32string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t end_a = i, end_b = j;
      while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
      while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
      while (i < end_a && a[i] == U'0') ++i;
      while (j < end_b && b[j] == U'0') ++j;
      // With leading zeros gone, the longer run is the larger number: "2" against "10" is one
      // digit against two, so less. Nothing is converted to an integer, so runs of any length
      // work.
      if (const auto by_length = (end_a - i) <=> (end_b - j); std::is_neq(by_length)) return by_length;
      for (; i < end_a; ++i, ++j) {
        if (a[i] != b[j]) return a[i] <=> b[j];
      }
      j = end_b;
      continue;
    }
    if (a[i] != b[j]) return a[i] <=> b[j];
    ++i;
    ++j;
  }
  // The side with text left is the greater one: "a" sorts before "ab", and "00" after an empty
  // name.
  return (i < a.size()) <=> (j < b.size());
}

// Four digits is a minimum width: 7 gives "0007" and 12345 stays "12345".
std::string page_name(std::size_t number, const std::string& extension) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%04zu", number);
  return std::string(digits) + "." + extension;
}

std::string entry_name(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// What the second pass expects at the same position of the archive.
struct Listed {
  std::string name;
  std::uint64_t size = 0;
};

// index is the position among all entries, not just pages. The lowered key is kept so that sorting
// need not build it for each comparison.
struct Page {
  std::size_t index = 0;
  std::u32string key;
  std::string extension;
};

}  // namespace

std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
  return compare_lowered(lowered(a), lowered(b));
}

Result<std::uint64_t> repack(const std::string& input, const std::string& output, const std::string& format) {
  return repack(input, output, format, RepackOptions{});
}

Result<std::uint64_t> repack(const std::string& input, const std::string& output, const std::string& format,
                             const RepackOptions& options) {
  if (format != "cbz" && format != "cbt") return fail(FailureKind::InvalidArgument, "Unsupported native comic output");
  const Limits& limits = options.limits;

  std::vector<Listed> listing;
  std::vector<Page> pages;
  {
    // This block closes the archive before the hook runs and the input is opened again.
    auto opened = rar::Archive::open(input, rar::Mode::List);
    if (!opened) return fail("Could not open CBR: " + opened.error());
    std::uint64_t total = 0;
    for (std::size_t index = 0;; ++index) {
      auto header = opened->read_header();
      // The end is tested before the limit, so an archive with exactly the allowed number of
      // entries passes.
      if (header && !header->has_value()) break;
      if (index >= limits.entries) return fail("The comic contains too many entries");
      if (!header) return fail("Could not inspect CBR: " + header.error());
      const rar::FileHeader& entry = **header;
      // Applies to any entry: an encrypted text file is enough to refuse the comic.
      if ((entry.flags & rar::kEncrypted) != 0) return fail("Password-protected comics are not supported");
      if ((entry.flags & (rar::kSplitBefore | rar::kSplitAfter)) != 0) {
        return fail("Multi-volume comics are not supported; combine the volumes first");
      }
      std::string name = entry_name(entry.name);
      const auto dot = name.rfind('.');
      // A name without a dot counts as its own extension, so an entry called "png" is a page.
      std::string extension = text::lower(dot == std::string::npos ? name : name.substr(dot + 1));
      // Attributes of archives made on Windows mean other things in those bits (offline, not indexed).
      const bool special_file = entry.host_os == rar::HostOs::Unix && (entry.attributes & kNotRegularFile) != 0;
      const bool page = std::find(kPageExtensions.begin(), kPageExtensions.end(), extension) != kPageExtensions.end() &&
                        (entry.flags & rar::kDirectory) == 0 && !special_file;
      if (page) {
        if (entry.unpacked_size > limits.page_bytes) return fail("A comic page exceeds the 128 MiB per-page limit");
        // Compares with the room left, so a huge declared size cannot overflow a sum. At a total
        // of 20 with a limit of 20, a page of 0 bytes passes and one of 1 byte is refused.
        if (entry.unpacked_size > limits.total_page_bytes - std::min(total, limits.total_page_bytes)) {
          return fail("The comic exceeds the 16 GiB expanded-size limit");
        }
        total += entry.unpacked_size;
        pages.push_back({index, lowered(name), std::move(extension)});
      }
      // Other entries are listed too, because the second pass compares position by position.
      listing.push_back({std::move(name), entry.unpacked_size});
    }
  }
  if (pages.empty()) return fail("No images found in comic archive");

  // Stable, so pages with equal keys keep their archive order and get the same numbers on each
  // run.
  std::stable_sort(pages.begin(), pages.end(),
                   [](const Page& a, const Page& b) { return std::is_lt(compare_lowered(a.key, b.key)); });
  std::vector<std::string> output_names(listing.size());
  // Entries that are not pages keep an empty name, which the second pass takes as the sign to skip
  // them.
  for (std::size_t k = 0; k < pages.size(); ++k) output_names[pages[k].index] = page_name(k + 1, pages[k].extension);

  if (options.between_passes) options.between_passes();

  auto writer = PageWriter::create(output, format == "cbz" ? Container::Zip : Container::Tar);
  if (!writer) return writer.failure();
  auto reopened = rar::Archive::open(input, rar::Mode::Extract);
  if (!reopened) return fail(reopened.error());
  std::vector<unsigned char> data;
  std::size_t index = 0;
  for (;; ++index) {
    auto header = reopened->read_header();
    if (!header) return fail("Could not read CBR: " + header.error());
    if (!header->has_value()) break;
    const rar::FileHeader& entry = **header;
    // The bound comes first: an added entry must not index past the listing.
    if (index >= listing.size() || listing[index].name != entry_name(entry.name) ||
        listing[index].size != entry.unpacked_size) {
      return fail(std::string(kChanged));
    }
    if (output_names[index].empty()) {
      if (auto skipped = reopened->skip(); !skipped) return fail(skipped.error());
      continue;
    }
    // The listing bounded this size by the per-page limit.
    data.clear();
    data.reserve(entry.unpacked_size);
    const std::uint64_t expected = entry.unpacked_size;
    auto extracted = reopened->extract(
        [&](const void* block, std::size_t size) {
          // data never grows past expected, so the subtraction cannot wrap. Refusing a block here
          // keeps an entry from filling more memory than its header declared.
          if (size > expected - data.size()) return false;
          const auto* bytes = static_cast<const unsigned char*>(block);
          data.insert(data.end(), bytes, bytes + size);
          return true;
        },
        std::string(kSizeMismatch));
    if (!extracted) {
      if (extracted.error() == kSizeMismatch) return extracted.failure();
      return fail("Could not read comic page: " + extracted.error());
    }
    // The callback catches too much data; this catches too little.
    if (data.size() != expected) return fail(std::string(kSizeMismatch));
    if (auto added = writer->add(output_names[index], data.data(), data.size()); !added) return added.failure();
  }
  // The archive ended early: entries from the listing are gone.
  if (index < listing.size()) return fail(std::string(kChanged));
  if (auto finished = writer->finish(); !finished) return finished.failure();
  return static_cast<std::uint64_t>(pages.size());
}

}  // namespace mph::convert::comic_archive
