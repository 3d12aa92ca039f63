/*
 * Fills the before and after sides of the preview with players, document pages, still frames or an
 * audio comparison, and keeps them in step. show_file() tears down the last file and builds the
 * source side; show_after_view() then lays a result over the earlier ones, which are blurred, and
 * cross_fade() moves the opacity from one to the other. Players are driven through controller_,
 * whose state sync_timeline() copies from the editor before a seek or tick. The controller holds
 * bare pointers to players owned here, so it has to let go of a player before that player is
 * destroyed. Work put off to the next turn holds a weak copy of token_ and does nothing once this
 * object is gone.
 */
#include "editor/gtk/media_views.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "editor/core/file_size.h"
#include "editor/core/json_fields.h"
#include "editor/gtk/frame_box.h"
#include "editor/gtk/widgets.h"

namespace mph::editor::gtk {

namespace {

// In pixels, each way: a radius of 4 averages 9 pixels, and three passes spread a pixel over up to
// 12 on each side.
constexpr double kBlurRadius = 4;

using fields::number;
using fields::string_of;

// A missing key, a document that is not an object, or a value such as a string or null reads as
// false. Numbers count as true unless zero, so 1 and 0.5 are both true.
bool truth(const json& doc, const char* key) {
  if (!doc.is_object() || !doc.contains(key)) return false;
  const auto& v = doc[key];
  return v.is_boolean() ? v.get<bool>() : (v.is_number() && v.get<double>() != 0);
}

// Places every child over the whole box.
void fill(GtkWidget* box) {
  // The children are listed afresh at each layout, so a cover added after the content is stretched
  // over the box too. The list belongs to this code and is freed; the widgets in it do not.
  frame_box_set_layout(box, [box](double w, double h) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* l = children; l; l = l->next) frame_box_place(box, GTK_WIDGET(l->data), {0, 0, w, h});
    g_list_free(children);
  });
}

// The no-show-all flag keeps a gtk_widget_show_all() on an ancestor from revealing a child that
// was hidden on purpose. It also means that the child has to be shown here by hand.
void add_shown(GtkWidget* box, GtkWidget* child) {
  gtk_widget_set_no_show_all(child, TRUE);
  frame_box_add(box, child);
  gtk_widget_show(child);
}

// One pass of a box blur along rows (`step` 1 and `stride` a row) or columns, over premultiplied pixels.
void blur_pass(std::uint8_t* data, int count, int length, int step, int line, int radius) {
  // `step` is the distance in bytes between neighbouring pixels of a line, and `line` the distance
  // between the starts of two lines. There are `count` lines of `length` pixels.
  if (length <= 0) return;
  const auto n = static_cast<std::size_t>(length);
  // Running totals for each channel: entry i holds the sum of the pixels before i. A window's sum
  // is then one subtraction, whatever the radius.
  std::vector<std::uint32_t> sums((n + 1) * 4);
  std::vector<std::uint8_t> out(n * 4);
  for (int l = 0; l < count; ++l) {
    std::uint8_t* base = data + static_cast<std::ptrdiff_t>(l) * line;
    // Only the first entry needs clearing for each line, since the loop below overwrites the
    // others from it.
    for (int c = 0; c < 4; ++c) sums[c] = 0;
    for (int i = 0; i < length; ++i)
      for (int c = 0; c < 4; ++c) sums[(i + 1) * 4 + c] = sums[i * 4 + c] + base[i * step + c];
    for (int i = 0; i < length; ++i) {
      // The window is cut off at the ends and divided by the width it really has, so the edges do
      // not darken. With radius 4 and length 100, pixel 0 averages pixels 0 to 4 and divides by 5,
      // while pixel 50 averages 46 to 54 and divides by 9.
      const int a = std::max(0, i - radius), b = std::min(length, i + radius + 1);
      for (int c = 0; c < 4; ++c) out[i * 4 + c] = std::uint8_t((sums[b * 4 + c] - sums[a * 4 + c]) / (b - a));
    }
    for (int i = 0; i < length; ++i) std::memcpy(base + i * step, &out[i * 4], 4);
  }
}

// The picture of `widget` as it draws itself now over the panes' colour, blurred: three box passes each way come close
// to a Gaussian.
cairo_surface_t* blurred_picture(GtkWidget* widget) {
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  // GTK gives a widget that has not been laid out yet a size of 1 by 1, which has no picture worth
  // taking. Callers have to expect null.
  if (w <= 1 || h <= 1) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  // Over the pane's colour, so that the cover hides the sharp view everywhere.
  cairo_set_source_rgb(cr, 0.965, 0.961, 0.957);
  cairo_paint(cr);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  // Cairo requires a flush before its pixels are touched directly, and mark_dirty afterwards so
  // that it notices the change.
  cairo_surface_flush(surface);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int pass = 0; pass < 3; ++pass) {
    // First h rows of w pixels, 4 bytes apart, then w columns of h pixels, a stride apart.
    // Blurring the two directions separately gives the same square average as one two-way window,
    // at far less cost.
    blur_pass(data, h, w, 4, stride, int(kBlurRadius));
    blur_pass(data, w, h, stride, 4, int(kBlurRadius));
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Takes over the reference to `picture`: the widget's data destroys it when the cover goes or the
// data is replaced, so the caller must not free it.
GtkWidget* cover_new(cairo_surface_t* picture) {
  GtkWidget* cover = gtk_drawing_area_new();
  g_object_set_data_full(G_OBJECT(cover), "picture", picture, reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
  g_signal_connect(cover, "draw", G_CALLBACK((+[](GtkWidget* self, cairo_t* cr, gpointer) -> gboolean {
                     auto* p = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(self), "picture"));
                     const double pw = cairo_image_surface_get_width(p), ph = cairo_image_surface_get_height(p);
                     // The picture keeps the size the view had when it was blurred, so it is
                     // stretched to the cover's present size. A picture 400 wide in a cover now
                     // 800 wide is drawn at a scale of 2.
                     cairo_scale(cr, gtk_widget_get_allocated_width(self) / pw,
                                 gtk_widget_get_allocated_height(self) / ph);
                     cairo_set_source_surface(cr, p, 0, 0);
                     cairo_paint(cr);
                     return TRUE;
                   })),
                   nullptr);
  return cover;
}

// Cubic easing from 0 to 1, slow at both ends: 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives
// 0.9375.
double ease_in_out(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }

}  // namespace

MediaViews::MediaViews(Editor& editor, GtkWidget* before_pane, GtkWidget* after_pane, GtkWidget* preview)
    : editor_(editor), before_pane_(before_pane), after_pane_(after_pane), preview_(preview) {
  // When the window goes, the views take their widgets back before the containers destroy them.
  g_signal_connect(preview_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<MediaViews*>(self)->detach(); }), this);
  controller_.schedule_preview = [this] { editor_.schedule_preview(); };
  controller_.playing_shown = [this](bool playing) {
    // Repeated reports of the same state end here, so this hook passes on changes only.
    // show_file() sets the remembered state back to false for each new file.
    if (playing == shown_playing_) return;
    shown_playing_ = playing;
    if (playback_changed) playback_changed();
  };
}

MediaViews::~MediaViews() {
  // If the preview was destroyed first, its handler has already run detach() and the widgets must
  // not be touched again. Otherwise the handler is disconnected, so that it cannot later call into
  // a dead object.
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(preview_, this);
    detach();
  }
}

void MediaViews::detach() {
  tear_down();
  // tear_down() leaves these two widgets in their containers because they are reused from file to
  // file. They are taken out here, at the very end.
  for (GtkWidget* widget : {document_ ? document_->widget() : nullptr, audio_view_ ? audio_view_->widget() : nullptr})
    if (widget && gtk_widget_get_parent(widget))
      gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget);
  // Set last: stop_fade(), called by tear_down(), removes its callback from the after pane only
  // while this is still false.
  destroyed_ = true;
}

void MediaViews::tear_down() {
  // The timers stop first, so that no tick can reach the players while they are being taken apart.
  // They carry a bare pointer to this object, which is also why they must not outlive it.
  if (tick_) g_source_remove(tick_);
  tick_ = 0;
  if (audio_timer_) g_source_remove(audio_timer_);
  audio_timer_ = 0;
  if (audio_preview_) audio_preview_->forget();
  controller_.pause_playback();
  // The controller has to forget both players before source_ is reset and the after views are
  // dropped, or it would keep pointers to destroyed players.
  controller_.set_after(nullptr);
  controller_.set_source(nullptr);
  source_.reset();
  if (document_) document_->close();
  document_shown_ = false;
  stop_fade();
  for (auto it = after_.begin(); it != after_.end();) {
    // drop_after_view() erases the entry, which makes `it` invalid. Erasing from a map leaves the
    // other iterators good, so the next one is taken beforehand.
    auto next = std::next(it);
    drop_after_view(it);
    it = next;
  }
}

void MediaViews::show_file() {
  if (!alive()) return;
  const auto& files = editor_.files();
  if (editor_.index() >= files.size()) return;
  const std::string file = files[editor_.index()];
  const json& meta = editor_.current_metadata();

  tear_down();
  newest_after_.reset();
  shown_playing_ = false;

  // A playback path in the record stands in for the file only when it is described and played. The
  // caption's size, the document view and the audio preview use the file itself.
  const std::string media_path = string_of(meta, "playbackPath").value_or(file);
  source_facts_ = media::describe(media_path);
  // Written as "not greater than zero" so that NaN is caught along with zero and negative lengths.
  // The record's duration is used then, and a negative one becomes 0.
  if (!(source_facts_.duration > 0)) source_facts_.duration = std::max(number(meta, "duration"), 0.0);
  if (!(source_facts_.frame_rate > 0)) source_facts_.frame_rate = 0;
  // Sound without pictures. A video with a sound track counts as a picture source here.
  audio_source_ = source_facts_.ok && source_facts_.audio && !source_facts_.video;
  const auto& output_kind = editor_.output_kind();
  // Until an output kind is known, the output is taken to be of the same kind as the source.
  audio_output_ = output_kind ? *output_kind == "audio" : audio_source_;

  // The record can mark a file as media even when no stream was found in it. Such a file is not
  // playable, but it still gets its poster below.
  const bool media_file = truth(meta, "temporal") || source_facts_.video || source_facts_.audio;
  const bool playable = media_file && source_facts_.playable();
  controller_.timeline = {};
  // The floor of a millisecond keeps the length above zero when neither the file nor its record
  // gives one.
  controller_.timeline.source_duration = std::max(source_facts_.duration, 0.001);
  controller_.trim_mode = editor_.mode() == "trim";
  controller_.trim_control = controller_.trim_mode ? &editor_.trim() : nullptr;
  controller_.uses_audio_preview = uses_audio_preview();
  controller_.set_audition_after(false);

  if (playable) {
    // The video sink draws in the widget it finds in a window when the file loads, so the widget goes in first.
    source_ = std::make_unique<PlayerSlot>();
    add_shown(before_pane_, source_->widget());
    source_->load(media_path);
    controller_.set_source(&source_->player());
    source_->player().rate_changed = [this] { controller_.source_rate_changed(); };
    source_->player().time_jumped = [this] { controller_.native_seek_changed(); };
    // Twenty times a second. tear_down() removes the timer, both for the next file and when this
    // object goes.
    tick_ = g_timeout_add(
        50,
        [](gpointer self) -> gboolean {
          static_cast<MediaViews*>(self)->tick();
          return G_SOURCE_CONTINUE;
        },
        this);
  } else {
    // Made for the first file that needs it and then kept. Later files only change its path, and
    // it is hidden while a player is shown.
    if (!document_) {
      document_ = std::make_unique<documents::DocumentView>();
      add_shown(before_pane_, document_->widget());
      document_->set_scroll_handler([this](double pixels) { scroll_documents(pixels, document_.get()); });
    }
    // Media the players cannot open shows its poster, when the record has one.
    const auto poster = string_of(meta, "poster");
    document_->set_path(media_file && poster ? *poster : file);
    document_shown_ = true;
  }
  if (document_) gtk_widget_set_visible(document_->widget(), document_shown_);

  // Has to come after the audio flags and the timeline are set, since prepare_audio() reads both.
  if (uses_audio_preview()) prepare_audio();
  if (audio_view_) gtk_widget_set_visible(audio_view_->widget(), uses_audio_preview());
  gtk_widget_queue_resize(preview_);

  // Once the editor has set the file's edit up: a fixed comparison position opens paused there, anything else
  // plays from the start of the edit.
  if (playable) {
    // Before the next turn this object may be gone or another file shown. The token covers the
    // first case and the comparison with source_ the second; `shown` is only compared, never
    // followed.
    std::weak_ptr<char> token = token_;
    PlayerSlot* shown = source_.get();
    ports().scheduler->next_turn([this, token, shown] {
      if (token.expired() || source_.get() != shown || !alive()) return;
      sync_timeline();
      const auto& options = editor_.options();
      if (options.contains("comparisonPosition") && options["comparisonPosition"].is_number())
        controller_.seek_to_position(options["comparisonPosition"].get<double>(), false);
      else if (!editor_.suspended())
        controller_.seek_to_position(controller_.timeline.source_playback_start(), true);
      if (playback_changed) playback_changed();
    });
  }
  if (playback_changed) playback_changed();
}

std::string MediaViews::before_caption() const {
  std::string label = editor_.text("before", "Before");
  const auto& files = editor_.files();
  if (editor_.index() >= files.size()) return label;
  std::error_code error;
  const auto size = std::filesystem::file_size(files[editor_.index()], error);
  // A file whose size cannot be read keeps the bare label. The error_code overload is used so that
  // a missing file does not throw.
  if (error) return label;
  const auto style = ports().number_style ? ports().number_style() : current_number_style();
  return label + " \u00b7 " + file_size_text(double(size), style);
}

void MediaViews::sync_timeline() {
  controller_.suspended = editor_.suspended();
  controller_.preview_updating = editor_.preview_updating();
  controller_.active = editor_.active();
  // Outside trim mode the timeline's trim is left as it is, which after show_file() means the
  // default one.
  if (controller_.trim_mode) {
    const auto s = editor_.trim().snapshot();
    media::TrimEdit edit{.start = s.start, .end = s.end, .cuts = s.cuts, .removed = s.removed, .speeds = s.speeds};
    controller_.timeline.trim = edit;
  }
}

void MediaViews::tick() {
  if (!alive() || !source_) return;
  // The controller acts on the editor's present state, so that is copied in first; the position
  // that results is then handed back to the editor.
  sync_timeline();
  controller_.tick();
  editor_.set_playback_position(controller_.position());
}

// The view that was scrolled is passed as `from` and left alone, while the source document and all
// other result documents follow it.
void MediaViews::scroll_documents(double pixels, const documents::DocumentView* from) {
  if (document_ && document_.get() != from) document_->scroll_to(pixels);
  for (auto& [id, view] : after_)
    if (view.document && view.document.get() != from) view.document->scroll_to(pixels);
}

void MediaViews::toggle_playback() {
  if (!source_ || editor_.suspended()) return;
  sync_timeline();
  ++toggles_;
  controller_.toggle_playback();
  // Ticks at once rather than waiting up to 50 ms for the timer.
  controller_.tick();
  if (playback_changed) playback_changed();
}

void MediaViews::seek(double seconds, bool resume) {
  if (!source_) return;
  sync_timeline();
  controller_.seek_to_position(seconds, resume);
}

void MediaViews::scrub(double seconds) {
  seek(seconds, false);
  // Without a player seek() does nothing, so the requested time itself becomes the position.
  // Either way a new preview is asked for.
  editor_.set_playback_position(source_ ? controller_.position() : seconds);
  editor_.schedule_preview();
}

void MediaViews::place(double w, double h) {
  // In a pane the audio comparison fills it through the pane's own layout.
  if (!audio_view_ || gtk_widget_get_parent(audio_view_->widget()) != preview_) return;
  // An empty rectangle takes up no room when the audio comparison is not in use.
  frame_box_place(preview_, audio_view_->widget(), uses_audio_preview() ? Rect{0, 0, w, h} : Rect{});
}

// With sound on one side and pictures on the other, the comparison takes only the pane of the side
// that has sound. Otherwise it has the whole preview.
GtkWidget* MediaViews::audio_host() const {
  if (!mixed_media()) return preview_;
  return audio_source_ ? before_pane_ : after_pane_;
}

// ---- the audio comparison

void MediaViews::prepare_audio() {
  // Built once and kept for later files. The hooks read the controller and the editor when they
  // are called, so they need no renewing when the file changes.
  if (!audio_view_) {
    audio_view_ = std::make_unique<audio::AudioComparison>();
    gtk_widget_set_no_show_all(audio_view_->widget(), TRUE);
    gtk_widget_show(audio_view_->widget());
    auto& view = *audio_view_;
    view.toggle_playback = [this] { toggle_playback(); };
    view.audition_changed = [this](bool after) { controller_.set_audition_after(after); };
    view.seek = [this](double t) {
      seek(t, controller_.playing());
      const auto& tl = controller_.timeline;
      // The rendered result covers only part of the source. If it runs from 10 to 20 seconds, a
      // seek to 25 asks for a new preview, while one to 15 does not.
      if (t < tl.output_start || t > tl.playback_end()) editor_.schedule_preview();
    };
    // The after plot counts its times from output_start. With a start of 10, a click at 12 is 2
    // seconds into the output, and that is mapped back to source time. after_time below goes the
    // other way.
    view.after().seek = [this](double t) {
      const auto& tl = controller_.timeline;
      seek(tl.source_time_for_output(t - tl.output_start), controller_.playing());
    };
    view.after_time = [this](double t) {
      return controller_.timeline.output_time_for_source(t) + controller_.timeline.output_start;
    };
    view.trim = [this](bool finished, double start, double end) {
      if (editor_.suspended() || editor_.mode() != "trim") return;
      const auto [s, e] = audio::trim_from_plot(start, end, controller_.timeline.source_duration);
      editor_.trim().start = s;
      editor_.trim().end = e;
      editor_.update_trim_fields();
      // The fields follow every call, but the editor is told of a changed trim only once the
      // gesture is finished.
      if (finished) editor_.trim_changed(false);
    };
    audio::AudioPreviewHooks hooks;
    hooks.before_window = [this](double start, double duration, const std::string& caption) {
      audio_view_->before().set_window(start, duration);
      audio_view_->after().set_window(start, duration);
      audio_view_->before().set_caption(caption);
    };
    hooks.before_analysed = [this](Result<audio::Analysis> r) {
      if (r.ok())
        audio_view_->before().set_analysis(*r);
      else
        audio_view_->before().set_analysis(nullptr, r.error());
    };
    hooks.after_window = [this](double start, bool trimming) {
      audio_view_->after().set_window(start, audio_preview_->window_duration());
      if (!trimming) audio_view_->after().set_trim(0, 1, false);
    };
    hooks.after_analysed = [this](Result<audio::Analysis> r) {
      if (r.ok())
        audio_view_->after().set_analysis(*r);
      else
        audio_view_->after().set_analysis(nullptr, r.error());
    };
    audio_preview_ = std::make_unique<audio::AudioPreview>(std::move(hooks));
    controller_.audio_seeked = [this](double position) {
      if (!audio_view_) return;
      audio_preview_->load_source_at(position);
      audio_view_->display_position(position, controller_.playing(), true);
    };
    controller_.audio_ticked = [this](double position, bool playing) {
      // "After" can be heard only where a rendered result covers the position and no new one is pending.
      if (audio_view_) audio_view_->set_after_audible(controller_.after_auditionable());
      // The audio preview reports whether this position calls for a new render.
      if (audio_preview_ && audio_preview_->tick(position, playing)) editor_.schedule_preview();
    };
  }
  auto& view = *audio_view_;
  // The host is worked out afresh each time, because another file or output kind can change which
  // box the comparison belongs in.
  frame_box_raise(audio_host(), view.widget());
  const bool mixed = audio_source_ != audio_output_;
  view.set_mixed_media(mixed, audio_source_);
  // Listening starts on the side that has sound: on the result when a picture source becomes
  // audio, otherwise on the source.
  view.select_audition(mixed && audio_output_);
  controller_.set_audition_after(mixed && audio_output_);
  const json& style = editor_.audio_style();
  auto colour = [&](const char* key) -> std::optional<audio::Colour> {
    if (!style.is_object() || !style.contains(key) || !style[key].is_array()) return std::nullopt;
    std::vector<double> numbers;
    for (const auto& n : style[key])
      if (n.is_number()) numbers.push_back(n.get<double>());
    // One entry that is not a number rejects the whole colour: of three entries with a string
    // among them only two are collected, and 2 is not 3.
    if (numbers.size() != style[key].size()) return std::nullopt;
    return audio::colour_from(numbers);
  };
  view.set_colours(colour("background"), colour("primary"));
  // Clears the plots of the previous file, which would otherwise stay up until the new analysis
  // arrives.
  view.before().set_analysis(nullptr);
  view.after().set_analysis(nullptr);
  view.after().set_caption("After \u00b7 Preparing preview\u2026");
  view.display_position(0, false, true);
  const auto& files = editor_.files();
  audio_preview_->show({.path = files[editor_.index()],
                        .duration = controller_.timeline.source_duration,
                        .audio_source = audio_source_,
                        .audio_output = audio_output_},
                       editor_.playback_position());
  // The division is a whole-number one, giving 16 ms. The old id is overwritten, so callers must
  // have stopped any earlier timer: show_file() does so through tear_down(), output_kind_changed()
  // by itself.
  audio_timer_ = g_timeout_add(
      1000 / 60,
      [](gpointer self) -> gboolean {
        static_cast<MediaViews*>(self)->audio_tick();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void MediaViews::output_kind_changed() {
  if (!alive()) return;
  const auto& kind = editor_.output_kind();
  const bool audio = kind ? *kind == "audio" : audio_source_;
  // Only a switch between sound and pictures matters here; a change that keeps the kind leaves the
  // views as they are.
  if (audio == audio_output_) return;
  audio_output_ = audio;
  controller_.uses_audio_preview = uses_audio_preview();
  if (audio_timer_) g_source_remove(std::exchange(audio_timer_, 0));
  if (uses_audio_preview()) {
    prepare_audio();
  } else {
    // Pictures on both sides again: the source is heard, the output is not.
    if (audio_preview_) audio_preview_->forget();
    controller_.set_audition_after(false);
    if (audio_view_) gtk_widget_set_visible(audio_view_->widget(), FALSE);
  }
  gtk_widget_queue_resize(preview_);
}

void MediaViews::audio_tick() {
  if (!alive() || !audio_view_ || editor_.suspended()) return;
  double t = controller_.position();
  // While playback is under way the player's own clock is read, so the marker moves smoothly
  // between the controller's slower ticks.
  if (controller_.playing() && !controller_.needs_start() && source_) t = source_->player().current_time();
  if (std::isfinite(t)) audio_view_->display_position(t, controller_.playing(), false);
}

void MediaViews::after_label_changed(const std::string& text) {
  if (audio_view_ && audio_output_) audio_view_->after().set_caption(text);
}

// ---- the after views

void MediaViews::show_after_view(std::uint64_t id, AfterViewKind kind, const std::string& path,
                                 const std::optional<std::string>& image) {
  if (!alive()) return;
  const json& result = editor_.taken_result();
  // Taken before the loop below pauses the old player, since the seek put off to the next turn
  // needs to know whether to resume. Playback that was asked for but has not begun counts as
  // playing.
  const bool was_playing = controller_.playing() || controller_.needs_start();
  // The view faded from: its player stops and it goes stale under the new one.
  for (auto& [other, view] : after_) {
    if (view.player) {
      if (controller_.after() == &view.player->player()) controller_.set_after(nullptr);
      view.player->player().pause();
    }
    // An interrupted fade may have left this view half transparent; it has to be solid beneath the
    // new one.
    gtk_widget_set_opacity(view.holder, 1);
    blur(view);
  }
  AfterView view;
  view.kind = kind;
  view.holder = frame_box_new(false);
  // Holds a reference of its own, so that the holder survives removal from the pane.
  // drop_after_view() gives it back.
  g_object_ref_sink(view.holder);
  fill(view.holder);
  const bool audio_result = kind == AfterViewKind::Player && audio_output_;
  if (kind == AfterViewKind::Player) {
    view.player = std::make_unique<PlayerSlot>();
    view.content = view.player->widget();
    const auto facts = media::describe(path);
    auto& tl = controller_.timeline;
    tl.output_start = std::max(number(result, "start"), 0.0);
    tl.output_duration = std::isfinite(facts.duration) ? facts.duration : 0;
    // The length of one output frame: 25 frames a second gives 0.04. Sound has no frames and uses
    // 0.02, and an unknown rate 0.015.
    controller_.output_frame_duration = audio_result ? 0.02 : facts.frame_rate > 0 ? 1 / facts.frame_rate : 0.015;
    controller_.set_after(&view.player->player());
    if (audio_result && audio_preview_) {
      // A copy, so that later edits to the trim do not change how times map onto this output.
      const auto timeline = tl;
      audio_preview_->set_output(audio::AudioOutput{
          .path = path,
          .start = tl.output_start,
          .duration = tl.output_duration,
          .removes_sections = !tl.removed_sections().empty(),
          .output_time_for_source = [timeline](double t) { return timeline.output_time_for_source(t); }});
    }
    // Once the editor has taken the result: playback goes on with the new player, or both show the position.
    std::weak_ptr<char> token = token_;
    ports().scheduler->next_turn([this, token, was_playing] {
      if (token.expired() || !source_) return;
      sync_timeline();
      const auto& tl = controller_.timeline;
      const double p = controller_.position();
      // Playback already inside the result's range, or any playback in trim mode, goes on without
      // a seek that would interrupt it.
      if (was_playing && (controller_.trim_mode || (p >= tl.output_start && p < tl.playback_end()))) return;
      // Outside trim mode the position is brought into the result's range. For a result from 10 to
      // 15 seconds, 3 becomes 10 and 20 becomes 14.999, just short of the end. The inner maximum
      // keeps the upper limit from falling below the start when the result is very short.
      const double at = controller_.trim_mode ? p
                                              : std::min(std::max(p, tl.output_start),
                                                         std::max(tl.output_start, tl.playback_end() - 0.001));
      controller_.seek_to_position(at, was_playing);
    });
  } else {
    // A still result: playback that was not going on stays paused, and the source shows the frame the still
    // was made from.
    controller_.set_after(nullptr);
    const bool paused = !(source_ && was_playing);
    if (paused) controller_.pause_playback();
    if (kind == AfterViewKind::Frame && image && source_ && paused) {
      sync_timeline();
      controller_.seek_to_position(std::max(number(result, "position"), 0.0), false);
    }
  }
  if (kind == AfterViewKind::Document) {
    view.document = std::make_unique<documents::DocumentView>();
    view.document->set_path(path);
    // The result's pages open where the source's are, and the two scroll together from then on.
    view.document->scroll_to(document_shown_ && document_ ? document_->scroll_position() : 0);
    documents::DocumentView* shown_document = view.document.get();
    view.document->set_scroll_handler(
        [this, shown_document](double pixels) { scroll_documents(pixels, shown_document); });
    view.content = view.document->widget();
  } else if (kind == AfterViewKind::Frame) {
    view.content =
        output_frame_new(image, editor_.text("previewUnavailable", "Preview unavailable"),
                         editor_.text("previewUnavailableHint", "You can still convert and save this file."));
  }
  add_shown(view.holder, view.content);
  if (audio_result) gtk_widget_set_child_visible(view.holder, FALSE);
  // The first view shows at once, as there is nothing to fade from. Later ones start transparent
  // and wait for cross_fade().
  gtk_widget_set_opacity(view.holder, after_.empty() ? 1 : 0);
  add_shown(after_pane_, view.holder);
  // An audio result's comparison stays over the after views.
  if (audio_view_ && audio_host() == after_pane_) frame_box_raise(after_pane_, audio_view_->widget());
  // Loaded only now that its widget sits in the pane, for the reason given in show_file().
  if (view.player) view.player->load(path);
  // A view with the same id is replaced. The controller already has the new player, so dropping
  // the old one does not disconnect it.
  remove_after_view(id);
  // The move leaves the player and the document at their addresses, so the pointers given to the
  // controller and the scroll handler stay good.
  after_[id] = std::move(view);
  newest_after_ = id;
}

void MediaViews::blur(AfterView& view) {
  // A view gets one cover. When no picture could be taken the view stays uncovered, and a later
  // call can try again.
  if (view.cover) return;
  cairo_surface_t* picture = blurred_picture(view.content);
  if (!picture) return;
  view.cover = cover_new(picture);
  add_shown(view.holder, view.cover);
}

void MediaViews::preview_pending() {
  if (!alive()) return;
  // The stale results: the newest player or document view, and the one still fading out beside it. An output
  // frame stays sharp until a newer result retires it.
  for (auto& [id, view] : after_)
    if (view.kind != AfterViewKind::Frame || id != newest_after_) blur(view);
  if (!source_) return;
  // Read before the pause below, which could change the answer.
  const bool resume = controller_.playing() || controller_.needs_start();
  // With an audio comparison, playback goes on while the new result is made. Otherwise it pauses,
  // and resumes from the editor's position unless a fixed comparison position is set.
  if (!uses_audio_preview()) controller_.pause_playback();
  if (resume && !editor_.has_comparison_position() && !uses_audio_preview()) {
    sync_timeline();
    controller_.seek_to_position(editor_.playback_position(), true);
  }
}

bool MediaViews::after_view_ready(std::uint64_t id) {
  const auto it = after_.find(id);
  if (it == after_.end()) return false;
  const auto& view = it->second;
  if (view.player) return view.player->ready();
  if (view.document) return view.document->ready();
  // A still has nothing to load, so it is ready as soon as it exists. An unknown id is never
  // ready.
  return true;
}

bool MediaViews::after_view_shows_content(std::uint64_t id) {
  const auto it = after_.find(id);
  if (it == after_.end()) return false;
  const auto& view = it->second;
  if (view.player) return true;
  if (view.document) return view.document->has_content();
  return view.kind == AfterViewKind::Frame && output_frame_has_image(view.content);
}

void MediaViews::stop_fade() {
  // The callback belongs to the after pane, which must not be touched once the widgets are gone.
  // Removing it also frees the Fade it carries.
  if (fade_tick_ && !destroyed_) gtk_widget_remove_tick_callback(after_pane_, fade_tick_);
  fade_tick_ = 0;
  // The finishing call of an interrupted fade is dropped, not run.
  fade_done_ = nullptr;
}

void MediaViews::cross_fade(std::uint64_t current, std::uint64_t retiring, double seconds, std::function<void()> done) {
  stop_fade();
  fades_.push_back(seconds);
  auto opacity = [this](std::uint64_t id, double value) {
    if (const auto it = after_.find(id); it != after_.end()) gtk_widget_set_opacity(it->second.holder, value);
  };
  // A pane that is not on screen cannot be relied on for frame ticks, so the end state is set
  // directly. `done` still waits for the next turn, and so does not run inside this call.
  if (seconds <= 0 || !gtk_widget_get_mapped(after_pane_)) {
    opacity(current, 1);
    opacity(retiring, 0);
    ports().scheduler->next_turn(std::move(done));
    return;
  }
  // Keeps ids rather than views, because either view may be dropped during the fade; a missing one
  // is then skipped. A start of -1 means that no frame has been seen yet.
  struct Fade {
    MediaViews* views;
    std::uint64_t current, retiring;
    double seconds;
    gint64 start = -1;
  };
  fade_done_ = std::move(done);
  fade_tick_ = gtk_widget_add_tick_callback(
      after_pane_,
      [](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
        auto* fade = static_cast<Fade*>(data);
        const gint64 now = gdk_frame_clock_get_frame_time(clock);
        if (fade->start < 0) fade->start = now;
        // Frame times are in microseconds. In a fade of 0.2 seconds, 50000 after the first frame
        // gives t = 0.25, so the new view is at 0.0625 and the old one at 0.9375.
        const double t = std::min(double(now - fade->start) / G_USEC_PER_SEC / fade->seconds, 1.0);
        const double p = ease_in_out(t);
        auto& after = fade->views->after_;
        if (const auto it = after.find(fade->current); it != after.end()) gtk_widget_set_opacity(it->second.holder, p);
        if (const auto it = after.find(fade->retiring); it != after.end())
          gtk_widget_set_opacity(it->second.holder, 1 - p);
        if (t < 1) return G_SOURCE_CONTINUE;
        // Cleared before `done` runs, as `done` may start another fade: stop_fade() must not
        // remove the callback that is just ending, and the new fade's id and function must not be
        // wiped afterwards.
        fade->views->fade_tick_ = 0;
        if (auto done = std::exchange(fade->views->fade_done_, nullptr)) done();
        return G_SOURCE_REMOVE;
      },
      new Fade{this, current, retiring, seconds}, [](gpointer data) { delete static_cast<Fade*>(data); });
}

void MediaViews::drop_after_view(std::map<std::uint64_t, AfterView>::iterator it) {
  auto& view = it->second;
  if (view.player) {
    // Only if this is the player the controller has; a newer result's player stays connected.
    if (controller_.after() == &view.player->player()) controller_.set_after(nullptr);
    view.player->player().cancel_pending_prerolls();
    view.player->player().cancel_pending_seeks();
    view.player->player().pause();
  }
  if (view.document) view.document->close();
  // The holder leaves the pane but lives on through the reference held here, so the player and the
  // document are destroyed before it is released. The iterator is invalid after the erase.
  if (GtkWidget* parent = gtk_widget_get_parent(view.holder)) gtk_container_remove(GTK_CONTAINER(parent), view.holder);
  view.player.reset();
  view.document.reset();
  g_object_unref(view.holder);
  after_.erase(it);
}

void MediaViews::remove_after_view(std::uint64_t id) {
  const auto it = after_.find(id);
  if (it == after_.end()) return;
  // Has to be cleared along with the view, because settled() looks the id up with at(), which
  // throws when the entry is missing.
  if (newest_after_ == id) newest_after_.reset();
  drop_after_view(it);
}

GtkWidget* MediaViews::after_widget(std::uint64_t id) const {
  const auto it = after_.find(id);
  return it == after_.end() ? nullptr : it->second.holder;
}

PlayerSlot* MediaViews::after_player(std::uint64_t id) const {
  const auto it = after_.find(id);
  return it == after_.end() ? nullptr : it->second.player.get();
}

bool MediaViews::after_blurred(std::uint64_t id) const {
  const auto it = after_.find(id);
  return it != after_.end() && it->second.cover != nullptr;
}

// In ascending order of id, as the map keeps them.
std::vector<std::uint64_t> MediaViews::after_ids() const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, view] : after_) ids.push_back(id);
  return ids;
}

// True when nothing shown is still loading or moving: the source, a document's page transition, a
// running fade and the newest result. Older results are not asked, since they are on their way
// out.
bool MediaViews::settled() const {
  auto document_settled = [](const documents::DocumentView& d) {
    return d.ready() && !gtk_stack_get_transition_running(GTK_STACK(d.widget()));
  };
  if (document_shown_ && document_ && !document_settled(*document_)) return false;
  if (source_ && !source_->ready()) return false;
  if (fade_tick_) return false;
  if (newest_after_) {
    const auto& view = after_.at(*newest_after_);
    if (view.document && !document_settled(*view.document)) return false;
    if (view.player && !view.player->ready()) return false;
  }
  return true;
}

}  // namespace mph::editor::gtk
