/*
 * Checks packed assets from both ends: against a small fixture folder whose original files are
 * still on disk, and against the table embedded in the application. The fixture tests cover exact
 * contents, sharing of identical files, near-miss paths, script hashes and damaged blobs. The
 * embedded tests can't name hashed files, so they walk the entries and check that lookup, size and
 * hashes agree with each other. Content types are tested separately from a list of paths.
 */
#include "core/config/assets/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "core/config/assets/fixture.h"

namespace mph::assets {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// Computes the policy hash here instead of calling the packer's function, so the two have to agree
// independently.
std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 writes four characters for each three bytes or part of them, and EVP_EncodeBlock adds a
  // terminating NUL, hence the extra byte.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";
}

bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

// Copies before sorting because the table's hashes are views in an order the tests don't rely on.
std::vector<std::string> sorted(std::span<const std::string_view> items) {
  std::vector<std::string> out(items.begin(), items.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AssetsFixture, EveryFileOfTheFolderReadsBackExactly) {
  const Assets assets(fixture_table());
  std::set<std::string> on_disk;
  for (const auto& file : fs::recursive_directory_iterator(fs::path(fixture_folder()))) {
    if (!file.is_regular_file()) continue;
    // Table paths start at the fixture folder with a leading slash and forward slashes, whatever
    // separator the platform uses.
    const std::string path = "/" + file.path().lexically_relative(fixture_folder()).generic_string();
    on_disk.insert(path);
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});

    const Entry* entry = assets.find(path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(entry->path, path);
    EXPECT_EQ(assets.read(path), std::optional(bytes)) << path;
  }
  std::set<std::string> in_table;
  for (const Entry& e : assets.entries()) in_table.emplace(e.path);
  // The loop above shows that each file is in the table; comparing the sets also catches table
  // entries that have no file.
  EXPECT_EQ(in_table, on_disk);
  // Guards the fixture itself: without the empty file and the name holding a quote, a backslash
  // and UTF-8 bytes, those edge cases would go untested unnoticed.
  EXPECT_TRUE(on_disk.contains("/empty.txt") && on_disk.contains("/assets/odd \"name\" \\ \xC3\xA9.txt"));
}

TEST(AssetsFixture, IdenticalFilesShareOneStoredCopyAndNothingElseIsShared) {
  const Assets assets(fixture_table());
  const Entry* icon = assets.find("/app-icon.png");
  const Entry* retina = assets.find("/assets/app-icon@2x-Ab3_d-9Z.png");
  ASSERT_TRUE(icon && retina);
  // Equal offsets prove sharing; equal contents alone would also hold for two separate copies.
  EXPECT_EQ(icon->offset, retina->offset);
  EXPECT_EQ(icon->stored_size, retina->stored_size);

  // Each distinct stream once, back to back: the blob holds nothing but them.
  std::map<std::uint64_t, std::uint64_t> streams;
  // Keyed by offset, so entries that share a stream collapse into one and the loop below visits
  // the streams in blob order.
  for (const Entry& e : assets.entries()) streams.emplace(e.offset, e.stored_size);
  // One fewer than the entries, because the two icons are the one pair allowed to share.
  EXPECT_EQ(streams.size(), assets.entries().size() - 1);
  std::uint64_t end = 0;
  for (const auto& [offset, size] : streams) {
    // Each stream must start where the previous one ended. A gap or an overlap breaks the chain,
    // and the check after the loop rules out trailing bytes.
    EXPECT_EQ(offset, end);
    end = offset + size;
  }
  EXPECT_EQ(end, fixture_table().blob_size);
}

TEST(AssetsFixture, PathsNotInTheTableFindNothing) {
  const Assets assets(fixture_table());
  // The sv suffix keeps the embedded NUL, so that case is a 12-character path and not a repeat of
  // the 11-character real one.
  for (std::string_view path : {""sv, "/"sv, "index.html"sv, "/INDEX.HTML"sv, "/index.html/"sv, "//index.html"sv,
                                "/index.htm"sv, "/index.html\0"sv, "/assets"sv, "/assets/"sv, "/x.js"sv,
                                "/assets/../index.html"sv, "/assets/X.js"sv, "/favicon.ico"sv}) {
    EXPECT_EQ(assets.find(path), nullptr) << path;
    EXPECT_EQ(assets.read(path), std::nullopt) << path;
  }
  // One character off any real path lands on some slot too; only an entry of exactly that path may answer.
  for (const Entry& e : assets.entries()) {
    const std::string path(e.path);
    for (const std::string& near : {path + "x", path.substr(0, path.size() - 1), "/" + path, path + "/"})
      if (const Entry* found = assets.find(near)) {
        // A neighbour may itself be a real path, so a hit is allowed as long as the entry carries
        // exactly the path asked for.
        EXPECT_EQ(found->path, near);
      }
  }
}

TEST(AssetsFixture, ScriptHashesAreThoseOfTheBytesRead) {
  const Assets assets(fixture_table());
  std::vector<std::string> expected;
  for (const Entry& e : assets.entries())
    if (is_script(e.path)) expected.push_back(script_hash(*assets.read(e.path)));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected.size(), 2u);
  // Both sides are sorted because the order of script file hashes carries no meaning, unlike the
  // page order checked for inline scripts below.
  EXPECT_EQ(sorted(assets.script_hashes()), expected);

  // Only the scripts without src, in page order; the commented-out one never runs.
  const std::vector<std::string> inline_expected = {script_hash("window.fixture = 1;"),
                                                    script_hash(R"({"imports": {}})")};
  EXPECT_EQ(std::vector<std::string>(assets.inline_script_hashes().begin(), assets.inline_script_hashes().end()),
            inline_expected);
}

// Damages one stylesheet in three ways: a flipped byte, a blob one byte too short and a recorded
// size one byte too large. In each case the path is still found, since lookup uses the table
// alone, but reading it gives nothing.
TEST(AssetsFixture, DamagedOrMismatchedStreamReadsAsAbsent) {
  const Table& good = fixture_table();
  const Entry& css = *Assets(good).find("/assets/style.css");
  std::vector<std::uint8_t> blob(good.blob, good.blob + good.blob_size);
  // Works on a copy of the blob, leaving the shared fixture table intact for the other tests.
  blob[css.offset + css.stored_size / 2] ^= 0xff;
  Table flipped = good;
  flipped.blob = blob.data();
  Table cut = good;
  // The stream now reaches one byte past the blob's end, so the range check in read rejects it
  // before any decoding.
  cut.blob_size = css.offset + css.stored_size - 1;
  std::vector<Entry> entries(good.entries.begin(), good.entries.end());
  // The stream decodes successfully but leaves one byte of the output unfilled, which read also
  // treats as damage.
  for (Entry& e : entries) e.original_size += e.path == css.path ? 1 : 0;
  Table longer = good;
  longer.entries = entries;

  for (const Table* damaged : {&flipped, &cut, &longer}) {
    const Assets assets(*damaged);
    EXPECT_NE(assets.find(css.path), nullptr);
    EXPECT_EQ(assets.read(css.path), std::nullopt);
  }
  // Streams are compressed separately, so damage to one leaves the other files readable.
  EXPECT_TRUE(Assets(flipped).read("/index.html").has_value());
}

// Besides plain extensions, the cases cover upper case, a double extension where the last part
// counts, a trailing dot, no dot at all, and a dot in a folder name, which must not count.
TEST(Assets, ContentTypeFollowsTheExtension) {
  constexpr std::string_view kJs = "text/javascript; charset=utf-8", kJson = "application/json; charset=utf-8",
                             kBinary = "application/octet-stream";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-Bh6hfL-W.js", kJs},
      {"/assets/pdf.worker-Cq1x.mjs", kJs},
      {"/assets/main-D4x.css", "text/css; charset=utf-8"},
      {"/ffmpeg-core.wasm", "application/wasm"},
      {"/manifest.json", kJson},
      {"/assets/main.js.map", kJson},
      {"/app-icon.png", "image/png"},
      {"/photo.JPG", "image/jpeg"},
      {"/photo.jpeg", "image/jpeg"},
      {"/logo.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/f.ttf", "font/ttf"},
      {"/notes.txt", "text/plain; charset=utf-8"},
      {"/a.webp", "image/webp"},
      {"/a.gif", "image/gif"},
      {"/clip.mp4", "video/mp4"},
      {"/LICENSE", kBinary},
      {"/file.", kBinary},
      {"/archive.tar.zst", kBinary},
      {"/scripts.js/readme", kBinary},
      {"/a.webmanifestx", kBinary},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type(path), type) << path;
}

TEST(AssetsEmbedded, EntryPageIsAnHtmlDocument) {
  const auto page = embedded().read("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("<!doctype html>") || page->starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(content_type("/index.html").starts_with("text/html"));
}

TEST(AssetsEmbedded, EveryEntryDecompressesToItsSizeAndEveryScriptIsHashed) {
  const Assets& assets = embedded();
  std::vector<std::string> expected;
  for (const Entry& e : assets.entries()) {
    // Compares addresses, so a second entry with the same path would fail here even if its
    // contents matched.
    EXPECT_EQ(assets.find(e.path), &e);
    const auto bytes = assets.read(e.path);
    ASSERT_TRUE(bytes.has_value()) << e.path;
    EXPECT_EQ(bytes->size(), e.original_size) << e.path;
    if (is_script(e.path)) expected.push_back(script_hash(*bytes));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(sorted(assets.script_hashes()), expected);
  // The policy lists no hashes, so an inline script in a page would be blocked.
  EXPECT_TRUE(assets.inline_script_hashes().empty());
}

}  // namespace
}  // namespace mph::assets
