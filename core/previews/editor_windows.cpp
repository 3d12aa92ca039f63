/*
 * Connects worker threads with editor windows that live on the main loop. An opening call posts a
 * task, then blocks until the window's completion callback fulfils the promise in a heap record;
 * that record travels through the window functions as an opaque context. Meanwhile the editor's
 * requests go out as events to the page that opened it, and results come back through
 * deliver_preview_result, which consults the register of open editors. The window functions sit in
 * a replaceable table behind a mutex. Because opening calls wait for the user, they belong on
 * worker threads, never on the main loop.
 */
#include "core/previews/editor_windows.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace mph::previews {
namespace {

using nlohmann::json;

// Both editors send their requests under this one event name; the editorId in the payload tells
// them apart.
constexpr std::string_view kPreviewEvent = "compression-preview";
// Reported when a posted task was destroyed without running, which breaks its promise.
constexpr std::string_view kChannelClosed = "channel closed";
constexpr std::string_view kNotPosted = "The main loop is no longer running";

std::mutex& windows_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to the shared table, so the caller must hold windows_mutex for as long as
// it uses it.
EditorWindows& windows() {
  static EditorWindows current;
  return current;
}

// Returns a copy, so window functions are called with the lock released and may themselves come
// back here without deadlocking.
EditorWindows current_windows() {
  std::lock_guard lock(windows_mutex());
  return windows();
}

// Which window opened each open editor, so that a page hands its results only to its own editors.
class Openers {
 public:
  // Counts rather than flags: the same pair added twice stays open until it has been removed
  // twice.
  void add(const std::string& editor_id, const std::string& label) {
    std::lock_guard lock(mutex_);
    ++open_[{editor_id, label}];
  }
  // Removing a pair that is not registered does nothing, so the count cannot go below zero.
  void remove(const std::string& editor_id, const std::string& label) {
    std::lock_guard lock(mutex_);
    const auto found = open_.find({editor_id, label});
    if (found != open_.end() && --found->second == 0) open_.erase(found);
  }
  bool opened(const std::string& editor_id, const std::string& label) const {
    std::lock_guard lock(mutex_);
    return open_.contains({editor_id, label});
  }

 private:
  mutable std::mutex mutex_;
  // A stored count is at least 1, because the entry is erased on reaching 0; that is why opened()
  // need only look for the key.
  std::map<std::pair<std::string, std::string>, int> open_;
};

Openers& openers() {
  // Never destroyed, so a callback that arrives while the process is shutting down still finds it.
  static Openers* all = new Openers();
  return *all;
}

// An editor's context: it belongs to the editor from the opening call until the completion frees it.
template <class Value>
struct Record {
  // Borrowed, not owned. The opening call stays blocked until the record finishes, which keeps its
  // reference valid for requests.
  desktop::AppHandle* app;
  std::string label;
  std::string editor_id;
  std::promise<Value> sender;

  // To be called once, as a promise takes one value. The editor is unregistered before the waiter
  // wakes, so it no longer counts as open on this record's account when the opening call returns.
  void finish(Value value) {
    openers().remove(editor_id, label);
    sender.set_value(std::move(value));
  }
};

using Choice = Record<std::optional<std::uint8_t>>;
using EditChoice = Record<json>;

// JSON has no way to write NaN or infinity, so the page receives null for them.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

void emit_request(const std::string& label, desktop::AppHandle& app, const json& payload) {
  // A caller that has gone away loses the request; the editor stays open regardless.
  app.emit_to(label, kPreviewEvent, payload);
}

// Takes the record back and frees it, so the window must not use the context afterwards. The range
// is tested before the narrowing: 0 and 101 are kept, -1 and 102 become no choice, and 256 cannot
// wrap to 0.
void completed(void* context, std::int32_t result) {
  std::unique_ptr<Choice> record(static_cast<Choice*>(context));
  record->finish(result >= 0 && result <= 101 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(result))
                                              : std::nullopt);
}

void requested(void* context, std::uint64_t index, std::int32_t strength, std::uint64_t generation, double position,
               double duration, double frame_rate) {
  // Only borrowed here, as more requests may follow; the completion is what frees it.
  const auto* record = static_cast<const Choice*>(context);
  emit_request(record->label, *record->app,
               json{{"editorId", record->editor_id},
                    {"index", index},
                    {"strength", strength},
                    {"generation", generation},
                    {"position", finite_or_null(position)},
                    {"duration", finite_or_null(duration)},
                    {"frameRate", finite_or_null(frame_rate)}});
}

void edit_completed(void* context, const char* text) {
  std::unique_ptr<EditChoice> record(static_cast<EditChoice*>(context));
  // A reply that does not parse counts as a cancel.
  json reply = text ? json::parse(text, nullptr, false) : json();
  if (reply.is_discarded()) reply = nullptr;
  record->finish(std::move(reply));
}

void edit_requested(void* context, const char* text) {
  if (!text) return;
  const auto* record = static_cast<const EditChoice*>(context);
  json request = json::parse(text, nullptr, false);
  // Also catches text that did not parse, since a discarded value is not an object.
  if (!request.is_object()) return;
  // Overwrites any editorId in the text, so a request always carries the id of the editor it came
  // from.
  request["editorId"] = record->editor_id;
  emit_request(record->label, *record->app, request);
}

// Posts the opening of an editor and waits for its choice without a limit. The window the worker showed for
// it is handed to the editor; when the user closed that one already, `cancel` answers instead of an editor.
template <class Value, class Open, class Cancel>
Result<Value> open_and_wait(desktop::AppHandle& app, const std::string& label, const std::string& editor_id,
                            const std::string& options, Open open, Cancel cancel) {
  auto record = std::make_unique<Record<Value>>(Record<Value>{&app, label, editor_id, {}});
  // Must be taken before the record moves into the task, which may run and finish before this
  // thread goes on.
  auto receiver = record->sender.get_future();
  // A task the loop drops unrun takes the record, and the channel's sending end with it.
  auto task = [record = std::shared_ptr<Record<Value>>(std::move(record)), options, open, cancel]() mutable {
    // Registered before the window opens, so a result for a request made during opening is already
    // accepted.
    openers().add(record->editor_id, record->label);
    // From here the window owns the record through a bare pointer, and only a completion callback
    // frees it.
    auto* context = new Record<Value>(std::move(*record));
    // The emptied record can go: a promise that was moved from no longer has a waiter to disturb.
    record.reset();
    const auto windows = current_windows();
    // Copied out because a completion may free the context inside the call to open, and the label
    // is still needed after it.
    const std::string label = context->label;
    if (!windows.hand_over_opening(label.c_str())) return cancel(context);
    open(options.c_str(), context);
    // An editor that did not take the window leaves it standing empty otherwise.
    windows.close_opening(label.c_str());
  };
  if (!app.run_on_main_thread(std::move(task))) return fail(FailureKind::Failed, std::string(kNotPosted));
  try {
    // Blocks until finish runs. A task dropped unrun destroys the promise instead, which surfaces
    // here as a future_error.
    return receiver.get();
  } catch (const std::future_error&) {
    return fail(FailureKind::Failed, std::string(kChannelClosed));
  }
}

}  // namespace

// Returns the table that was in place, so the caller can put it back later.
EditorWindows install_editor_windows(const EditorWindows& next) {
  std::lock_guard lock(windows_mutex());
  return std::exchange(windows(), next);
}

EditorWindows current_editor_windows() { return current_windows(); }

void show_opening_editor(desktop::AppHandle& app, const std::string& label, const std::string& file,
                         std::function<void()> drawn) {
  // The window function takes a plain pointer as context, so the callable moves to the heap and
  // the callback below deletes it.
  auto* held = new std::function<void()>(std::move(drawn));
  const bool posted = app.run_on_main_thread([label, file, held] {
    current_windows().show_opening(
        label.c_str(), file.c_str(),
        [](void* context) {
          // Frees the callable after running it, so the window may call back once at most. An
          // empty callable is skipped.
          std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(context));
          if (*then) (*then)();
        },
        held);
  });
  // After a refused post the callback will never get the pointer, so it is freed here.
  if (!posted) delete held;
}

void close_opening_editor(desktop::AppHandle& app, const std::string& label) {
  (void)app.run_on_main_thread([label] { current_windows().close_opening(label.c_str()); });
}

// Shares its counts with editors opened through open_and_wait; each call here needs a matching
// editor_closed.
void editor_opened(const std::string& editor_id, const std::string& label) { openers().add(editor_id, label); }
void editor_closed(const std::string& editor_id, const std::string& label) { openers().remove(editor_id, label); }

Result<std::optional<std::uint8_t>> show_compression_editor(desktop::AppHandle& app, const std::string& label,
                                                            const std::string& editor_id, const std::string& options) {
  // Read on the calling thread, while the opening-window functions are looked up when the task
  // runs; a table installed in between affects only those.
  const auto show = current_windows().show_compression;
  // There are three outcomes: a failure when the editor could not be asked, success without a
  // value for a cancel, and success with the chosen number.
  return open_and_wait<std::optional<std::uint8_t>>(
      app, label, editor_id, options,
      [show](const char* text, void* context) { show(text, context, completed, requested); },
      [](void* context) { completed(context, -1); });
}

// Works like the compression editor but answers with JSON, where null means cancelled.
Result<json> show_quick_edit_editor(desktop::AppHandle& app, const std::string& label, const std::string& editor_id,
                                    const std::string& options) {
  const auto show = current_windows().show_quick_edit;
  return open_and_wait<json>(
      app, label, editor_id, options,
      [show](const char* text, void* context) { show(text, context, edit_completed, edit_requested); },
      [](void* context) { edit_completed(context, nullptr); });
}

// Waits until the main loop has dealt with the result. One for an editor this window did not open
// is dropped and still reported as success.
Result<void> deliver_preview_result(desktop::AppHandle& app, const std::string& label, const std::string& editor_id,
                                    const std::string& result) {
  std::promise<void> delivered;
  auto signal = delivered.get_future();
  const auto update = current_windows().update_compression_preview;
  auto task = [sender = std::make_shared<std::promise<void>>(std::move(delivered)), update, label, editor_id, result] {
    // Checked when the task runs rather than when it is posted, so an editor closed in the
    // meantime gets nothing.
    if (openers().opened(editor_id, label)) {
      update(result.c_str());
    } else {
      spdlog::debug("A preview result for an editor window {} did not open was dropped", label);
    }
    // Set on both branches and after the update, so a success means the loop is done with this
    // result.
    sender->set_value();
  };
  if (!app.run_on_main_thread(std::move(task))) return fail(FailureKind::Failed, std::string(kNotPosted));
  try {
    signal.get();
  } catch (const std::future_error&) {
    return fail(FailureKind::Failed, std::string(kChannelClosed));
  }
  return {};
}

}  // namespace mph::previews
