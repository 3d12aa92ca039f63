// Tool detection: for each outside tool, which program the application uses, its version line and how it
// was found. A tool is looked for at the path the user chose ("{tool}_install_location" in settings.json),
// then at its fixed candidates (the per-user tool folder, the managed and system LibreOffice, the managed
// TeX folder, the bare names on the search path); the first candidate that answers the version probe wins.
//
// `detected_tools` detects all five tools at once, one thread per tool, and keeps the map in the tool
// state's cache until an install run ends or a page asks to forget it. Pages hear which tools are still
// being checked through "tools://detection-progress" ({"pending": [...]}).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/tool_names.h"
#include "core/tools/tool_state.h"
#include "platform/desktop/desktop.h"

namespace mph::tools {

// The five tools in their fixed order.
inline constexpr const auto& kDetectionOrder = tool_names::kManaged;

struct Candidate {
  std::string path;    // an absolute path, or a bare name for the search path
  std::string source;  // "managed" or "system"
  // Answers only when its version line names the tool: the distribution's other names for ImageMagick.
  bool must_match = false;
};

// The fixed candidates of a tool, in the order they are tried; none for an unknown identifier.
std::vector<Candidate> default_candidates(std::string_view tool);

// One tool, probed now: neither reads nor fills the cache and sends no event. Blocks while it probes, so
// never on the main thread. Its only lasting effect is on the tool's entry in the state's notes.
std::optional<DetectedTool> detect_tool(desktop::AppHandle& app, std::string_view tool);

// The detection map, from the cache unless `refresh` asks for a detection newer than this call. Never
// fails; blocks while a detection runs (its own or another caller's).
DetectionMap detected_tools(desktop::AppHandle& app, bool refresh);

// The named tools only, for a caller that needs no others: from the cache when it holds a map, else each
// named tool probed now, all at once, without filling the cache or sending an event. Unknown names map to
// none. Blocks while it probes.
DetectionMap detected_tools_among(desktop::AppHandle& app, const std::vector<std::string>& tools);

// Empties the cache and tells every window "tools://changed".
void forget_detected_tools(desktop::AppHandle& app);

// Sends "tools://detection-progress" with a copy of the pending list.
void emit_detection_progress(desktop::AppHandle& app);

}  // namespace mph::tools
