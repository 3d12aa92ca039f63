/*
 * Runs one editing session in which a user sets compression strength, a crop or a trim and
 * compares the source with a rendered preview. Input changes slider_, crop_ or trim_, edits are
 * kept per file in edits_, and schedule_preview then waits briefly before fire_request sends a
 * request through a host callback. The host answers through accept_preview, which drops results of
 * an older generation_, shows the new after view and fades out the one before it. finish and
 * window_will_close deliver the outcome; they exchange a completion callback for null before
 * calling it, so it answers once. Deferred work holds a weak pointer to the editor, so a session
 * must be owned by a shared_ptr before a preview is scheduled.
 */
#include "editor/core/editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "editor/core/file_size.h"
#include "editor/core/json_fields.h"

namespace mph::editor {

namespace {

// Lookups that find nothing return a reference to this object, so it must outlive them and stay an
// object: callers go straight on to contains().
const json kEmpty = json::object();

// Numbers count as well as booleans, with 0 as false. Null, strings, arrays and objects are false.
bool truth(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

// The fallback applies when the key is absent or doc is no object. A key that is present but null
// gives false, even with a fallback of true.
bool flag(const json& doc, const char* key, bool fallback = false) {
  if (!doc.is_object() || !doc.contains(key)) return fallback;
  return truth(doc[key]);
}

using fields::number;
using fields::string_of;

// One decimal number with nothing but white space around it.
std::optional<double> decimal_text(const std::string& text) {
  // Empty or blank text has no first character to find and counts as no number rather than as
  // zero.
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  const std::string core = text.substr(first, last - first + 1);
  // strtod stops at the first character it cannot use, so the end pointer must reach the end of
  // the text. For "12s" it stops at the s and the text is refused.
  char* stop = nullptr;
  const double value = std::strtod(core.c_str(), &stop);
  if (stop != core.c_str() + core.size()) return std::nullopt;
  // Only plain decimal notation: no hexadecimal, infinity or not-a-number words.
  if (core.find_first_of("xXnNiI") != std::string::npos) return std::nullopt;
  // An exponent still passes, and one too large, such as 1e999, comes back as infinity. Callers
  // therefore test the value with isfinite.
  return value;
}

// read_trim_fields compares field text with this exact format to tell whether the user typed
// something, so fields and comparison must both use this function.
std::string fixed3(double v) {
  char out[64];
  std::snprintf(out, sizeof out, "%.3f", v);
  return out;
}

// Six significant digits without trailing zeros, so a stored rate of 15.0 appears in the field as
// 15 and 29.97 as 29.97.
std::string general(double v) {
  char out[64];
  std::snprintf(out, sizeof out, "%g", v);
  return out;
}

// The overload with an error code does not throw when the file is missing or unreadable; the
// caller gets no value and decides what to show. A double holds byte counts exactly up to 2^53.
std::optional<double> size_of(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<double>(size);
}

// Width divided by height, indexed by the item number given to ratio_changed. Item 0 holds 0,
// which means a free shape, so the order here must match the order of the choices offered.
constexpr double kRatios[] = {0, 1, 4.0 / 3, 16.0 / 9, 3.0 / 2, 2.0 / 3, 9.0 / 16};

// Orders results of one request by completeness, so that accept_preview can refuse a step back. A
// missing or other stage, "sample" included, ranks with the full result at 3.
int stage_rank(const json& result) {
  const auto stage = string_of(result, "stage");
  if (stage && (*stage == "frames" || *stage == "draft")) return 1;
  if (stage && *stage == "clip") return 2;
  return 3;
}

}  // namespace

// The list is allocated once and not deleted, so the editors in it are not destroyed during
// program exit. An entry keeps its editor alive until window_will_close has it removed.
std::vector<std::shared_ptr<Editor>>& open_editors() {
  static auto* editors = new std::vector<std::shared_ptr<Editor>>();
  return *editors;
}

// Setup takes two steps because show_file schedules a timer through weak_from_this, which is still
// empty inside the constructor. The view is attached before show_file so that the first state
// reaches it. Without a factory or a view the result is null and the new editor is dropped.
std::shared_ptr<Editor> Editor::create(const json& options, const Callbacks& callbacks, void* webview) {
  auto editor = std::make_shared<Editor>(options, callbacks);
  auto* factory = ports().views;
  auto view = factory ? factory->create(*editor, webview) : nullptr;
  if (!view) return nullptr;
  editor->view_ = std::move(view);
  editor->show_file();
  return editor;
}

// Reads the options into the session's state while view_ is still null; the update methods called
// from here test for that. Options of the wrong type are passed over and leave the member's
// initial value.
Editor::Editor(const json& options, const Callbacks& callbacks) : callbacks_(callbacks) {
  const json& o = options.is_object() ? options : kEmpty;
  options_ = o;
  if (auto id = string_of(o, "editorId")) editor_id_ = *id;
  if (o.contains("labels") && o["labels"].is_object()) labels_ = o["labels"];
  if (auto m = string_of(o, "mode")) mode_ = *m;
  embedded_ = flag(o, "embedded");
  if (o.contains("files") && o["files"].is_array())
    for (const auto& f : o["files"])
      if (f.is_string()) files_.push_back(f.get<std::string>());
  if (o.contains("metadata") && o["metadata"].is_array()) metadata_ = o["metadata"];
  if (o.contains("compressionControls") && o["compressionControls"].is_array())
    compression_controls_ = o["compressionControls"];
  if (o.contains("losslessIndicators") && o["losslessIndicators"].is_array())
    lossless_indicators_ = o["losslessIndicators"];
  comparison_requested_ = flag(o, "comparison", true);
  output_kind_ = string_of(o, "outputKind");
  audio_output_ = output_kind_ == "audio";
  if (o.contains("audioStyle")) audio_style_ = o["audioStyle"];
  if (o.contains("comparisonPosition") && o["comparisonPosition"].is_number())
    comparison_position_ = o["comparisonPosition"].get<double>();
  // A standalone window offers the slider in compress mode. An embedded one can also offer it
  // beside another mode when the host allows it.
  compression_available_ = mode_ == "compress" || (embedded_ && flag(o, "canAdjustCompression"));
  if (embedded_ && !files_.empty()) {
    // The sign is tested before the unsigned read, because -1 would turn into a huge index. Too
    // large a value is brought down to the last file: 7 with three files gives 2.
    if (o.contains("index") && o["index"].is_number_integer() && o["index"].get<std::int64_t>() >= 0)
      index_ = std::min<std::size_t>(o["index"].get<std::uint64_t>(), files_.size() - 1);
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const auto& meta = metadata_of(metadata_, i);
    if (meta.contains("initialEdit") && meta["initialEdit"].is_object()) edits_[i] = meta["initialEdit"];
  }
  // Comes after index_ is settled and after the loop above, so the edit given for the selected
  // file replaces that file's initialEdit.
  if (o.contains("edit") && o["edit"].is_object()) edits_[index_] = o["edit"];
  // The first file's metadata decides for the whole session whether GIF settings are part of a
  // trim, and which widths can be chosen.
  const auto& first = metadata_of(metadata_, 0);
  gif_setup_ = first.contains("gif") && first["gif"].is_object();
  if (gif_setup_ && first["gif"].contains("widths") && first["gif"]["widths"].is_array())
    gif_widths_ = first["gif"]["widths"];

  // These closures hold a plain this pointer, which is sound because trim_ is a member and ends
  // with the editor. A change made on the timeline takes the same path as a typed one, apart from
  // where playback moves.
  trim_.beep = [this] { beep(); };
  trim_.action = [this] { trim_changed(true); };

  // Set before the call below, which overwrites it when the options carry encoderAdjustable.
  encoder_adjustable_ = true;
  update_compression_control(o);
  // Needs default_strength_, so it follows update_compression_control. With no strength given and
  // a default of 60 the slider starts at 60; with neither it keeps its initial value.
  if (embedded_)
    slider_ = o.contains("strength") && o["strength"].is_number() ? o["strength"].get<double>()
                                                                  : default_strength_.value_or(slider_);
}

Editor::~Editor() = default;

// The port is dereferenced without a test, so a scheduler must be installed before an editor is
// created.
Scheduler& Editor::scheduler() const { return *ports().scheduler; }

void Editor::beep() const {
  if (ports().beep) ports().beep();
}

// A label that is missing or not a string gives the built-in wording, so the host may supply a
// partial set.
std::string Editor::text(const std::string& key, const std::string& fallback) const {
  const auto it = labels_.find(key);
  if (it != labels_.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// An index past the end or an entry that is no object gives kEmpty, so callers can look up fields
// without a test. The reference points into the list and holds as long as the list is unchanged.
const json& Editor::metadata_of(const json& list, std::size_t i) {
  if (list.is_array() && i < list.size() && list[i].is_object()) return list[i];
  return kEmpty;
}

const json& Editor::file_metadata() const { return metadata_of(metadata_, index_); }

// ---- lifecycle

bool Editor::active() const {
  // finish takes both completion callbacks, so a standalone editor becomes inactive once it has
  // answered. From then on fire_request sends nothing and accept_preview ignores late results.
  return embedded_ || callbacks_.completion != nullptr || callbacks_.edit_completion != nullptr;
}

void Editor::previous_file() {
  if (index_ == 0) return;
  if (!embedded_) {
    --index_;
    show_file();
    return;
  }
  // An embedded editor does not move index_ itself. It asks the host to select the neighbour, and
  // does so when the current fields are valid; otherwise the user stays on this file.
  if (commit_current_edit()) emit_embedded({{"action", "select"}, {"index", index_ - 1}});
}

void Editor::next_file() {
  // Adding to index_ instead of subtracting from size() keeps the test right for an empty list,
  // where size() - 1 would wrap to a huge number.
  if (index_ + 1 >= files_.size()) return;
  if (!embedded_) {
    ++index_;
    show_file();
    return;
  }
  if (commit_current_edit()) emit_embedded({{"action", "select"}, {"index", index_ + 1}});
}

// Standalone, -1 tells the host that nothing was chosen. Embedded, an open popout is finished
// first, and the editor itself asks to be closed after its edit has been committed, so an invalid
// field keeps it open.
void Editor::cancel() {
  if (!embedded_) return finish(-1);
  if (popout_open_) return finish_popout();
  if (commit_current_edit()) emit_embedded({{"action", "close"}});
}

void Editor::compress() {
  // The choice is made and being written; only closing is left.
  if (saving_) return;
  if (!embedded_) {
    // Text still in the fields is read here, before finish collects the edits, so a value typed
    // just before the button press is included. An invalid field beeps and keeps the window open.
    if ((mode_ == "trim" && !read_trim_fields()) || (mode_ == "crop" && !read_crop_fields())) return beep();
    return finish(slider_integer());
  }
  // The edit is left empty because commit_current_edit has already sent a pending change with its
  // preview request, ahead of this message.
  if (commit_current_edit()) emit_embedded({{"action", "primary"}, {"edit", json::object()}});
}

// Brings typed text into the edit and makes sure the host knows of it before a select, close or
// primary message follows. Returns false, with a beep, when a field cannot be used.
bool Editor::commit_current_edit() {
  if ((mode_ == "trim" && !read_trim_fields()) || (mode_ == "crop" && !read_crop_fields())) {
    beep();
    return false;
  }
  // Compares with what was last loaded or reported for this mode, which finds a change made by
  // reading the fields that has not gone through a change handler.
  const auto it = reported_edits_.find(mode_);
  if (it == reported_edits_.end() || it->second != current_edit()) {
    edit_changed_ = true;
    store_current_edit();
    schedule_preview();
  }
  // A request still waiting is sent now instead of after its delay; otherwise the host would
  // handle the next message with the old edit or strength. With no timer pending there is nothing
  // to hurry.
  if ((edit_changed_ || quality_changed_) && preview_timer_) {
    scheduler().cancel(*preview_timer_);
    preview_timer_.reset();
    fire_request();
  }
  return true;
}

// Drops the fraction, which slider_ can have when it rests on a lossless point or a fractional
// default: 33.4 is sent as 33.
std::int32_t Editor::slider_integer() const { return static_cast<std::int32_t>(slider_); }

// A negative result means cancelled. The pending preview is cancelled first, since its answer
// would no longer be used.
void Editor::finish(std::int32_t result) {
  if (preview_timer_) scheduler().cancel(*preview_timer_);
  preview_timer_.reset();
  if (auto done = std::exchange(callbacks_.edit_completion, nullptr)) {
    if (result >= 0) {
      // File paths are keys in this reply and may hold bytes that are not valid UTF-8. The replace
      // handler substitutes them, where the default one would throw. The text lives for the
      // duration of the call, so the receiver must copy what it keeps.
      const std::string reply = json{{"edits", all_edits()}}.dump(-1, ' ', false, json::error_handler_t::replace);
      done(callbacks_.context, reply.c_str());
    } else {
      done(callbacks_.context, nullptr);
    }
  }
  // 101 lies outside the slider's range of 0 to 100 and stands for the tool's own default, which
  // keeps it apart from a chosen strength.
  if (auto done = std::exchange(callbacks_.completion, nullptr))
    done(callbacks_.context, result >= 0 && using_tool_default_ ? 101 : result);
  // A right-click choice is written after the window's answer; the window stays with its progress, so that
  // the user sees the file being made, until the opener says it is done.
  const auto stay = options_.find("stayWhileSaving");
  // closed_ is tested after the callbacks have run, as one of them may have closed the window.
  // Once saving_ is set, compress ignores further presses and update_saving decides when to close.
  if (result >= 0 && !embedded_ && !closed_ && !saving_ && view_ && stay != options_.end() && stay->is_boolean() &&
      stay->get<bool>()) {
    saving_ = true;
    view_->show_saving(text("saving", "Saving…"), text("savingDetail", ""));
    return;
  }
  close_window();
}

// Works during saving alone. A true "done" closes the window, and an update without a fraction
// leaves the progress as it is. A fraction of 1.4 is shown as 1, while one that is no finite
// number shows progress of unknown length.
void Editor::update_saving(const json& update) {
  if (!saving_ || closed_) return;
  const auto done = update.find("done");
  if (done != update.end() && done->is_boolean() && done->get<bool>()) return close_window();
  const auto fraction = update.find("fraction");
  if (!view_ || fraction == update.end()) return;
  if (fraction->is_number() && std::isfinite(fraction->get<double>()))
    view_->set_saving_progress(std::clamp(fraction->get<double>(), 0.0, 1.0));
  else
    view_->set_saving_progress(std::nullopt);
}

// If closing the view already leads to window_will_close, the call after it returns at once
// because closed_ is set.
void Editor::close_window() {
  if (closed_) return;
  if (view_) view_->close();
  window_will_close();
}

// The single place where a session ends, however it was closed. closed_ is set first so that a
// callback or view call that leads back here does nothing.
void Editor::window_will_close() {
  if (closed_) return;
  closed_ = true;
  if (preview_timer_) scheduler().cancel(*preview_timer_);
  preview_timer_.reset();
  if (after_transition_timer_) scheduler().cancel(*after_transition_timer_);
  after_transition_timer_.reset();
  if (retiring_after_view_) remove_after_view(*retiring_after_view_);
  retiring_after_view_.reset();
  // After finish both callbacks are null, so a host that has its answer gets no second one. A
  // window closed without a choice reports -1 and null.
  if (auto done = std::exchange(callbacks_.completion, nullptr)) done(callbacks_.context, -1);
  if (auto done = std::exchange(callbacks_.edit_completion, nullptr)) done(callbacks_.context, nullptr);
  if (current_after_view_) remove_after_view(*current_after_view_);
  current_after_view_.reset();
  // The editor leaves the set on the next turn, so a result already on its way still finds it.
  std::weak_ptr<Editor> self = weak_from_this();
  scheduler().next_turn([self] {
    auto editor = self.lock();
    if (!editor) return;
    auto& editors = open_editors();
    editors.erase(std::remove(editors.begin(), editors.end(), editor), editors.end());
  });
}

void Editor::dispose_embedded() {
  if (!embedded_) return;
  dismiss_popout();
  // Clearing this makes a second call return at once. It also lets active() turn false once the
  // completions are gone, so late previews are ignored.
  embedded_ = false;
  window_will_close();
  // No message may go out with the context once it is released.
  callbacks_.embedded_request = nullptr;
  // The context may be gone after this call, so the release comes after window_will_close, which
  // still passes the context to the completions.
  if (auto release = std::exchange(callbacks_.embedded_release, nullptr)) release(callbacks_.context);
  if (view_) view_->close();
}

// Brings the state that depends on the file in line with index_, then loads its edit and asks for
// a preview. A strength the user chose is carried from file to file; the tool default is looked up
// anew.
void Editor::show_file() {
  if (index_ < compression_controls_.size() && compression_controls_[index_].is_object()) {
    update_compression_control(compression_controls_[index_]);
    if (using_tool_default_) {
      // With no known default the slider rests at 0 as a placeholder. unknown_strength_ records
      // this, so that the position is not taken for a real choice at the lossless point.
      slider_ = default_strength_.value_or(0);
      if (!default_strength_) unknown_strength_ = true;
      update_compression_reset();
    }
  }
  // A file without an indicator passes null, which clears what the previous file had set.
  update_lossless_indicator(index_ < lossless_indicators_.size() ? lossless_indicators_[index_] : json());
  source_visual_ = index_ < files_.size() && visual_file(files_[index_]);
  after_visual_available_ = true;
  // Reset before configure_active_edit, which hands this position to trim_.
  playback_position_ = 0;
  trim_.reset_history();
  configure_active_edit();
  schedule_preview();
}

// Loads the stored edit of the current file into the crop or trim model and its text fields.
// Without a stored edit the result is the full picture or the whole duration.
void Editor::configure_active_edit() {
  const auto& meta = file_metadata();
  const auto stored_it = edits_.find(index_);
  const json& stored = stored_it != edits_.end() ? stored_it->second : kEmpty;
  if (mode_ == "crop") {
    crop_.media_width = number(meta, "width");
    crop_.media_height = number(meta, "height");
    const double w = crop_.media_width, h = crop_.media_height;
    if (stored.contains("crop") && stored["crop"].is_object() && w > 0 && h > 0) {
      const auto& c = stored["crop"];
      // Stored edits are in pixels and the model holds fractions of the picture, so 480 in a width
      // of 1920 becomes 0.25. The size test above keeps a missing size from causing a division by
      // zero.
      crop_.x = number(c, "x") / w;
      crop_.y = number(c, "y") / h;
      crop_.width = number(c, "width") / w;
      crop_.height = number(c, "height") / h;
    } else {
      crop_.x = crop_.y = 0;
      crop_.width = crop_.height = 1;
    }
    update_crop_dimensions();
  } else if (mode_ == "trim") {
    const double duration = number(meta, "duration");
    trim_.duration = duration;
    const json& t = stored.contains("trim") && stored["trim"].is_object() ? stored["trim"] : kEmpty;
    trim_.start = number(t, "start", 0);
    // The end falls back to the duration, so a file with no stored trim keeps its full length.
    trim_.end = number(t, "end", duration);
    std::vector<double> cuts;
    if (t.contains("cuts") && t["cuts"].is_array())
      for (const auto& c : t["cuts"])
        if (c.is_number()) cuts.push_back(c.get<double>());
    std::vector<TimeRange> removed;
    if (t.contains("removed") && t["removed"].is_array())
      for (const auto& r : t["removed"]) removed.push_back({number(r, "start"), number(r, "end")});
    std::vector<SpeedSegment> speeds;
    // A segment without a rate counts as normal speed, 1.
    if (t.contains("speeds") && t["speeds"].is_array())
      for (const auto& s : t["speeds"]) speeds.push_back({number(s, "start"), number(s, "end"), number(s, "rate", 1)});
    trim_.set_speeds(std::move(speeds));
    trim_.set_cuts(std::move(cuts));
    trim_.set_removed(std::move(removed));
    trim_.set_position(playback_position_);
    const json& gif = stored.contains("gif") && stored["gif"].is_object() ? stored["gif"] : kEmpty;
    // A file without stored GIF settings keeps the rate and width already in the controls, so a
    // choice carries over to the next file.
    if (gif.contains("frameRate") && gif["frameRate"].is_number())
      gif_rate_field_ = general(gif["frameRate"].get<double>());
    if (gif.contains("width"))
      for (std::size_t i = 0; i < gif_widths_.size(); ++i)
        if (gif_widths_[i].is_object() && gif_widths_[i].value("value", json()) == gif["width"]) gif_width_item_ = i;
    update_trim_fields();
  }
  // Records the loaded state as already reported; otherwise commit_current_edit would take opening
  // a file for a change by the user.
  reported_edits_[mode_] = current_edit();
}

// ---- preview requests

void Editor::schedule_preview() {
  // While suspended, the need for a preview is noted and neither the generation nor a timer
  // changes.
  if (suspended_) {
    refresh_after_resume_ = true;
    return;
  }
  // Raised when the change happens, not when the request goes out, so an answer arriving during
  // the delay is already refused as old.
  ++generation_;
  if (preview_timer_) scheduler().cancel(*preview_timer_);
  if (after_transition_timer_) scheduler().cancel(*after_transition_timer_);
  after_transition_timer_.reset();
  // Timers and fade handlers that captured the old number see the difference and stop.
  ++transition_version_;
  preview_updating_ = true;
  if (view_) {
    view_->blur_after_views();
    view_->set_after_label(text("updating", "After · Compressing preview…"), std::nullopt);
    view_->layout_comparison();
    view_->set_compress_enabled(true);
  }
  std::weak_ptr<Editor> self = weak_from_this();
  // Each call replaces the timer before it, so a drag with steps closer than 0.12 seconds sends
  // one request at its end. Until a first result has been shown there is no drag to wait for, and
  // 0.01 seconds is enough.
  preview_timer_ = scheduler().after(displayed_stage_ == 0 ? 0.01 : 0.12, [self] {
    if (auto editor = self.lock()) {
      // Cleared before the request, because commit_current_edit reads a set timer as a request
      // still to be sent.
      editor->preview_timer_.reset();
      editor->fire_request();
    }
  });
}

// Gathers position, duration and rate, then uses the first callback present, in the order
// embedded, edit, plain. The three differ in how much they carry: the plain one has no edit.
void Editor::fire_request() {
  if (!active()) return;
  if (!callbacks_.request && !callbacks_.edit_request && !callbacks_.embedded_request) return;
  const auto& meta = file_metadata();
  double duration = view_ ? view_->source_duration() : 0;
  // The view's own duration is preferred and the metadata fills in when it is zero, negative or
  // not finite. If neither is usable, 0 goes out.
  if (!(std::isfinite(duration) && duration > 0)) duration = number(meta, "duration");
  if (!std::isfinite(duration)) duration = 0;
  double rate = view_ ? view_->source_frame_rate() : 0;
  // Written as a negated comparison so that a not-a-number rate also fails it. With no usable rate
  // from view or metadata, 30 is sent.
  if (!(rate > 0)) rate = number(meta, "frameRate");
  if (!(rate > 0)) rate = 30;
  requested_position_ = std::isfinite(playback_position_) ? std::max(playback_position_, 0.0) : 0;

  if (callbacks_.embedded_request) {
    const int changed = edit_changed_ || quality_changed_ ? 1 : 0;
    emit_embedded({{"action", "preview"},
                   {"generation", generation_},
                   {"position", requested_position_},
                   {"duration", duration},
                   {"frameRate", rate},
                   {"mode", mode_},
                   {"edit", edit_changed_ ? current_edit() : json::object()},
                   {"strength", slider_integer()},
                   {"usingDefault", using_tool_default_},
                   {"changed", changed},
                   {"qualityChanged", quality_changed_}});
    // The host now has this edit, so it becomes the baseline for commit_current_edit, and the
    // flags start again from false for the next request.
    if (edit_changed_) reported_edits_[mode_] = current_edit();
    quality_changed_ = false;
    edit_changed_ = false;
  } else if (callbacks_.edit_request) {
    // When the source player is hidden there is no moving picture to compare, so a still frame is
    // enough for a video.
    const bool poster_only = view_ && view_->source_player_hidden() && flag(meta, "video");
    const std::string message = json{{"index", index_},
                                     {"generation", generation_},
                                     {"position", requested_position_},
                                     {"duration", duration},
                                     {"frameRate", rate},
                                     {"edit", current_edit()},
                                     {"posterOnly", poster_only ? 1 : 0}}
                                    .dump(-1, ' ', false, json::error_handler_t::replace);
    callbacks_.edit_request(callbacks_.context, message.c_str());
  } else {
    callbacks_.request(callbacks_.context, index_, using_tool_default_ ? 101 : slider_integer(), generation_,
                       requested_position_, duration, rate);
  }
}

// Does nothing without an embedded callback, so shared code such as the fade can report without
// asking which kind of editor it runs in. The text passed on is valid during the call.
void Editor::emit_embedded(const json& message) {
  if (!callbacks_.embedded_request) return;
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  callbacks_.embedded_request(callbacks_.context, text.c_str());
}

// ---- preview results

void Editor::accept_preview(const json& result) {
  if (!active() || !result.is_object()) return;
  const auto generation = result.find("generation");
  // The sign is tested before the unsigned read, as -1 would wrap to a large number. A result for
  // an older generation is dropped without a message, since a newer request is under way.
  if (generation == result.end() || !generation->is_number_integer() || generation->get<std::int64_t>() < 0 ||
      generation->get<std::uint64_t>() != generation_)
    return;
  auto path = string_of(result, "path");
  const bool source_preview = flag(result, "sourcePreview");
  if (source_preview && index_ < files_.size()) path = files_[index_];
  const bool has_estimate = result.contains("estimatedBytes") && result["estimatedBytes"].is_number();
  const double estimate = has_estimate ? result["estimatedBytes"].get<double>() : 0;
  const bool processing =
      result.contains("processing") && result["processing"].is_number()
          ? result["processing"].get<double>() != 0
          : (result.contains("processing") && result["processing"].is_boolean() && result["processing"].get<bool>());

  if (!path) {
    // Without a path there is nothing new to show, so the present after view stays and just its
    // label changes. A positive estimate takes precedence over the failure text.
    if (estimate > 0) return show_estimated_size(estimate, processing);
    if (view_) {
      view_->set_after_label(text("previewFailed", "Preview unavailable — try another setting"),
                             string_of(result, "error"));
      view_->layout_comparison();
    }
    return;
  }

  const int rank = stage_rank(result);
  // Within one request a clip (2) arriving after the full result (3) is ignored, while an equal
  // rank replaces what is shown. A new generation may start again at 1.
  if (displayed_generation_ == generation_ && rank < displayed_stage_) return;
  displayed_generation_ = generation_;
  displayed_stage_ = rank;

  const auto& meta = file_metadata();
  std::optional<std::string> playback = string_of(result, "playbackPath");
  if (!playback && source_preview && index_ < metadata_.size()) playback = string_of(meta, "playbackPath");
  const bool video =
      result.contains("video") && result["video"].is_boolean() ? result["video"].get<bool>() : movie_file(*path);
  auto* media = ports().media;
  bool playable = false;
  // The order matters: a poster is a still even if its path names a movie, a separate playback
  // file is judged in place of the output, and for other videos the host's numeric answer saves
  // asking the media port.
  if (flag(result, "poster"))
    playable = false;
  else if (playback)
    playable = media && media->playable(*playback);
  else if (!video)
    playable = media && media->playable(*path);
  else if (result.contains("playable") && result["playable"].is_number())
    playable = result["playable"].get<double>() != 0;
  else
    playable = media && media->video_playable(*path);

  std::optional<std::string> image = string_of(result, "posterPath");
  // For a poster result the path itself is the picture, unless a separate posterPath is given.
  if (!image && flag(result, "poster")) image = path;
  if (!image && !playable && source_preview) image = string_of(meta, "poster");
  // A picture that cannot be loaded is dropped before the next line, so that a video without a
  // player or a usable image counts as unavailable.
  if (image && !(media && media->image_loads(*image))) image.reset();
  const bool unavailable = video && !playable && !image;

  if (image)
    after_visual_available_ = true;
  else if (unavailable)
    after_visual_available_ = false;
  else
    after_visual_available_ = visual_file(*path);
  // The reveal needs a comparison that was asked for and something visible on both sides.
  if (view_) view_->set_reveal(comparison_requested_ && source_visual_ ? after_visual_available_ : false);

  taken_result_ = result;
  const auto shown = replace_after_view(playable, image, unavailable, playback.value_or(*path));
  // Cleared before the transition starts, because its timer gives up while an update is marked as
  // running.
  preview_updating_ = false;
  transition_to_after_view(shown, result);
  if (!view_) return;

  const auto style = ports().number_style ? ports().number_style() : current_number_style();
  if (audio_output_) {
    // Sound is compared by its plots: the label, which the after plot takes as its caption, gives the size.
    view_->set_after_label(text("after", "After") + " · " +
                               file_size_text(has_estimate ? estimate : size_of(*path).value_or(0), style) +
                               (has_estimate ? " · " + text("estimated", "estimated") : std::string()),
                           std::nullopt);
    view_->layout_comparison();
    return;
  }

  const auto stage = string_of(result, "stage");
  // Partial results get an estimate or a stage name as their label. The size of a sample on disk
  // is not compared with the source, as it says nothing about the complete file.
  if (stage && *stage != "full") {
    if (estimate > 0) {
      show_estimated_size(estimate, processing);
    } else {
      const std::string label = *stage == "draft" ? text("draftReady", "After · Draft · Updating preview…")
                                : *stage == "frames"
                                    ? text("framesReady", "After · Nearby frames · Preparing a short preview…")
                                : *stage == "sample" ? text("sampleReady", "After · Sample preview")
                                                     : text("clipReady", "After · Sample · Updating preview…");
      view_->set_after_label(label, text("samplePreview", "Sample preview. Compress saves the complete file."));
    }
    view_->set_compress_enabled(true);
    view_->layout_comparison();
    return;
  }

  const double source = index_ < files_.size() ? size_of(files_[index_]).value_or(0) : 0;
  const double output = size_of(*path).value_or(0);
  std::string label;
  if (mode_ == "compress") {
    // The change is relative to the source: 1,000,000 to 750,000 bytes gives 25.0%. The lower
    // bound of 1 avoids a division by zero when the source is empty or unreadable.
    const double change = std::abs(output - source) * 100 / std::max(source, 1.0);
    char percent[64];
    // A small change would round to 0.0%, so it is shown as below 0.1%: 1,000,000 to 999,900 bytes
    // is 0.01%. Equal sizes get their own wording further down.
    if (change < 0.1)
      std::snprintf(percent, sizeof percent, "<0.1%%");
    else
      std::snprintf(percent, sizeof percent, "%.1f%%", change);
    std::string one_decimal(percent);
    // Puts the user's decimal sign in place of the point, also in the text for less than 0.1%.
    if (style.decimal != ".") {
      const auto point = one_decimal.find('.');
      if (point != std::string::npos) one_decimal.replace(point, 1, style.decimal);
    }
    const std::string comparison =
        std::trunc(output) == std::trunc(source)
            ? text("sameSize", "Same size")
            : one_decimal + " " + (output > source ? text("larger", "larger") : text("smaller", "smaller"));
    label = text("after", "After") + " · " + file_size_text(output, style) + " · " + comparison;
  } else {
    label = text("after", "After") + " · " +
            (flag(result, "poster") ? text("framePreview", "Frame preview") : file_size_text(output, style));
  }
  char bytes[160];
  std::snprintf(bytes, sizeof bytes, "\n%.0f → %.0f bytes", source, output);
  std::string tooltip = text("fullPreview", "Full file compressed with the selected settings") + bytes;
  // A still frame replaces the label and tooltip built above, so the user is told that a single
  // frame is on show. The percentage is then left out even in compress mode.
  if (image) {
    label =
        text("after", "After") + " · " + file_size_text(output, style) + " · " + text("framePreview", "Frame preview");
    tooltip = text("framePreviewHint", "Frame decoded from the converted file. Seek to compare another frame.");
  }
  view_->set_after_label(label, tooltip);
  view_->set_compress_enabled(true);
  view_->layout_comparison();
}

// The tilde marks the size as an estimate, and a trailing ellipsis shows that work is still going
// on.
void Editor::show_estimated_size(double estimate, bool processing) {
  if (!view_) return;
  const auto style = ports().number_style ? ports().number_style() : current_number_style();
  view_->set_after_label(
      text("after", "After") + " · ~" + file_size_text(estimate, style) + " · " + text("estimated", "estimated") +
          (processing ? "…" : ""),
      text("samplePreview", "Estimated full-file size from a sample. Convert saves the complete file."));
  view_->layout_comparison();
}

std::uint64_t Editor::replace_after_view(bool playable, const std::optional<std::string>& image, bool unavailable,
                                         const std::string& path) {
  if (after_transition_timer_) scheduler().cancel(*after_transition_timer_);
  after_transition_timer_.reset();
  ++transition_version_;
  // If a fade is unfinished, the older view is the one on screen and stays as the one to fade
  // from. With 1 fading to 2 when 3 arrives, 1 remains retiring, 2 is removed and 3 becomes
  // current.
  const auto retiring = retiring_after_view_ ? retiring_after_view_ : current_after_view_;
  if (current_after_view_ && current_after_view_ != retiring) remove_after_view(*current_after_view_);
  const auto id = next_view_id_++;
  // A playable result wins over its picture. An unavailable video also gets a frame view, without
  // an image, instead of being opened as a document.
  const auto kind = playable                 ? AfterViewKind::Player
                    : (image || unavailable) ? AfterViewKind::Frame
                                             : AfterViewKind::Document;
  if (view_) view_->show_after_view(id, kind, path, image);
  retiring_after_view_ = retiring;
  current_after_view_ = id;
  return id;
}

// Waits for the new view to be ready before the old one fades, so that no empty area shows between
// them. It also tells an embedded host when the result is on screen.
void Editor::transition_to_after_view(std::uint64_t shown, const json& result) {
  const auto version = transition_version_;
  const auto retiring = retiring_after_view_;
  std::weak_ptr<Editor> self = weak_from_this();
  const std::string rendered_path = string_of(result, "path").value_or("");
  const std::string stage = string_of(result, "stage").value_or("full");
  // Polls every 0.03 seconds; returning true keeps the timer and false ends it. The values are
  // captured as they are now, because members may belong to a newer result by the time it runs.
  after_transition_timer_ = scheduler().every(0.03, [self, shown, version, retiring, rendered_path, stage] {
    auto editor = self.lock();
    if (!editor || editor->closed_ || editor->preview_updating_ || editor->transition_version_ != version) return false;
    if (!editor->view_ || !editor->view_->after_view_ready(shown)) return true;
    // This timer ends by its return value, so the handle is cleared here and nobody cancels it
    // later.
    editor->after_transition_timer_.reset();
    editor->emit_embedded({{"action", "rendered"},
                           {"generation", editor->generation_},
                           {"path", rendered_path},
                           {"stage", stage},
                           {"content", editor->view_->after_view_shows_content(shown)}});
    if (retiring) {
      // With reduced motion the fade takes no time but goes through the same completion, which
      // removes the old view.
      const bool still = ports().media && ports().media->reduce_motion();
      editor->view_->cross_fade(shown, *retiring, still ? 0 : 0.18, [self, retiring, version] {
        auto e = self.lock();
        // If a newer preview began during the fade, the old view is left for replace_after_view,
        // which still knows it as the retiring one.
        if (!e || e->retiring_after_view_ != retiring || e->preview_updating_ || e->transition_version_ != version)
          return;
        e->remove_after_view(*retiring);
        e->retiring_after_view_.reset();
      });
    }
    return false;
  });
}

void Editor::remove_after_view(std::uint64_t id) {
  if (view_) view_->remove_after_view(id);
}

// ---- strength

void Editor::update_compression_control(const json& d) {
  if (!d.is_object()) return;
  if (d.contains("defaultStrength")) {
    if (d["defaultStrength"].is_number())
      default_strength_ = d["defaultStrength"].get<double>();
    else
      default_strength_.reset();
  }
  if (d.contains("usingDefault")) using_tool_default_ = truth(d["usingDefault"]);
  if (d.contains("sourceDefault")) source_default_ = truth(d["sourceDefault"]);
  if (d.contains("unknownStrength")) unknown_strength_ = truth(d["unknownStrength"]);
  if (d.contains("encoderAdjustable")) encoder_adjustable_ = truth(d["encoderAdjustable"]);
  if (view_) view_->set_slider(slider_, slider_enabled());
  update_compression_reset();
}

// The argument may be null, or compression may not be offered; both clear the range, point and
// scope left by the previous file.
void Editor::update_lossless_indicator(const json& d) {
  const bool usable = compression_available_ && d.is_object();
  const auto kind = usable ? string_of(d, "kind") : std::nullopt;
  lossless_range_ = kind && *kind == "range";
  lossless_point_ = kind && *kind == "point";
  lossless_position_ = lossless_point_ ? number(d, "position") : 0;
  lossless_scope_ = usable ? string_of(d, "scope").value_or("") : "";
  update_compression_reset();
}

std::string Editor::lossless_label() const {
  return lossless_range_ ? text("losslessRange", "Lossless throughout") : text("losslessPoint", "Lossless");
}

// A known scope picks the hint. Other scopes, and an empty one, fall back to a text for the whole
// range or for a single point.
std::string Editor::lossless_tooltip() const {
  static const std::map<std::string, std::pair<const char*, const char*>> kScopes{
      {"image", {"losslessImageHint", "Lossless pixel encoding. Resizing and other edits still change the image."}},
      {"document",
       {"losslessDocumentHint", "Recompresses PDF streams without resampling images or changing page content."}},
      {"video",
       {"losslessVideoEncodingHint",
        "Lossless video encoding. Pixel format, audio and other edits have their own settings."}},
      {"audio",
       {"losslessAudioHint",
        "Compression preserves decoded audio samples. Resampling, bit depth, channels and filters have their own "
        "settings."}}};
  if (const auto scope = kScopes.find(lossless_scope_); scope != kScopes.end())
    return text(scope->second.first, scope->second.second);
  return lossless_range_
             ? text("losslessRangeHint",
                    "PNG compression preserves pixels at every slider position. Other edits still apply.")
             : text("losslessVideoHint",
                    "Preserves the original file exactly, including video, audio and metadata. Same file size.");
}

void Editor::level_changed(double value, bool /*dragging*/) {
  slider_ = std::min(std::max(value, 0.0), 100.0);
  if (lossless_point_) {
    // Snaps within 4 units of width on a track 16 narrower than the slider, converted to the scale
    // of 100. A width of 416 gives 400 / 400 = 1 step. The lower bound of 40 avoids dividing by
    // zero and the cap of 2 limits the pull on a narrow slider.
    const double reach = std::min(400 / std::max(slider_width_ - 16, 40.0), 2.0);
    if (std::abs(slider_ - lossless_position_) <= reach) slider_ = lossless_position_;
  }
  // The view is set from slider_ again, but no choice is recorded and no preview requested.
  if (suspended_ || !encoder_adjustable_) {
    if (view_) view_->set_slider(slider_, slider_enabled());
    return;
  }
  quality_changed_ = true;
  using_tool_default_ = false;
  unknown_strength_ = false;
  // Strengths move in whole steps except at the lossless point. Rounding a point at 33.4 would
  // leave the slider 0.4 away, and it would no longer count as lossless.
  if (!(lossless_point_ && std::abs(slider_ - lossless_position_) < 0.001)) slider_ = std::round(slider_);
  if (view_) view_->set_slider(slider_, slider_enabled());
  update_compression_reset();
  schedule_preview();
}

// Returns to the tool's default. Without a known value the slider goes to 0 as a placeholder, and
// the host is told by the default flag or by 101 instead of the position.
void Editor::reset_compression() {
  if (!compression_available_ || using_tool_default_) return;
  using_tool_default_ = true;
  unknown_strength_ = !default_strength_;
  slider_ = default_strength_.value_or(0);
  if (view_) view_->set_slider(slider_, slider_enabled());
  quality_changed_ = true;
  update_compression_reset();
  schedule_preview();
}

// The titles that update_compression_reset can show, listed with the same keys and fallbacks. A
// change in one place must be made in the other.
std::vector<std::string> Editor::reset_titles() const {
  return {text("sameAsSource", "Same as source"), text("defaultQuality", "Default"), text("resetQuality", "Reset")};
}

void Editor::update_compression_reset() {
  // Worked out before the view is tested, so the state is right without a view. A placeholder
  // strength does not count, though its 0 may equal the point's position.
  at_lossless_point_ = lossless_point_ && !unknown_strength_ && std::abs(slider_ - lossless_position_) < 0.001;
  if (!view_) return;
  const std::string title = using_tool_default_ ? (source_default_ ? text("sameAsSource", "Same as source")
                                                                   : text("defaultQuality", "Default"))
                                                : text("resetQuality", "Reset");
  view_->set_reset_title(title, compression_available_);
  const bool lossless = at_lossless_point_ || lossless_range_;
  const std::string lossless_text = text("losslessPoint", "Lossless");
  view_->set_low_end_label(lossless ? lossless_text : text("higherQuality", "Higher quality"),
                           lossless_point_ || lossless_range_ ? std::optional(lossless_tooltip()) : std::nullopt,
                           lossless ? std::optional(lossless_text) : std::nullopt);
}

// ---- edits

json Editor::current_edit() const {
  if (mode_ == "crop") {
    // The small addition absorbs rounding from pixels to fractions and back: 29 / 100 * 100 comes
    // out just under 29, and floor alone would make it 28.
    const double W = crop_.media_width, H = crop_.media_height, e = 1e-7;
    double x = std::max(std::floor(crop_.x * W + e), 0.0);
    double y = std::max(std::floor(crop_.y * H + e), 0.0);
    double w = std::max(std::min(std::floor(crop_.width * W + e), W - x), 1.0);
    double h = std::max(std::min(std::floor(crop_.height * H + e), H - y), 1.0);
    // Video sizes are made even, with 2 as the least, so 101 becomes 100. The corner then moves to
    // fit: at x 99 in a width of 100, a width of 1 grows to 2 and x becomes 98.
    if (flag(file_metadata(), "video")) {
      w = std::max(std::floor(w / 2) * 2, 2.0);
      h = std::max(std::floor(h / 2) * 2, 2.0);
      x = std::max(std::min(x, W - w), 0.0);
      y = std::max(std::min(y, H - h), 0.0);
    }
    return {{"crop",
             {{"x", static_cast<std::int64_t>(x)},
              {"y", static_cast<std::int64_t>(y)},
              {"width", static_cast<std::int64_t>(w)},
              {"height", static_cast<std::int64_t>(h)}}}};
  }
  if (mode_ == "trim") {
    json edit{{"trim", to_json(trim_.snapshot())}};
    if (gif_setup_) {
      // The rate is what was typed if it is valid, else the stored one, else 15. A half-typed rate
      // therefore does not wipe out the last good value.
      json rate = 15;
      if (auto typed = gif_frame_rate_value()) {
        rate = *typed;
      } else {
        const auto it = edits_.find(index_);
        if (it != edits_.end() && it->second.contains("gif") && it->second["gif"].is_object() &&
            it->second["gif"].contains("frameRate") && it->second["gif"]["frameRate"].is_number())
          rate = it->second["gif"]["frameRate"];
      }
      json width = "640";
      if (gif_width_item_ && *gif_width_item_ < gif_widths_.size() && gif_widths_[*gif_width_item_].is_object() &&
          gif_widths_[*gif_width_item_].contains("value"))
        width = gif_widths_[*gif_width_item_]["value"];
      edit["gif"] = {{"frameRate", rate}, {"width", width}};
    }
    return edit;
  }
  // Compress and preview modes have no edit of their own, so storing this result adds nothing.
  return json::object();
}

// Merges by key instead of replacing, so storing a trim keeps a crop made earlier on the same
// file.
void Editor::store_current_edit() {
  json entry = edits_.count(index_) && edits_[index_].is_object() ? edits_[index_] : json::object();
  const json edit = current_edit();
  for (const auto& [key, value] : edit.items()) entry[key] = value;
  edits_[index_] = entry;
}

// Makes one edit for each file, and files without a stored edit get the current crop or trim
// fitted to them. A crop is carried over as fractions: half the width is 960 on a 1920 picture and
// 640 on a 1280 one.
json Editor::all_edits() const {
  json out = json::object();
  const json current = current_edit();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    json edit;
    if (const auto it = edits_.find(i); it != edits_.end()) {
      edit = it->second;
    } else if (mode_ == "crop") {
      const auto& meta = metadata_of(metadata_, i);
      const double W = number(meta, "width"), H = number(meta, "height");
      edit = json::object();
      // A file of unknown size gets an empty edit, since fractions cannot be turned into pixels.
      if (W > 0 && H > 0) {
        double x = std::floor(crop_.x * W), y = std::floor(crop_.y * H);
        double w = std::max(std::min(std::floor(crop_.width * W), W - x), 1.0);
        double h = std::max(std::min(std::floor(crop_.height * H), H - y), 1.0);
        if (flag(meta, "video")) {
          w = std::max(std::floor(w / 2) * 2, 2.0);
          h = std::max(std::floor(h / 2) * 2, 2.0);
          x = std::max(std::min(x, W - w), 0.0);
          y = std::max(std::min(y, H - h), 0.0);
        }
        edit["crop"] = {{"x", static_cast<std::int64_t>(x)},
                        {"y", static_cast<std::int64_t>(y)},
                        {"width", static_cast<std::int64_t>(w)},
                        {"height", static_cast<std::int64_t>(h)}};
      }
    } else {
      const json& trim = current.contains("trim") ? current["trim"] : kEmpty;
      const double duration = number(metadata_of(metadata_, i), "duration");
      double end = number(trim, "end", trim_.end);
      if (duration > 0) end = std::min(end, duration);
      // Keeps at least 0.04 seconds where the file allows it. A trim from 5 to 20 becomes 5 to 10
      // in a file of 10 seconds, and 2.96 to 3 in one of 3 seconds.
      const double start = std::min(number(trim, "start", trim_.start), std::max(end - 0.04, 0.0));
      edit = {{"trim", {{"start", start}, {"end", end}}}};
    }
    // The path is the key, so a path listed twice keeps the edit of its later entry.
    out[files_[i]] = edit;
  }
  return out;
}

void Editor::update_crop_dimensions() {
  const json edit = mode_ == "crop" ? current_edit() : json();
  if (!edit.contains("crop")) return;
  // The field names double as keys of the crop object, so crop_fields_ may hold x, y, width and
  // height and no other name. What appears is the adjusted rectangle, not the raw fractions.
  for (auto& [key, text] : crop_fields_) text = std::to_string(edit["crop"][key].get<std::int64_t>());
}

// Checks the typed numbers and moves the crop to them. Text that is no whole number is refused,
// while numbers out of range are brought into the picture. The model is untouched until the checks
// have passed, and edits_ is left to crop_changed.
bool Editor::read_crop_fields() {
  std::map<std::string, double> typed;
  for (const auto& [key, text] : crop_fields_) {
    const auto v = decimal_text(text);
    if (!v || !std::isfinite(*v) || std::trunc(*v) != *v) return false;
    typed[key] = *v;
  }
  const double W = crop_.media_width, H = crop_.media_height;
  // An unknown size is refused here because the last steps divide by it.
  if (W < 1 || H < 1) return false;
  // Size is settled before position, which depends on the room left. In a picture 1920 wide, a
  // width of 5000 becomes 1920 and x then has to be 0.
  double w = std::max(std::min(W, typed["width"]), 1.0);
  double h = std::max(std::min(H, typed["height"]), 1.0);
  if (flag(file_metadata(), "video")) {
    w = std::max(std::floor(w / 2) * 2, 2.0);
    h = std::max(std::floor(h / 2) * 2, 2.0);
  }
  const double x = std::max(std::min(W - w, typed["x"]), 0.0);
  const double y = std::max(std::min(H - h, typed["y"]), 0.0);
  const json before = current_edit()["crop"];
  // A typed size breaks the chosen ratio, so the ratio goes back to free. Typing a new position
  // alone keeps it.
  if (w != before["width"].get<double>() || h != before["height"].get<double>()) {
    crop_.ratio = 0;
    ratio_item_ = 0;
  }
  crop_.x = x / W;
  crop_.y = y / H;
  crop_.width = w / W;
  crop_.height = h / H;
  return true;
}

// The fields are rewritten first, so that they show the adjusted pixels, and the edit is stored
// before the preview is scheduled.
void Editor::crop_changed() {
  if (suspended_ || mode_ != "crop") return;
  edit_changed_ = true;
  update_crop_dimensions();
  store_current_edit();
  schedule_preview();
}

void Editor::crop_text_changed() {
  if (mode_ != "crop") return;
  const json before = current_edit();
  if (read_crop_fields()) {
    // Compares whole edits, so leaving a field without a real change costs no preview.
    if (current_edit() != before) crop_changed();
  } else {
    beep();
    // Puts the last valid numbers back in place of the refused text.
    update_crop_dimensions();
  }
}

void Editor::reset_crop() {
  crop_.x = crop_.y = 0;
  crop_.width = crop_.height = 1;
  ratio_item_ = 0;
  crop_.ratio = 0;
  crop_changed();
}

void Editor::ratio_changed(int item) {
  if (item < 0 || item >= static_cast<int>(std::size(kRatios))) return;
  ratio_item_ = item;
  const double r = kRatios[item];
  crop_.ratio = r;
  if (r > 0) {
    // The share of the width that the ratio takes at full height. A square in 1920 by 1080 gives
    // 0.5625, so the crop is 0.5625 wide, fully high and starts at 0.21875. Above 1 the width is
    // full and the height shrinks to 1 / a instead.
    const double a = crop_.media_height * r / std::max(crop_.media_width, 1.0);
    const double w = std::min(a, 1.0);
    const double h = std::min(1 / std::max(a, 0.001), 1.0);
    crop_.x = (1 - w) * 0.5;
    crop_.y = (1 - h) * 0.5;
    crop_.width = w;
    crop_.height = h;
  }
  crop_changed();
}

void Editor::update_trim_fields() {
  start_field_ = fixed3(trim_.start);
  end_field_ = fixed3(trim_.end);
}

// Checks the fields and, when they hold, moves the trim and stores the edit at once. Callers that
// need to detect a change must therefore take their copy before calling.
bool Editor::read_trim_fields() {
  // The GIF rate belongs to the same edit, so a rate out of range refuses the times too.
  if (gif_setup_ && !gif_frame_rate_value()) return false;
  const auto start = decimal_text(start_field_);
  const auto end = decimal_text(end_field_);
  if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end)) return false;
  // A field still showing the timeline's value stands for that exact value.
  const double s = start_field_ == fixed3(trim_.start) ? trim_.start : *start;
  // An end of 9.9996 is shown as 10.000. Taken from the text it would lie past a duration of
  // 9.9996 and be refused on the next line, although the user typed nothing.
  const double e = end_field_ == fixed3(trim_.end) ? trim_.end : *end;
  if (!(s >= 0 && e > s && e <= trim_.duration)) return false;
  trim_.start = s;
  trim_.end = e;
  store_current_edit();
  return true;
}

void Editor::trim_changed(bool from_timeline) {
  if (suspended_ || mode_ != "trim") return;
  edit_changed_ = true;
  update_trim_fields();
  store_current_edit();
  // After a timeline change playback goes to the time being edited; after typing it goes to the
  // start. This is set before the preview is scheduled because the request carries the position.
  playback_position_ = from_timeline ? trim_.edited_time() : trim_.start;
  if (view_) view_->seek_source(playback_position_, false);
  schedule_preview();
}

void Editor::trim_text_changed() {
  if (mode_ != "trim") return;
  const json before = current_edit();
  // Refused text stays in the field for correction, unlike in the crop fields.
  if (!read_trim_fields()) return beep();
  if (current_edit() != before) trim_changed(false);
}

void Editor::segment_speed_changed(double rate) { trim_.set_selected_speed(rate); }

// Accepts 5 to 60, both ends included, and fractions such as 29.97. An empty result also makes
// read_trim_fields fail.
std::optional<double> Editor::gif_frame_rate_value() const {
  const auto v = decimal_text(gif_rate_field_);
  if (!v || !std::isfinite(*v) || *v < 5 || *v > 60) return std::nullopt;
  return v;
}

void Editor::gif_settings_changed() {
  if (suspended_ || !gif_setup_ || mode_ != "trim") return;
  // Copied before read_trim_fields, which stores the edit on success; a later copy would already
  // hold the new settings and hide the change.
  const json stored = edits_.count(index_) ? edits_[index_] : json::object();
  if (!read_trim_fields()) return beep();
  if (stored != current_edit()) {
    edit_changed_ = true;
    store_current_edit();
    schedule_preview();
  }
}

// Changes the mode in place and reloads the models for it. An animated call for the same mode does
// nothing, while one without animation still takes the new edit. An unknown mode is ignored.
void Editor::switch_mode(const std::string& mode, const json& edit, bool animated) {
  if (animated && mode == mode_) return;
  if (mode != "crop" && mode != "trim" && mode != "compress" && mode != "preview") return;
  mode_ = mode;
  // Replaces the whole stored edit, without merging, and must come before the next line, which
  // reads it.
  if (edit.is_object()) edits_[index_] = edit;
  configure_active_edit();
  const bool still = ports().media && ports().media->reduce_motion();
  if (view_) view_->edit_mode_switched(animated && !still && embedded_visible_);
}

// Takes text as it is typed. The 1 of a coming 15 is below the lowest rate, so it is kept in the
// field without a beep or a preview until the number is usable.
void Editor::gif_rate_typed(const std::string& text) {
  gif_rate_field_ = text;
  if (gif_frame_rate_value()) gif_settings_changed();
}

}  // namespace mph::editor
