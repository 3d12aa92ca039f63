// Key-value JSON documents, one per file, shared by native code and every page. A file is read once and
// then lives in memory as one Document that every opener shares; writes reach the disk through a
// temporary file that is renamed over the old one, so a reader (or a crash) only ever sees a whole file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace mph::store {

using Json = nlohmann::json;

inline constexpr std::chrono::milliseconds kDefaultAutoSaveDelay{100};

struct Options {
  // The document saves itself this long after its last change; nullopt: only save() writes it.
  std::optional<std::chrono::milliseconds> auto_save_delay = kDefaultAutoSaveDelay;
  // An object: the content of a document whose file does not exist yet, and what reset() returns to.
  Json defaults = Json::object();
};

// One key that changed; value is nullopt when the key went away.
struct Change {
  std::string key;
  std::optional<Json> value;
};

class Document {
 public:
  using Listener = std::function<void(const Change&)>;
  using SubscriptionId = std::uint64_t;

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The absolute path of the file.
  const std::filesystem::path& path() const { return path_; }
  std::optional<std::chrono::milliseconds> auto_save_delay() const { return options_.auto_save_delay; }

  std::optional<Json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  std::size_t length() const;

  // Each change is heard by every listener and schedules the automatic save.
  void set(const std::string& key, Json value);
  // False when the key was not there.
  bool erase(std::string_view key);
  void clear();
  // Back to the defaults given at the first open.
  void reset();

  // Reads the file again; listeners hear the keys that differ. A file that is gone reads as the
  // defaults; a damaged one is refused and the document keeps what it holds.
  Result<void> reload();
  // Writes the document now, whether or not it changed, and cancels a pending automatic save.
  Result<void> save();

  // Listeners run on the thread that made the change, in the order of the changes, and must not block:
  // they may change the document themselves.
  SubscriptionId subscribe(Listener listener);
  void unsubscribe(SubscriptionId id);

 private:
  friend class Registry;
  struct PassKey {};

 public:
  Document(PassKey, std::filesystem::path path, Options options, Json content);

 private:
  // Applies a change under the data lock, then tells the listeners what changed.
  template <class Mutate>
  void change(Mutate mutate);
  void notify(const std::vector<Change>& changes);

  const std::filesystem::path path_;
  const Options options_;

  mutable std::mutex data_mutex_;
  Json content_;  // always an object
  bool dirty_ = false;

  std::mutex save_mutex_;  // one writer of the file at a time, so an older snapshot never lands last

  // Held while a change is applied and heard, so listeners hear changes in the order they were made.
  std::recursive_mutex notify_mutex_;
  std::mutex listeners_mutex_;
  std::vector<std::pair<SubscriptionId, std::shared_ptr<const Listener>>> listeners_;
  SubscriptionId next_id_ = 1;
};

using DocumentPtr = std::shared_ptr<Document>;

// The one shared document of a file. A relative path lies in the application data folder
// (paths::data_dir()), so open("settings.json") is the settings document that the pages see too. The
// options of the first open hold for the whole run; later opens get the same document as it is.
// A missing file is an empty document (its defaults) that is written at the first save; a file that
// cannot be read, is not valid JSON or holds no JSON object is refused with a sentence, left untouched
// on disk, and not remembered, so a later open tries again.
Result<DocumentPtr> open(const std::filesystem::path& path, Options options = {});

// The document of that file when something opened it in this run; nullptr otherwise (nothing is read).
DocumentPtr opened(const std::filesystem::path& path);

// Writes every document that has unsaved changes; also runs when the process ends normally.
void flush_all();

}  // namespace mph::store
