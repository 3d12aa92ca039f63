#include "core/shell/window_preferences.h"

#include <array>

#include <fmt/format.h>

#include "core/shell/command_table.h"

namespace mph::shell::window_preferences {
namespace {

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

Result<Preset> parse_preset(const nlohmann::json& value) {
  if (value.is_string()) {
    if (auto preset = by_name(value.get<std::string>())) return *preset;
    return fail(FailureKind::InvalidArgument, unknown_variant(value.get<std::string>()));
  }
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    if (auto preset = by_name(value.begin().key())) return *preset;
    return fail(FailureKind::InvalidArgument, unknown_variant(value.begin().key()));
  }
  return fail(FailureKind::InvalidArgument,
              fmt::format("invalid type: {}, expected enum Preset", describe_json(value)));
}

Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app, const desktop::WindowConfig& declared) {
  auto& memory = app.state<WindowPreferences>();
  {
    std::lock_guard lock(memory.mutex);
    memory.tracking = false;
  }
  auto built = app.build_window(declared);
  std::lock_guard lock(memory.mutex);
  memory.tracking = true;
  return built;
}

Result<void> apply_preset(desktop::AppHandle& app, desktop::Window& window, Preset preset) {
  const auto& size = size_of(preset);
  window.set_inner_size(size.width, size.height);
  auto& memory = app.state<WindowPreferences>();
  std::lock_guard lock(memory.mutex);
  memory.current = preset;
  return {};
}

// Remembering the preset across runs joins here with the store documents.
void on_window_event(desktop::AppHandle&, desktop::Window&, const desktop::WindowEvent&) {}

}  // namespace mph::shell::window_preferences
