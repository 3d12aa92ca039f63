// The version probe: does an outside program start, and what does it say its version is? It runs the
// program once with its tool's version option, output going into anonymous files (so a talkative program
// never blocks on a pipe and the output cap is a size check), polls it every 20 ms under a time limit,
// and answers the first non-blank line of its standard output or one short failure text. The program
// leads a process group of its own, and that whole group is killed once it ends or is stopped, so no
// helper it started (LibreOffice's soffice.bin) outlives the probe. The probe keeps no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/jobs/conversion_jobs.h"
#include "platform/desktop/desktop.h"

namespace mph::tools {

struct ToolState;

// The note that replaces the version of a LibreOffice bundle whose signature cannot be verified.
inline constexpr std::string_view kLibreOfficeNote =
    "macOS couldn\u2019t verify this LibreOffice installation. Reinstall it here or choose another installation.";

struct ProbeLimits {
  std::chrono::milliseconds time_limit{90'000};
  std::chrono::milliseconds signature_time_limit{10'000};
};

// The signature check of a LibreOffice application bundle: it runs only for a signed bundle that carries
// the quarantine mark. Nothing on this platform carries that mark, so by default the check never runs;
// tests put in a mark reader and a verifier program of their own.
struct BundleTrust {
  std::function<bool(const std::filesystem::path&)> quarantined;  // none: nothing is quarantined
  std::string verifier = "/usr/bin/codesign";
};

// Tests shorten the limits or fake the bundle check; nullopt restores the defaults.
void set_probe_limits_for_tests(std::optional<ProbeLimits> limits);
void set_bundle_trust_for_tests(std::optional<BundleTrust> trust);
ProbeLimits probe_limits();

// The version line, or "timed out", "produced too much output", "produced no output",
// "exited with Some(n): {last error line}" / "exited with None: …", an operating-system error text, or
// the LibreOffice note. Blocks the calling thread (never the main thread) for up to the time limits.
Result<std::string> run_tool_version(std::string_view tool, const std::string& program);

// The same, and the LibreOffice note is kept in the state's notes under the tool identifier.
Result<std::string> detected_tool_version(ToolState& state, std::string_view tool, const std::string& program);
Result<std::string> detected_tool_version(desktop::AppHandle& app, std::string_view tool, const std::string& program);

// Whether a version line belongs to the tool: "ffmpeg version …", "…ImageMagick…", "pandoc …",
// "LibreOffice …", "…pdfTeX…" or "…pdflatex…", letters compared in any case. Unknown tools never match.
bool matches_tool_version(std::string_view tool, std::string_view line);

// A program run to its end with its output in anonymous files, shared by the probe and the legacy checks.
struct CapturedRun {
  conversion_jobs::Exit status;
  std::string stdout_text;  // decoded as UTF-8, invalid sequences replaced
  std::string stderr_text;
  bool timed_out = false;  // stopped at the time limit: no status, no output
};
struct CaptureLimits {
  std::chrono::milliseconds time_limit;
  std::optional<std::size_t> output_cap;  // more than this in either file while it runs stops it
  std::size_t read_limit;                 // bytes read of each file after it ended
};
// Fails with the operating system's text or "produced too much output"; a run past the time limit is
// stopped and answered with `timed_out` set.
Result<CapturedRun> run_captured(conversion_jobs::Command command, const CaptureLimits& limits);

}  // namespace mph::tools
