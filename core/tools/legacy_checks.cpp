/*
 * Runs external tools with a version argument and turns their output into a short answer or a
 * failure. Each check settles on a program path, runs it through run_captured and reads what it
 * printed. FFmpeg, Pandoc and Magick go through check_local_then_global, while the LibreOffice,
 * TeX and RAW checks choose their programs by rules of their own. The RAW check and
 * clear_installation also change settings.json, calling set first and save after it. No state is
 * kept here between calls, so paths and environment are looked up afresh each time.
 */
#include "core/tools/legacy_checks.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/base/store.h"
#include "core/base/text.h"
#include "core/tools/locations.h"
#include "core/tools/tool_choice.h"
#include "core/tools/version_probe.h"

namespace mph::tools::legacy {
namespace {

namespace fs = std::filesystem;
namespace jobs = conversion_jobs;

// Ends in a separator because the version text is appended straight after it.
constexpr const char* kRawSupported =
    "RAW camera formats supported (RAW, DNG, CR2, CR3, NEF, ARW, ORF, RAF, RW2, SR2) - ";

// stat follows symbolic links, so a dangling link counts as absent, while a folder of that name
// counts as present.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The flush makes progress visible at once even when standard output is a pipe and therefore fully
// buffered.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void complain(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::string current_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return {};
  const std::string text = value;
  // A PATH that is not valid UTF-8 is treated like an unset one and gives an empty string.
  return text::is_valid_utf8(text) ? text : std::string();
}

CaptureLimits limits() {
  return CaptureLimits{probe_limits().time_limit, std::nullopt, std::numeric_limits<std::size_t>::max()};
}

// The Some(1) / None form of an exit.
std::string exit_code_text(const jobs::Exit& status) {
  return status.code ? "Some(" + std::to_string(*status.code) + ")" : "None";
}

// The managed copy of a tool, the "bin" place first.
std::optional<fs::path> local_candidate(const std::string& tool) {
  // Without a tool folder there is no managed copy, and check_local_then_global goes straight to
  // the system's program.
  auto root = tool_folder();
  if (!root) return std::nullopt;
  for (const auto& place : {*root / tool / "bin" / tool, *root / tool / tool}) {
    // Existence is the only test; a copy that is present but broken shows itself when it is run.
    if (path_exists(place)) return place;
  }
  return std::nullopt;
}

// The default values, no RAW and an empty version, also stand for a program that could not be
// started or timed out.
struct RawProbe {
  bool has_raw = false;
  std::string version;
};

// Judges by the printed text alone: the exit status is not consulted, and a failed run is reported
// through the default RawProbe.
RawProbe raw_probe(const std::string& program) {
  jobs::Command command{program, {"--version"}};
  command.extra_environment = bundled_magick_environment(program);
  auto run = run_captured(std::move(command), limits());
  RawProbe probe;
  if (!run || run->timed_out) return probe;
  std::size_t start = 0;
  const std::string& out = run->stdout_text;
  while (start < out.size()) {
    // The min handles a last line without a line feed. For "a\nb" the ends are 1 and then 3, the
    // size, after which start is 4 and the loop stops.
    const auto end = std::min(out.find('\n', start), out.size());
    std::string line = out.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    if (line.starts_with("Delegates")) {
      say("Checking delegates line: " + line);
      // A case-sensitive substring test, so a delegate listed as "libraw" matches too.
      if (line.find("raw") != std::string::npos || line.find("dng") != std::string::npos) {
        probe.has_raw = true;
        break;
      }
    }
    start = end + 1;
  }
  // Filled in whether or not RAW was found, since the caller prints the version in both cases.
  probe.version = first_line(out);
  return probe;
}

}  // namespace

std::string first_line(const std::string& text) {
  const auto end = text.find('\n');
  if (end == std::string::npos) return text;
  std::string line = text.substr(0, end);
  // The carriage return goes only together with a line feed: "a\r\nb" gives "a", but "a\r" alone
  // comes back unchanged.
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

Result<std::string> run_command_and_get_first_line(const std::string& program, const std::vector<std::string>& args) {
  jobs::Command command{program, args};
  command.extra_environment = bundled_magick_environment(program);
  auto run = run_captured(std::move(command), limits());
  if (!run) return fail(run.kind(), fmt::format("Could not spawn '{}': {}", program, run.error()));
  // Tested before the exit status, so a program that ran out of time is reported as such and not
  // by the way it ended.
  if (run->timed_out) return fail(FailureKind::ToolFailed, fmt::format("'{}' timed out", program));
  if (!run->status.success()) {
    return fail(FailureKind::ToolFailed, fmt::format("'{}' exited with non-zero code {}: {}", program,
                                                     exit_code_text(run->status), run->stderr_text));
  }
  std::string line = first_line(run->stdout_text);
  // Output that starts with a line feed also ends here, because its first line is empty.
  if (line.empty()) return fail(FailureKind::ToolFailed, fmt::format("'{}' produced empty output", program));
  return line;
}

// A failing managed copy is not final: its error is printed and kept, and the system's program
// gets its turn.
Result<std::string> check_local_then_global(const std::string& tool, const std::vector<std::string>& args) {
  std::optional<std::string> local_failure;
  if (auto local = local_candidate(tool)) {
    auto answer = run_command_and_get_first_line(path_text(*local), args);
    if (answer) return answer;
    complain(fmt::format("Local {} failed: {}. Will try the global command...", tool, answer.error()));
    local_failure = answer.error();
  }
  const std::string global = tool == "magick" ? magick_executable() : tool;
  auto answer = run_command_and_get_first_line(global, args);
  if (answer) return answer;
  // The failure kind comes from the system attempt, but the text carries both errors, so a broken
  // managed copy is not hidden behind a missing system one.
  if (local_failure)
    return fail(answer.kind(), fmt::format("local {}: {}; system {}: {}", tool, *local_failure, tool, answer.error()));
  return answer.failure();
}

// Runs the three checks in order and stops at the first failure, so a missing FFmpeg means Pandoc
// and Magick are not tried.
Result<std::string> check_ffmpeg_and_pandoc() {
  say("Checking FFmpeg...");
  auto ffmpeg = check_local_then_global("ffmpeg", {"-version"});
  if (!ffmpeg) return fail(ffmpeg.kind(), "FFmpeg check failed: " + ffmpeg.error());
  say("Checking Pandoc...");
  auto pandoc = check_local_then_global("pandoc", {"--version"});
  if (!pandoc) return fail(pandoc.kind(), "Pandoc check failed: " + pandoc.error());
  say("Checking Magick...");
  auto magick = check_local_then_global("magick", {"--version"});
  if (!magick) return fail(magick.kind(), "Magick check failed: " + magick.error());
  const std::string answer = fmt::format("FFmpeg: {}; Pandoc: {}; Magick {}", *ffmpeg, *pandoc, *magick);
  say(answer);
  return answer;
}

Result<std::string> check_libreoffice() {
  say("Checking Libreoffice...");
  std::string program = "soffice";
  // The order is the reverse of check_local_then_global: the system's copy wins over the bundled
  // one, and the bare name remains when neither is found.
  if (path_exists(system_libreoffice())) {
    program = system_libreoffice();
  } else if (auto bundled = bundled_libreoffice()) {
    program = path_text(*bundled);
  }
  auto line = run_command_and_get_first_line(program, {"--headless", "--version"});
  if (!line) return fail(line.kind(), "Libreoffice check failed: " + line.error());
  say(*line);
  return "Libreoffice: " + *line;
}

Result<std::string> check_tex() {
  say("Checking TeX/LaTeX...");
  const std::string old_path = current_path();
  std::string folders;
  // Joins with colons and none in front: "/a" and "/b" give "/a:/b". A bundled folder "/c" then
  // goes before them, and the old PATH comes last, so earlier folders win the lookup.
  for (const auto& folder : tex_search_folders()) folders += (folders.empty() ? "" : ":") + folder;
  if (auto bundled = bundled_tex_bin_dir()) folders = path_text(*bundled) + ":" + folders;
  const std::string path = folders + ":" + old_path;

  // The program is looked up through the child's PATH, not the application's.
  auto program = executable_location("pdflatex", path);
  // Nothing was started at this point; the ENOENT text makes the message read like a failed spawn.
  if (!program) return fail(FailureKind::ToolMissing, "Could not spawn pdflatex: " + os_error_text(ENOENT));
  jobs::Command command{program->string(), {"--version"}};
  // The child gets the same search path, so programs that pdflatex starts by name are looked for
  // in the same folders.
  command.extra_environment = {{"PATH", path}};
  auto run = run_captured(std::move(command), limits());
  if (!run) return fail(run.kind(), "Could not spawn pdflatex: " + run.error());
  if (run->timed_out) return fail(FailureKind::ToolFailed, "pdflatex timed out");
  // A non-zero exit counts as a missing tool here, not a failed one, and its error output goes
  // only to the progress line.
  if (!run->status.success()) {
    say("pdflatex not found: " + run->stderr_text);
    return fail(FailureKind::ToolMissing, "TeX/LaTeX not found");
  }
  const std::string line = first_line(run->stdout_text);
  if (line.empty()) return fail(FailureKind::ToolFailed, "pdflatex produced empty output");
  const std::string answer = "TeX/LaTeX: " + line;
  say(answer);
  return answer;
}

Result<std::string> check_raw_support() {
  say("Checking RAW camera format support...");
  // Stays empty when no bundled copy exists, which differs from a copy that was probed and lacks
  // RAW.
  std::optional<RawProbe> bundled;
  if (auto root = tool_folder()) {
    for (const auto& place : {*root / "magick" / "bin" / "magick", *root / "magick" / "magick"}) {
      if (!path_exists(place)) continue;
      say(fmt::format("Checking bundled ImageMagick at: \"{}\"", place.string()));
      bundled = raw_probe(path_text(place));
      say(fmt::format("Bundled ImageMagick: has_raw={}, version={}", bundled->has_raw, bundled->version));
      // Only the first existing copy is probed, even if it turns out to lack RAW support.
      break;
    }
  }
  say("Checking system ImageMagick");
  const std::string system_program = magick_executable();
  const RawProbe system = raw_probe(system_program);
  say(fmt::format("System ImageMagick: has_raw={}, version={}", system.has_raw, system.version));

  // Opened before the decision, so a store that cannot be opened fails the check even when the
  // bundled copy would do.
  auto settings = store::open("settings.json");
  if (!settings) return fail(settings.kind(), "Failed to access store: " + settings.error());
  // The bundled copy takes precedence, and this path leaves the settings as they are.
  if (bundled && bundled->has_raw) {
    say("Bundled ImageMagick has RAW support");
    return kRawSupported + bundled->version;
  }
  if (system.has_raw) {
    say("System ImageMagick has RAW support, switching to use it");
    // Stores the full path when the lookup finds one, otherwise the bare program name.
    const auto located = executable_location(system_program, current_path());
    const std::string chosen = located ? path_text(*located) : system_program;
    (*settings)->set("magick_install_location", nlohmann::json{{"value", chosen}});
    // A failure here returns before save is called.
    if (auto kept = remember_chosen_tool("magick", chosen); !kept) return kept.failure();
    if (auto saved = (*settings)->save(); !saved) return fail(saved.kind(), "Failed to save store: " + saved.error());
    return fmt::format("{}{} - Now using system ImageMagick at {}", kRawSupported, system.version, chosen);
  }
  say("RAW camera formats not supported");
  return fail(FailureKind::ToolFailed,
              "RAW camera formats not supported. Install ImageMagick with libraw support via Homebrew (macOS), apt/dnf "
              "(Linux), or from the ImageMagick website (Windows).");
}

Result<void> clear_installation(const std::string& tool) {
  say("Clearing installation state for " + tool);
  auto settings = store::open("settings.json");
  if (!settings) return fail(settings.kind(), "Failed to access store: " + settings.error());
  std::string key;
  if (tool == "tex") {
    key = "tex_installed";
  } else if (tool == "raw") {
    key = "raw_installed";
  } else if (tool == "libreoffice") {
    key = "libreoffice_installed";
  } else if (tool == "ffmpeg") {
    key = "installed_optional_dependencies";
  } else {
    // Names outside the four above, "pandoc" for example, are refused before any flag is set.
    return fail(FailureKind::InvalidArgument, "Invalid tool specified");
  }
  (*settings)->set(key, false);
  if (auto saved = (*settings)->save(); !saved) return fail(saved.kind(), "Failed to save store: " + saved.error());
  return {};
}

}  // namespace mph::tools::legacy
