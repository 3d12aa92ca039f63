/*
 * Chooses the main window's size from a fixed table of presets and remembers the choice. At start
 * the stored name is read, fitted to the monitor's room and used to build the window; a later
 * request or a resize by the user writes a new name to the same store. `WindowPreferences`, held
 * by the app and guarded by its mutex, carries the current preset and a flag that keeps the
 * build's own resizes from being recorded. The mutex is released around window calls, since their
 * events may come back into `on_window_event`, which locks it too.
 */
#include "core/shell/window_preferences.h"

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/shell/command_table.h"

namespace mph::shell::window_preferences {
namespace {

// The rows stand in the order of the enum, because `size_of` indexes by the enumerator's value
// less one. Order also settles ties in `closest`.
constexpr std::array<PresetSize, 9> kPresets = {{
    {Preset::Original, "original", 860, 340},
    {Preset::Square, "square", 720, 720},
    {Preset::SquareWide, "square-wide", 800, 640},
    {Preset::SquareTall, "square-tall", 640, 800},
    {Preset::SmallSquare, "small-square", 500, 500},
    {Preset::SmallSquareWide, "small-square-wide", 500, 400},
    {Preset::SmallSquareTall, "small-square-tall", 400, 500},
    {Preset::CompactLandscape, "compact-landscape", 540, 360},
    {Preset::CompactPortrait, "compact-portrait", 360, 540},
}};

std::optional<Preset> by_name(std::string_view name) {
  for (const auto& size : kPresets) {
    if (size.name == name) return size.preset;
  }
  return std::nullopt;
}

// Same order as the enum and `kPresets`, for the same indexing.
constexpr std::array<std::string_view, 9> kDisplayNames = {"Original",        "Square",           "SquareWide",
                                                           "SquareTall",      "SmallSquare",      "SmallSquareWide",
                                                           "SmallSquareTall", "CompactLandscape", "CompactPortrait"};

constexpr const char* kPresetKey = "preset";
constexpr double kTolerance = 1e-9;

// Closest by shape first, then by area; the earlier preset keeps a tie.
template <class Candidates>
Preset closest(double width, double height, const Candidates& candidates) {
  // Needs positive sizes and at least one candidate, since `best` is dereferenced at the end; the
  // callers check both.
  const double aspect = width / height;
  const double area = width * height;
  std::optional<Preset> best;
  double best_u = 0, best_v = 0;
  for (Preset preset : candidates) {
    const auto& size = size_of(preset);
    // Logarithms make the distance symmetric: twice as wide is as far off as half as wide.
    const double u = std::abs(std::log(aspect / (static_cast<double>(size.width) / size.height)));
    const double v = std::abs(std::log(area / (static_cast<double>(size.width) * size.height)));
    // Shapes within the tolerance count as equal, and area decides. For 505x495 both squares are
    // equally near in shape, but 249975 is far closer to 500x500 than to 720x720, so the small
    // square wins.
    if (!best || u < best_u - kTolerance || (std::abs(u - best_u) < kTolerance && v < best_v)) {
      best = preset;
      best_u = u;
      best_v = v;
    }
  }
  return *best;
}

std::vector<Preset> all_presets() {
  std::vector<Preset> presets;
  for (const auto& size : kPresets) presets.push_back(size.preset);
  return presets;
}

// The finite test refuses infinity, and NaN with it.
bool positive(double value) { return std::isfinite(value) && value > 0; }

std::string unknown_variant(std::string_view found) {
  std::string expected;
  for (const auto& size : kPresets) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", size.name);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", found, expected);
}

}  // namespace

const PresetSize& size_of(Preset preset) { return kPresets[static_cast<std::size_t>(preset) - 1]; }

std::string_view display_name(Preset preset) { return kDisplayNames[static_cast<std::size_t>(preset) - 1]; }

std::optional<Preset> nearest(double width, double height) {
  if (!positive(width) || !positive(height)) return std::nullopt;
  return closest(width, height, all_presets());
}

std::optional<Area> available_area(const std::optional<desktop::Monitor>& monitor) {
  if (!monitor) return std::nullopt;
  // Work areas are logical already; what the menu bar and the frame take is left out.
  return Area{monitor->work_area.width - 32, monitor->work_area.height - 64};
}

Fitted restored_size(Preset preset, std::optional<Area> available) {
  const auto& own = size_of(preset);
  if (!available || !positive(available->width) || !positive(available->height)) {
    return {preset, static_cast<double>(own.width), static_cast<double>(own.height)};
  }
  std::vector<Preset> fitting;
  for (const auto& size : kPresets) {
    if (size.width <= available->width && size.height <= available->height) fitting.push_back(size.preset);
  }
  if (fitting.empty()) {
    // One factor for both sides keeps the shape, and the 1.0 prevents enlarging. Original in
    // 568x336 takes 568/860, giving 568x224 after rounding down; the preset's name stays Original.
    const double factor = std::min({available->width / own.width, available->height / own.height, 1.0});
    return {preset, std::floor(own.width * factor), std::floor(own.height * factor)};
  }
  const auto& chosen = size_of(closest(own.width, own.height, fitting));
  return {chosen.preset, static_cast<double>(chosen.width), static_cast<double>(chosen.height)};
}

Result<store::DocumentPtr> store() {
  store::Options options;
  options.auto_save_delay = std::chrono::milliseconds(250);
  return store::open("window-state.json", options);
}

Result<Preset> parse_preset(const nlohmann::json& value) {
  if (value.is_string()) {
    if (auto preset = by_name(value.get<std::string>())) return *preset;
    return fail(FailureKind::InvalidArgument, unknown_variant(value.get<std::string>()));
  }
  // With exactly one member, `begin()` is valid and holds the name, as in {"square": null}. Any
  // other value under that key falls through to the type error.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    if (auto preset = by_name(value.begin().key())) return *preset;
    return fail(FailureKind::InvalidArgument, unknown_variant(value.begin().key()));
  }
  return fail(FailureKind::InvalidArgument,
              fmt::format("invalid type: {}, expected enum Preset", describe_json(value)));
}

Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app, const desktop::WindowConfig& declared) {
  Preset remembered = Preset::SmallSquare;
  if (auto document = store(); !document) {
    spdlog::warn("[app_lib::window_preferences] Could not read window preference: {}", document.error());
  } else if (auto stored = (*document)->get(kPresetKey)) {
    // A stored value that does not parse is passed over without a log line, and the default stays.
    if (auto preset = parse_preset(*stored)) remembered = *preset;
  }
  auto monitor = app.primary_monitor();
  const auto fitted = restored_size(remembered, monitor ? available_area(*monitor) : std::nullopt);

  auto& memory = app.state<WindowPreferences>();
  {
    // Tracking goes off before the build, so that sizes reported while the window is being made do
    // not replace the stored preset. The fitted preset is kept in memory only; the store still
    // holds the name it had.
    std::lock_guard lock(memory.mutex);
    memory.tracking = false;
    memory.current = fitted.preset;
  }
  desktop::WindowConfig config = declared;
  config.width = fitted.width;
  config.height = fitted.height;
  config.center = true;
  // A declared position is dropped so that centring decides where the window appears.
  config.x.reset();
  config.y.reset();
  auto built = app.build_window(config);
  {
    // Tracking comes back on before the result is checked, so a failed build does not leave it
    // off.
    std::lock_guard lock(memory.mutex);
    memory.tracking = true;
  }
  if (!built) return built;
  spdlog::info("[app_lib::window_preferences] Restored main window preset {}: {} × {}", display_name(fitted.preset),
               fitted.width, fitted.height);
  return built;
}

Result<std::pair<double, double>> apply_preset(desktop::AppHandle& app, desktop::Window& window, Preset preset) {
  auto monitor = window.current_monitor();
  const auto fitted = restored_size(preset, monitor ? available_area(*monitor) : std::nullopt);
  // Full screen and maximising are left first, so that the size is applied to an ordinary window.
  if (window.is_fullscreen()) window.set_fullscreen(false);
  window.unmaximize();
  window.set_inner_size(fitted.width, fitted.height);
  auto document = store();
  if (!document) return document.failure();
  (*document)->set(kPresetKey, std::string(size_of(fitted.preset).name));
  // Saved here rather than after the store's 250 ms delay. If opening or saving fails, the window
  // already has its new size but `current` keeps the old preset.
  if (auto saved = (*document)->save(); !saved) return saved.failure();
  auto& memory = app.state<WindowPreferences>();
  std::lock_guard lock(memory.mutex);
  memory.current = fitted.preset;
  return std::make_pair(fitted.width, fitted.height);
}

// Only the remembered name snaps to a preset; the window keeps the size the user gave it.
void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event) {
  if (window.label() != "main") return;
  if (event.kind == desktop::WindowEventKind::CloseRequested) {
    // A preset changed less than 250 ms ago may still be waiting for the automatic save, so
    // closing writes it out.
    auto document = store();
    if (!document) return;
    if (auto saved = (*document)->save(); !saved) {
      spdlog::warn("[app_lib::window_preferences] Could not save window preference: {}", saved.error());
    }
    return;
  }
  if (event.kind != desktop::WindowEventKind::Resized) return;
  auto& memory = app.state<WindowPreferences>();
  {
    std::lock_guard lock(memory.mutex);
    if (!memory.tracking) return;
  }
  // In these states the reported size is not one the user chose for the ordinary window.
  if (window.is_minimized() || window.is_maximized() || window.is_fullscreen() || !window.is_visible()) return;
  // GTK reports sizes in logical points already.
  const auto preset = nearest(event.width, event.height);
  if (!preset) return;
  std::lock_guard lock(memory.mutex);
  // Dragging an edge sends many sizes that snap to one preset; the store is touched only when the
  // name changes.
  if (memory.current == preset) return;
  auto document = store();
  if (!document) {
    spdlog::warn("[app_lib::window_preferences] Could not remember window preset: {}", document.error());
    return;
  }
  (*document)->set(kPresetKey, std::string(size_of(*preset).name));
  // Set after the store has taken the name, so that a store that could not be opened is tried
  // again at the next resize.
  memory.current = preset;
}

}  // namespace mph::shell::window_preferences
