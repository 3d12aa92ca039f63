// asset_pack FOLDER OUTPUT_STEM TABLE_FUNCTION [ASSETS_FUNCTION]
//
// Packs every file under FOLDER into OUTPUT_STEM.bin (the Brotli streams), OUTPUT_STEM.cpp (the table) and
// OUTPUT_STEM.S (which embeds the blob), keeping its stream cache in OUTPUT_STEM.cache/, or in the folder
// MPH_ASSET_CACHE names, which every checkout and build may share. Nothing is written
// unless every path reads back its exact bytes through the lookup the executable uses.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config/assets/assets.h"
#include "core/config/assets/pack/digest.h"
#include "core/config/assets/pack/emit.h"
#include "core/config/assets/pack/hash_build.h"
#include "core/config/assets/pack/html_scripts.h"
#include "core/config/assets/pack/streams.h"

namespace fs = std::filesystem;

namespace mph::assets::pack {
namespace {

// Turns a folder into one Brotli blob plus the source that embeds it and looks paths up in it. In
// run(), read_folder lists the files and merges equal contents, compress_all makes one stream per
// content, build_perfect_hash gives each path a slot, and the finished table is read back before
// the outputs are written. Contents, streams and offsets share one index, carried by
// File::content; files, paths and slot_of_key share another, so neither order may change after
// read_folder.
struct File {
  std::string path;  // "/" + relative path
  // Index into Folder::contents; files with equal bytes hold the same index.
  std::size_t content = 0;
};

struct Folder {
  std::vector<File> files;        // sorted by path
  std::vector<Content> contents;  // unique, in order of first appearance
};

// ASCII ranges keep the locale out of it, and the empty test has to precede name[0]. "a1" passes,
// "1a" does not.
bool identifier(std::string_view name) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  return !name.empty() && alpha(name[0]) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Opening at the end makes tellg() the file size, hence the seek back before reading. A file that
// yields fewer bytes than that counts as unreadable, while an empty one gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  return bytes;
}

Result<Folder> read_folder(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail(FailureKind::Io, root.string() + " is not a folder.");
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file())
      found.emplace_back("/" + it->path().lexically_relative(root).generic_string(), it->path());
  if (ec) return fail(FailureKind::Io, "Could not walk " + root.string() + ": " + ec.message() + ".");
  // Directory iteration order is unspecified; sorting makes the order of contents, and so the blob
  // offsets and the path kept for messages, depend on the files alone.
  std::sort(found.begin(), found.end());

  Folder folder;
  std::map<Sha256, std::size_t> by_digest;
  for (auto& [path, file] : found) {
    auto read = read_file(file);
    if (!read) return fail(FailureKind::Io, "Could not read " + file.string() + ".");
    std::string bytes = std::move(*read);
    // Equal SHA-256 digests stand for equal bytes, as in any content-addressed store.
    const auto [it, fresh] = by_digest.try_emplace(sha256(bytes), folder.contents.size());
    // try_emplace was given the size before this push, which is the index the new content gets.
    // The path is copied here because the next line still has to move it into files.
    if (fresh) folder.contents.push_back({path, std::move(bytes)});
    folder.files.push_back({std::move(path), it->second});
  }
  return folder;
}

Result<void> run(const fs::path& root, const fs::path& stem, std::string table_function,
                 std::optional<std::string> assets_function) {
  auto folder = read_folder(root);
  if (!folder) return folder.failure();
  const auto& files = folder->files;
  const auto& contents = folder->contents;

  // An empty variable counts as unset. The private cache name is appended to the stem, not swapped
  // for an extension: "out/web.v1" gives "out/web.v1.cache".
  const char* shared = std::getenv("MPH_ASSET_CACHE");
  auto streams = shared != nullptr && *shared != '\0' ? compress_all(contents, fs::path(shared), true)
                                                      : compress_all(contents, fs::path(stem.string() + ".cache"));
  if (!streams) return streams.failure();
  std::string blob;
  std::vector<std::uint64_t> offsets;
  // Streams lie back to back without padding, so an offset is the sum of the sizes before it:
  // streams of 10, 20 and 5 bytes start at 0, 10 and 30.
  for (const std::string& s : *streams) {
    offsets.push_back(blob.size());
    blob += s;
  }

  std::vector<std::string> paths;
  for (const File& f : files) paths.push_back(f.path);
  auto hash = build_perfect_hash(paths);
  if (!hash) return hash.failure();

  TableSource source{std::move(table_function),
                     std::move(assets_function),
                     {},
                     {},
                     hash->displacements,
                     hash->seed,
                     blob.size(),
                     {},
                     {}};
  source.blob_symbol = "mph_assets_" + source.table_function + "_blob";
  source.entries.resize(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    const File& f = files[k];
    // The entry goes where the hash puts its path, not to position k. Two paths with equal bytes
    // get separate entries with the same offset and sizes.
    source.entries[hash->slot_of_key[k]] = {f.path, offsets[f.content], (*streams)[f.content].size(),
                                            contents[f.content].bytes.size()};
    const std::string& bytes = contents[f.content].bytes;
    if (f.path.ends_with(".js") || f.path.ends_with(".mjs")) source.script_hashes.push_back(script_hash(bytes));
    if (f.path.ends_with(".html"))
      for (std::string_view script : inline_scripts(bytes)) source.inline_script_hashes.push_back(script_hash(script));
  }

  // The check runs the executable's own lookup and decoder over the finished table and blob.
  const Table table{source.entries,
                    source.displacements,
                    source.seed,
                    reinterpret_cast<const std::uint8_t*>(blob.data()),
                    blob.size(),
                    {},
                    {}};
  const Assets assets(table);
  // Each path is compared with its original bytes, so a wrong slot, offset or size ends the run
  // before an output is touched.
  for (const File& f : files) {
    const auto bytes = assets.read(f.path);
    if (!bytes || *bytes != contents[f.content].bytes)
      return fail(FailureKind::Failed, f.path + " does not read back from the table.");
  }

  const fs::path blob_path = fs::absolute(stem.string() + ".bin");
  const std::string cpp = table_source(source);
  const std::string assembly = blob_assembly(source.blob_symbol, blob_path);
  // The pairs hold views of the text, so cpp and assembly have to be named locals that outlive the
  // loop.
  const std::pair<fs::path, std::string_view> outputs[] = {
      {blob_path, blob}, {stem.string() + ".cpp", cpp}, {stem.string() + ".S", assembly}};
  for (const auto& [path, text] : outputs)
    if (auto written = write_if_changed(path, text); !written) return written;
  return {};
}

}  // namespace
}  // namespace mph::assets::pack

int main(int argc, char** argv) {
  using mph::assets::pack::identifier;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: asset_pack FOLDER OUTPUT_STEM TABLE_FUNCTION [ASSETS_FUNCTION]\n");
    return 2;
  }
  std::optional<std::string> assets_function;
  if (argc == 5) assets_function = argv[4];
  // Both names go into the table source, and the table's name also forms the blob symbol, so they
  // are checked before any work starts.
  if (!identifier(argv[3]) || (assets_function && !identifier(*assets_function))) {
    std::fprintf(stderr, "asset_pack: function names must be C++ identifiers\n");
    return 2;
  }
  const auto done = mph::assets::pack::run(argv[1], argv[2], argv[3], assets_function);
  if (!done) {
    std::fprintf(stderr, "asset_pack: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
