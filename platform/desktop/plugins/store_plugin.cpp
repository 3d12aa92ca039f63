// Store documents for pages: a page loads a document by its file name in the data folder and gets a
// resource id for the other commands. File work (load, reload, save) runs on the blocking pool, so a slow
// disk never holds up the main thread; the changes themselves apply at once, in call order.
#include "platform/desktop/plugins/store_plugin.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/base/store.h"
#include "platform/desktop/runtime.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;
using Rid = std::int64_t;

// The documents the pages of one application hold, and which windows hear each of them.
class StoreResources {
 public:
  // The subscriptions call back into this object, and the documents are shared and may live
  // longer, so each subscription has to end here.
  ~StoreResources() {
    std::lock_guard lock(mutex_);
    for (auto& [rid, loaded] : loaded_) loaded.document->unsubscribe(loaded.subscription);
  }

  // A document keeps one id and one subscription however many pages load it. If main loads it
  // first, it gets 1; when settings loads it, the same 1 comes back and only the label is added,
  // while the next new document gets 2. The name sent with changes is the one given at the first
  // load. The application is captured by reference and must outlive the subscription.
  Rid add(AppHandle& app, const store::DocumentPtr& document, const std::string& name, const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = rids_.find(document.get());
    Rid rid;
    if (found != rids_.end()) {
      rid = found->second;
    } else {
      rid = next_rid_++;
      rids_.emplace(document.get(), rid);
      auto subscription =
          document->subscribe([this, &app, rid, name](const store::Change& change) { tell(app, rid, name, change); });
      loaded_.emplace(rid, Loaded{document, name, {}, subscription});
    }
    // A set, so a window that loads the document twice still hears each change once.
    loaded_.at(rid).labels.insert(label);
    return rid;
  }

  // A document loaded earlier by any page; the caller hears its changes from now on.
  std::optional<Rid> find(const store::DocumentPtr& document, const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = rids_.find(document.get());
    if (found == rids_.end()) return std::nullopt;
    loaded_.at(found->second).labels.insert(label);
    return found->second;
  }

  // Null for an id that was not handed out. The caller gets its own pointer and works on the
  // document after the lock is released.
  store::DocumentPtr document(Rid rid) {
    std::lock_guard lock(mutex_);
    auto found = loaded_.find(rid);
    return found == loaded_.end() ? nullptr : found->second.document;
  }

 private:
  struct Loaded {
    store::DocumentPtr document;
    std::string name;
    std::set<std::string> labels;
    store::Document::SubscriptionId subscription;
  };

  // The labels are copied under the lock and the events are sent without it. The mutex is not
  // recursive, so a receiver that came back to this object on the same thread would otherwise
  // hang.
  void tell(AppHandle& app, Rid rid, const std::string& name, const store::Change& change) {
    std::set<std::string> labels;
    {
      std::lock_guard lock(mutex_);
      if (auto found = loaded_.find(rid); found != loaded_.end()) labels = found->second.labels;
    }
    // value is null both for a removed key and for a stored null; exists tells them apart.
    const Json payload = {{"rid", rid},
                          {"path", name},
                          {"key", change.key},
                          {"value", change.value.value_or(nullptr)},
                          {"exists", change.value.has_value()}};
    for (const auto& label : labels) app.emit_to(label, kStoreChangeEvent, payload);
  }

  // Guards both maps and the id counter: load adds from the blocking pool while other commands
  // look up ids on the calling thread.
  std::mutex mutex_;
  std::map<Rid, Loaded> loaded_;
  std::map<const store::Document*, Rid> rids_;
  Rid next_rid_ = 1;
};

StoreResources& resources(AppHandle& app) {
  // Commands arrive on the main thread, but a lock keeps the first creation safe from anywhere.
  static std::mutex creating;
  std::lock_guard lock(creating);
  // Looking and adding are two steps. Without the lock two threads could each add a registry, and
  // ids from one would mean nothing in the other.
  if (!app.states().has<StoreResources>()) {
    app.states().add(std::type_index(typeid(StoreResources)), std::make_shared<StoreResources>());
  }
  return app.state<StoreResources>();
}

// "plugin:store|get" gives "get"; a name without "|" comes back whole, since npos + 1 is 0.
std::string short_name(const PluginCall& call) { return call.command.substr(call.command.find('|') + 1); }

void invalid(PluginCall& call, const char* key, const char* expected) {
  call.resolver.reject(FailureKind::InvalidArgument, "invalid args `" + std::string(key) + "` for command `" +
                                                         short_name(call) + "`: missing or not " + expected);
}

// Pages name documents inside the data folder only: a relative path that never climbs out of it.
std::optional<fs::path> page_path(PluginCall& call) {
  auto found = call.args.find("path");
  if (found == call.args.end() || !found->is_string()) {
    invalid(call, "path", "a string");
    return std::nullopt;
  }
  const std::string& text = found->get_ref<const std::string&>();
  fs::path path(text);
  // Accepts "settings.json" and "a/b.json"; refuses an empty text, an absolute path, "a/" (no file
  // name) and "..". A NUL is refused because system calls would end the path there.
  bool inside = !text.empty() && text.find('\0') == std::string::npos && path.is_relative() && path.has_filename() &&
                path.filename() != "." && path.filename() != "..";
  // A ".." is refused wherever it stands, so "a/../b.json" fails too, although it would end up
  // inside.
  for (const auto& part : path) inside = inside && part != "..";
  if (!inside) {
    call.resolver.reject(FailureKind::OutsideScope,
                         "A store must be a file inside the app's data folder, not \"" + text + "\"");
    return std::nullopt;
  }
  return path;
}

// An empty optional means the call has already been refused; absent or null options give the
// defaults of store::Options.
std::optional<store::Options> load_options(PluginCall& call) {
  store::Options options;
  auto given = call.args.find("options");
  if (given == call.args.end() || given->is_null()) return options;
  if (!given->is_object()) {
    invalid(call, "options", "an object");
    return std::nullopt;
  }
  // Absent, null and true keep the delay that store::Options starts with; false takes the delay
  // away, which turns automatic saving off; a number is cut to whole milliseconds, so 250.9
  // becomes 250.
  if (auto save = given->find("autoSave"); save != given->end() && !save->is_null()) {
    if (save->is_boolean()) {
      if (!save->get<bool>()) options.auto_save_delay = std::nullopt;
    } else if (save->is_number() && std::isfinite(save->get<double>()) && save->get<double>() >= 0) {
      options.auto_save_delay = std::chrono::milliseconds(static_cast<std::int64_t>(save->get<double>()));
    } else {
      invalid(call, "options.autoSave", "a boolean or a number of milliseconds");
      return std::nullopt;
    }
  }
  if (auto defaults = given->find("defaults"); defaults != given->end() && !defaults->is_null()) {
    if (!defaults->is_object()) {
      invalid(call, "options.defaults", "an object");
      return std::nullopt;
    }
    options.defaults = *defaults;
  }
  return options;
}

// Answers the refusal itself, so a caller that gets null must return without answering again.
store::DocumentPtr loaded_document(PluginCall& call) {
  auto rid = call.args.find("rid");
  if (rid == call.args.end() || !rid->is_number_integer()) {
    invalid(call, "rid", "a resource id");
    return nullptr;
  }
  auto document = resources(call.app).document(rid->get<Rid>());
  if (!document)
    call.resolver.reject(FailureKind::InvalidArgument,
                         "No store is loaded with the id " + std::to_string(rid->get<Rid>()));
  return document;
}

// Null after a refusal it has answered itself. Otherwise the pointer leads into the call's
// arguments, so it must not be kept for work that outlives the call.
const std::string* key_of(PluginCall& call) {
  auto key = call.args.find("key");
  if (key == call.args.end() || !key->is_string()) {
    invalid(call, "key", "a string");
    return nullptr;
  }
  return key->get_ptr<const std::string*>();
}

// The arguments are checked at once and only the opening goes to the pool. The task copies label,
// path and resolver, because the call's references need not last until it runs, and it is mutable
// so that the options can be moved into store::open.
void load(PluginCall& call) {
  auto path = page_path(call);
  if (!path) return;
  auto options = load_options(call);
  if (!options) return;
  AppHandle& app = call.app;
  runtime::spawn_blocking(
      [&app, label = call.label, path = *path, options = std::move(*options), resolver = call.resolver]() mutable {
        auto document = store::open(path, std::move(options));
        if (!document) return resolver.reject(document.failure());
        resolver.resolve(resources(app).add(app, document.value(), path.string(), label));
      });
}

// Asking has a side effect: when the document has an id, the window joins those that hear its
// changes.
void get_store(PluginCall& call) {
  auto path = page_path(call);
  if (!path) return;
  // Only a document that a page loaded has an id; nothing is read here.
  auto document = store::opened(*path);
  auto rid = document ? resources(call.app).find(document, call.label) : std::nullopt;
  call.resolver.resolve(rid ? Json(*rid) : Json(nullptr));
}

void set(PluginCall& call) {
  auto document = loaded_document(call);
  if (!document) return;
  const auto* key = key_of(call);
  if (!key) return;
  // A missing "value" is stored as null, not refused.
  document->set(*key, call.args.value("value", Json()));
  call.resolver.resolve(nullptr);
}

void get(PluginCall& call) {
  auto document = loaded_document(call);
  if (!document) return;
  const auto* key = key_of(call);
  if (!key) return;
  auto value = document->get(*key);
  // A stored null answers [null, true] and a missing key [null, false].
  call.resolver.resolve(Json::array({value.value_or(nullptr), value.has_value()}));
}

void has(PluginCall& call) {
  auto document = loaded_document(call);
  if (!document) return;
  if (const auto* key = key_of(call)) call.resolver.resolve(document->has(*key));
}

void erase(PluginCall& call) {
  auto document = loaded_document(call);
  if (!document) return;
  if (const auto* key = key_of(call)) call.resolver.resolve(document->erase(*key));
}

void clear(PluginCall& call) {
  if (auto document = loaded_document(call)) {
    document->clear();
    call.resolver.resolve(nullptr);
  }
}

void reset(PluginCall& call) {
  if (auto document = loaded_document(call)) {
    document->reset();
    call.resolver.resolve(nullptr);
  }
}

void keys(PluginCall& call) {
  if (auto document = loaded_document(call)) call.resolver.resolve(document->keys());
}

void values(PluginCall& call) {
  if (auto document = loaded_document(call)) call.resolver.resolve(document->values());
}

void entries(PluginCall& call) {
  auto document = loaded_document(call);
  if (!document) return;
  // Starts as an array, so an empty document answers [] rather than null.
  Json list = Json::array();
  for (auto& [key, value] : document->entries()) list.push_back(Json::array({key, std::move(value)}));
  call.resolver.resolve(list);
}

void length(PluginCall& call) {
  if (auto document = loaded_document(call)) call.resolver.resolve(document->length());
}

// One body for reload and save: the member function is a template argument, so each instance is a
// plain function that fits the command table.
template <Result<void> (store::Document::*Work)()>
void file_work(PluginCall& call) {
  auto document = loaded_document(call);
  if (!document) return;
  // The document pointer and the resolver are copied into the task, which answers only once the
  // work is done.
  runtime::spawn_blocking([document, resolver = call.resolver] {
    auto done = ((*document).*Work)();
    if (!done) return resolver.reject(done.failure());
    resolver.resolve(nullptr);
  });
}

// "delete" is served by erase because delete is a C++ keyword.
constexpr PluginCommand kCommands[] = {
    {"plugin:store|load", load},
    {"plugin:store|get_store", get_store},
    {"plugin:store|set", set},
    {"plugin:store|get", get},
    {"plugin:store|has", has},
    {"plugin:store|delete", erase},
    {"plugin:store|clear", clear},
    {"plugin:store|reset", reset},
    {"plugin:store|keys", keys},
    {"plugin:store|values", values},
    {"plugin:store|entries", entries},
    {"plugin:store|length", length},
    {"plugin:store|reload", file_work<&store::Document::reload>},
    {"plugin:store|save", file_work<&store::Document::save>},
};

}  // namespace

std::span<const PluginCommand> store_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
