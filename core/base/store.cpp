/*
 * Keeps JSON documents in memory, each backed by one file, and saves them whole. A registry holds
 * one shared Document per resolved path, so everyone who opens a file works on the same content. A
 * change goes through one routine that edits under the data lock, marks the document dirty,
 * schedules a delayed save and then tells the listeners. A background thread performs the delayed
 * saves, and at exit the registry stops it and writes whatever is still dirty. Saving replaces the
 * file by a rename, so readers never meet a half-written one.
 */
#include "core/base/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/base/fd.h"
#include "core/base/paths.h"
#include "core/base/wire_bytes.h"

namespace mph::store {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// nullopt when the file does not exist.
Result<std::optional<std::string>> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOTDIR means that a parent in the path is a file, so the document cannot exist there
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(FailureKind::Io, "Could not read " + quoted(path) + ": " + std::strerror(errno) + ".");
  }
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any data came; trying again loses nothing.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(FailureKind::Io, "Could not read " + quoted(path) + ": " + std::strerror(errno) + ".");
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(text));
}

// A missing or empty file is the defaults; anything but one JSON object is refused.
Result<Json> parse_document(const fs::path& path, const std::optional<std::string>& text, const Json& defaults) {
  // Text of only blanks or line ends counts as empty, as JSON would refuse it.
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return defaults;
  Json content;
  try {
    content = Json::parse(*text);
    wire_bytes::decode_strings(content);
  } catch (const Json::exception& error) {  // parse_error, or out_of_range for a number past double
    std::string detail = error.what();
    // "[json.exception.parse_error.101] parse error at ..." reads better without the tag.
    if (auto end = detail.find("] "); detail.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
      detail.erase(0, end + 2);
    }
    return fail(FailureKind::Failed, "Could not load " + quoted(path) + ": it is not valid JSON (" + detail +
                                         "), so it was left untouched.");
  }
  // Valid JSON such as a list or a number is refused too, since the document's methods work by
  // key.
  if (!content.is_object()) {
    return fail(FailureKind::Failed,
                "Could not load " + quoted(path) + ": it holds no JSON object, so it was left untouched.");
  }
  return content;
}

// The temporary files of one document: ".<name>.XXXXXX.tmp" beside it.
std::string temp_prefix(const fs::path& path) { return "." + path.filename().string() + "."; }

// Writes the whole text to a new file in the same folder and renames it over the old one: the path names
// either the old file or the new one at every instant, never a part of either.
Result<void> write_atomically(const fs::path& path, const std::string& text) {
  // Takes the error number as an argument, so callers fix it before any clean-up call can change
  // errno.
  auto failure = [&path](int err) {
    return fail(FailureKind::Io, "Could not save " + quoted(path) + ": " + std::strerror(err) + ".");
  };
  // The temporary file must share the folder with the target, because rename cannot cross file
  // systems.
  const fs::path folder = path.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure(error.value());

  std::string temp = (folder / (temp_prefix(path) + "XXXXXX.tmp")).string();
  // The 4 is the length of ".tmp", which mkostemps leaves alone while it replaces the six X before
  // it.
  Fd fd(::mkostemps(temp.data(), 4, O_CLOEXEC));  // 0600, created exclusively
  if (fd.get() < 0) return failure(errno);
  auto abandon = [&](int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return failure(err);
  };
  std::size_t written = 0;
  // write may take only part of the text, so the loop goes on from what was accepted.
  while (written < text.size()) {
    ssize_t put = ::write(fd.get(), text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return abandon(errno);
    written += static_cast<std::size_t>(put);
  }
  // On disk before the rename, so a power loss cannot leave the new name on an empty file.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // Some file systems report a failed write only on close, so its result is checked before the old
  // file is replaced.
  if (fd.close() != 0) return abandon(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return failure(err);
  }
  // The new name is an entry in the folder, and syncing the file alone does not put that entry on
  // disk.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // the rename itself; a failure here loses nothing already read
  return {};
}

// Temporary files left by a process that was killed in the middle of a save.
void remove_stale_temps(const fs::path& path) {
  std::error_code error;
  const std::string prefix = temp_prefix(path);
  for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // The 10 is six random characters plus ".tmp": for "a.json" the prefix ".a.json." has 8
    // characters, so only names of 18 match. This keeps other files that merely share the prefix.
    if (name.size() == prefix.size() + 10 && name.rfind(prefix, 0) == 0 && name.ends_with(".tmp")) {
      fs::remove(entry.path(), error);
    }
  }
}

// Gives each file one spelling to serve as the registry's key. A relative path is placed in the
// data folder, or in the working folder when no data folder is known. The file need not exist yet:
// weakly_canonical resolves the part that does.
fs::path resolve(const fs::path& path) {
  fs::path full = path;
  if (path.is_relative()) {
    auto data = paths::data_dir();
    full = data ? data.value() / path : fs::absolute(path);
  }
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(full, error);
  return error ? full.lexically_normal() : canonical;
}

// Lists added or changed keys with their new value, then removed keys with none. From
// {"a":1,"b":2} to {"b":3} it gives b with 3, then a without a value.
std::vector<Change> differences(const Json& before, const Json& after) {
  std::vector<Change> changes;
  for (const auto& [key, value] : after.items()) {
    auto old = before.find(key);
    if (old == before.end() || *old != value) changes.push_back({key, value});
  }
  for (const auto& [key, value] : before.items()) {
    if (!after.contains(key)) changes.push_back({key, std::nullopt});
  }
  return changes;
}

}  // namespace

// The automatic saves: one thread that saves each document when its debounce delay has run out.
class Saver {
 public:
  // Entries still waiting are dropped here, not saved; their documents stay dirty, and the
  // registry's flush writes them.
  ~Saver() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void schedule(const DocumentPtr& document, Clock::time_point when) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Replaces an earlier deadline, so each change starts the delay anew: with a delay of 100
      // ms, changes at 0 and 60 ms lead to one save at 160 ms.
      pending_[document.get()] = {document, when};
      // The thread starts with the first scheduled save, so a program that schedules none has no
      // extra thread.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
  }

  void cancel(const Document* document) {
    std::lock_guard lock(mutex_);
    pending_.erase(document);
  }

 private:
  // Sleeps until the earliest deadline, but looks at the whole map again after every wake, since
  // entries may have been added, moved or cancelled meanwhile.
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto next = pending_.begin();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->second.second < next->second.second) next = it;
      }
      // The deadline is copied: the entry may be cancelled, and its node freed, while this thread waits.
      if (const Clock::time_point due = next->second.second; Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      // The copied pointer keeps the document alive once its entry is gone.
      DocumentPtr document = next->second.first;
      pending_.erase(next);
      // Must be released first: save calls cancel, which takes this same mutex, and other threads
      // can schedule during the slow write.
      lock.unlock();
      if (auto saved = document->save(); !saved) spdlog::warn("{}", saved.error());
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by the document's address, so a document has at most one deadline waiting.
  std::map<const Document*, std::pair<DocumentPtr, Clock::time_point>> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

// Owns the open documents and the saver. Nothing here takes a document out of the map, so each
// lives at least as long as the registry, and later opens of its path find it.
class Registry {
 public:
  // The logging facade must outlive the final flush, so it is built first.
  Registry() { spdlog::default_logger_raw(); }
  ~Registry() {
    saver_.reset();  // no automatic save runs past this point
    flush();
  }

  Result<DocumentPtr> open(const fs::path& requested, Options options) {
    const fs::path path = resolve(requested);
    // Held while the file is loaded, so two threads opening the same path cannot end up with two
    // documents for it.
    std::lock_guard lock(mutex_);
    // The document keeps the options of its first open; those passed now are ignored.
    if (auto found = documents_.find(path); found != documents_.end()) return found->second;
    if (!options.defaults.is_object()) options.defaults = Json::object();
    auto text = read_file(path);
    // A failed open leaves no entry behind, so the next one reads the file again.
    if (!text) return text.failure();
    auto content = parse_document(path, text.value(), options.defaults);
    if (!content) return content.failure();
    // Done only when the document is first opened, before it exists here and could have a save of
    // its own under way.
    remove_stale_temps(path);
    auto document =
        std::make_shared<Document>(Document::PassKey{}, path, std::move(options), std::move(content.value()));
    documents_.emplace(path, document);
    return document;
  }

  // Null when the path has not been opened; it neither reads the file nor creates a document.
  DocumentPtr opened(const fs::path& requested) {
    const fs::path path = resolve(requested);
    std::lock_guard lock(mutex_);
    auto found = documents_.find(path);
    return found == documents_.end() ? nullptr : found->second;
  }

  void flush() {
    // The list is copied so that the registry's mutex is free during the writes, and other
    // documents can be opened or changed meanwhile.
    std::vector<DocumentPtr> documents;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [path, document] : documents_) documents.push_back(document);
    }
    for (const auto& document : documents) {
      bool dirty;
      {
        // Released before the save below, which takes this lock itself.
        std::lock_guard lock(document->data_mutex_);
        dirty = document->dirty_;
      }
      if (!dirty) continue;
      if (auto saved = document->save(); !saved) spdlog::warn("{}", saved.error());
    }
  }

  void schedule_save(Document& document) {
    // Without a delay the document is written only by an explicit save or a flush. The saver is
    // gone during the final flush.
    if (!document.options_.auto_save_delay || !saver_) return;
    std::shared_ptr<Document> shared;
    {
      std::lock_guard lock(mutex_);
      // The saver needs shared ownership, but the caller has only a reference, so the registry's
      // own pointer is looked up.
      auto found = documents_.find(document.path_);
      if (found == documents_.end()) return;
      shared = found->second;
    }
    saver_->schedule(shared, Clock::now() + *document.options_.auto_save_delay);
  }

  void cancel_save(const Document& document) {
    if (saver_) saver_->cancel(&document);
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, DocumentPtr> documents_;
  std::unique_ptr<Saver> saver_ = std::make_unique<Saver>();
};

namespace {
Registry& registry() {
  // Built on first use and destroyed at normal exit, which is when the last flush runs.
  static Registry instance;
  return instance;
}
}  // namespace

Document::Document(PassKey, fs::path path, Options options, Json content)
    : path_(std::move(path)), options_(std::move(options)), content_(std::move(content)) {}

Document::~Document() = default;

std::optional<Json> Document::get(std::string_view key) const {
  std::lock_guard lock(data_mutex_);
  auto found = content_.find(key);
  if (found == content_.end()) return std::nullopt;
  // A copy, so the caller can use it after the lock is released and later changes do not reach it.
  return *found;
}

bool Document::has(std::string_view key) const {
  std::lock_guard lock(data_mutex_);
  return content_.contains(key);
}

std::vector<std::string> Document::keys() const {
  std::lock_guard lock(data_mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, value] : content_.items()) keys.push_back(key);
  return keys;
}

std::vector<Json> Document::values() const {
  std::lock_guard lock(data_mutex_);
  std::vector<Json> values;
  for (const auto& [key, value] : content_.items()) values.push_back(value);
  return values;
}

std::vector<std::pair<std::string, Json>> Document::entries() const {
  std::lock_guard lock(data_mutex_);
  std::vector<std::pair<std::string, Json>> entries;
  for (const auto& [key, value] : content_.items()) entries.emplace_back(key, value);
  return entries;
}

std::size_t Document::length() const {
  std::lock_guard lock(data_mutex_);
  return content_.size();
}

// The path of every edit in memory except reload. `mutate` edits the content and returns what
// changed; an empty list means no save and no notice.
template <class Mutate>
void Document::change(Mutate mutate) {
  // Held until the listeners have run, so they hear changes in the order in which they were made.
  std::lock_guard order(notify_mutex_);
  std::vector<Change> changes;
  {
    std::lock_guard lock(data_mutex_);
    changes = mutate(content_);
    if (!changes.empty()) dirty_ = true;
  }
  // By now the data lock is free, so a listener can read the document while it is being told.
  if (changes.empty()) return;
  registry().schedule_save(*this);
  notify(changes);
}

void Document::notify(const std::vector<Change>& changes) {
  // The listeners run from a copied list, without the list's lock, so one may unsubscribe during
  // the round. The shared pointers keep it alive, and it may still be called until the round ends.
  std::vector<std::shared_ptr<const Listener>> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& change : changes) {
    for (const auto& listener : listeners) (*listener)(change);
  }
}

void Document::set(const std::string& key, Json value) {
  change([&](Json& content) {
    // Copied into the content first, because the next line moves the value into the change.
    // Setting an equal value still counts as a change: it marks the document dirty and is told to
    // listeners.
    content[key] = value;
    return std::vector<Change>{{key, std::move(value)}};
  });
}

bool Document::erase(std::string_view key) {
  bool erased = false;
  change([&](Json& content) {
    std::vector<Change> changes;
    // A key that is absent gives an empty list, so nothing is saved or announced.
    if (auto found = content.find(key); found != content.end()) {
      content.erase(found);
      changes.push_back({std::string(key), std::nullopt});
      erased = true;
    }
    return changes;
  });
  return erased;
}

// Leaves the document empty, even where it has defaults; reset is the one that brings those back.
void Document::clear() {
  change([](Json& content) {
    auto changes = differences(content, Json::object());
    content = Json::object();
    return changes;
  });
}

void Document::reset() {
  change([this](Json& content) {
    auto changes = differences(content, options_.defaults);
    content = options_.defaults;
    return changes;
  });
}

// Replaces the content with what the file holds and drops unsaved changes. A file that cannot be
// read or parsed leaves the content as it was; a missing or empty one gives the defaults.
Result<void> Document::reload() {
  auto text = read_file(path_);
  if (!text) return text.failure();
  auto fresh = parse_document(path_, text.value(), options_.defaults);
  if (!fresh) return fresh.failure();
  std::lock_guard order(notify_mutex_);
  std::vector<Change> changes;
  {
    std::lock_guard lock(data_mutex_);
    changes = differences(content_, fresh.value());
    content_ = std::move(fresh.value());
    // The content now matches what was read, so a waiting automatic save has nothing left to
    // write. Edits wait on the notify lock meanwhile, so the cancel below cannot drop the save of
    // a newer one.
    dirty_ = false;
  }
  registry().cancel_save(*this);
  notify(changes);
  return {};
}

Result<void> Document::save() {
  // One save at a time, so an older text cannot be renamed over a newer one.
  std::lock_guard writer(save_mutex_);
  // Cancelled before the content is copied: this save covers what was waiting, while a change made
  // after the copy schedules a save of its own that must survive.
  registry().cancel_save(*this);
  std::string text;
  {
    std::lock_guard lock(data_mutex_);
    // A folder name of the user's may hold bytes that are not UTF-8; the file keeps them in their sent form.
    if (wire_bytes::needs_encoding(content_)) {
      Json sent = content_;
      wire_bytes::encode_strings(sent);
      text = sent.dump(2) + "\n";
    } else {
      text = content_.dump(2) + "\n";
    }
    // Cleared together with the copy, not after the write, so a change made during the write marks
    // the document dirty again. The data lock is not held while writing.
    dirty_ = false;
  }
  auto written = write_atomically(path_, text);
  if (!written) {
    std::lock_guard lock(data_mutex_);
    dirty_ = true;  // the next flush tries again
  }
  return written;
}

Document::SubscriptionId Document::subscribe(Listener listener) {
  // A listener added during a round of notices is not in that round's copy, so it hears only later
  // changes.
  std::lock_guard lock(listeners_mutex_);
  const SubscriptionId id = next_id_++;
  listeners_.emplace_back(id, std::make_shared<const Listener>(std::move(listener)));
  return id;
}

void Document::unsubscribe(SubscriptionId id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

Result<DocumentPtr> open(const fs::path& path, Options options) { return registry().open(path, std::move(options)); }

DocumentPtr opened(const fs::path& path) { return registry().opened(path); }

// Failures are logged, not returned, and such documents stay dirty for a later attempt.
void flush_all() { registry().flush(); }

}  // namespace mph::store
