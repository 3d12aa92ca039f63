/*
 * Runs an outside tool for a conversion and turns its end into text or a failure. A run passes
 * through a fixed order: the program is admitted, its arguments are adapted to its release, PDF or
 * HEIC inputs of ImageMagick 6 are replaced by rendered pictures, the fence is built from the
 * final arguments, and the process is spawned. Its diagnostic lines are relayed while the run
 * waits for the end. Helper programs run beforehand with the same label and conversion id, and
 * their folders live until the whole run returns. The FFmpeg watch is the one piece of state
 * shared between runs.
 */
#include "core/convert/tool_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/base/paths.h"
#include "core/base/sizes.h"
#include "core/base/tool_names.h"
#include "core/base/tool_output.h"
#include "core/convert/caf_layout.h"
#include "core/convert/tool_args.h"
#include "core/convert/tool_dialect.h"
#include "core/convert/vpx_alpha.h"
#include "core/jobs/conversion_jobs.h"
#include "core/tools/locations.h"
#include "core/tools/tool_choice.h"

extern char** environ;

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using conversion_jobs::Command;
using conversion_jobs::Process;

// The call follows links, so a link to a missing target counts as absent, and so does a path that
// cannot be examined.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<fs::path> home() { return tools::home_dir(); }

// "2 hours", "90 minutes", "45 seconds": the largest whole unit.
std::string duration_text(std::chrono::seconds time) {
  const auto count = time.count();
  auto counted = [](long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // The units are tried from the largest down and taken only when they divide evenly: 7200 gives
  // "2 hours", 5400 fails the hour test and gives "90 minutes", and 90 fails both and gives "90
  // seconds".
  if (count % 3600 == 0) return counted(count / 3600, "hour", "hours");
  if (count % 60 == 0) return counted(count / 60, "minute", "minutes");
  return counted(count, "second", "seconds");
}

// The per-user tool folder's copy of a tool, when there is one.
std::optional<std::string> managed(const std::string& tool) {
  auto folder = home();
  if (!folder) return std::nullopt;
  // The program may lie directly in its folder or in a "bin" folder below it, and the first place
  // wins when both exist. No home folder or no copy gives nothing, and the caller falls back to
  // its own choice.
  for (const auto& candidate : {*folder / ".morphelio" / tool / tool, *folder / ".morphelio" / tool / "bin" / tool}) {
    if (path_exists(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The split is at the first equals sign, so a value may contain more of them. An entry without
    // one is skipped, and of two entries with the same name the first is kept, because emplace
    // does not overwrite.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    values.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return values;
}

// TeX Live's binary folders for every year from 2023 down to 2000, for this processor.
std::string tex_search_path() {
  const std::string arch = tools::texlive_platform();
  std::string path;
  if (auto bundled = tools::bundled_tex_bin_dir()) path = bundled->string() + ":";
  // Newer years come first because a PATH search stops at the first match, and a bundled TeX goes
  // before them all. The year 2000 gets no colon after it, since the caller adds the one before
  // the old PATH.
  for (int year = 2023; year >= 2000; --year) {
    path += "/usr/local/texlive/" + std::to_string(year) + "/bin/" + arch;
    if (year > 2000) path += ":";
  }
  return path;
}

}  // namespace

Failure exit_failure(const std::string& tool, const conversion_jobs::Exit& status, const std::string& diagnostics) {
  // An exit code means the tool ended by itself, so it is looked at before any reason for a stop,
  // and only this branch shows what the tool printed.
  if (status.code) {
    return fail(FailureKind::ToolFailed,
                tool + " exited with code " + std::to_string(*status.code) + ": " + diagnostics);
  }
  // What the tool printed before it was ended says nothing about why.
  using conversion_jobs::Stop;
  const std::string stopped = tool + " was stopped by the system";
  switch (status.stopped) {
    case Stop::MemoryCeiling:
      return fail(FailureKind::ToolFailed, stopped + ": it needed more than " +
                                               sizes::size_text(status.ceiling.memory_bytes) +
                                               " of memory, the most one conversion may use on this computer");
    case Stop::TimeCeiling:
      return fail(FailureKind::ToolFailed, stopped + ": it ran longer than " + duration_text(status.ceiling.time) +
                                               ", the longest one conversion may run on this computer");
    case Stop::OutOfMemory: return fail(FailureKind::ToolFailed, stopped + " because the computer ran out of memory");
    case Stop::None: break;
  }
  // Reached when no known reason was recorded. Signal 9, for example, reads "(signal 9: Killed)".
  const int signal = status.signal.value_or(0);
  const char* name = ::strsignal(signal);
  return fail(FailureKind::ToolFailed,
              stopped + " (signal " + std::to_string(signal) + (name != nullptr ? std::string(": ") + name : "") + ")");
}

namespace {

// A folder of the run's own in the private temporary folder, removed with everything in it when the run is
// over, however it ended.
class RunFolder {
 public:
  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor. An empty
    // path means no folder was made, so nothing is removed.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Result<fs::path> make(std::string_view stem) {
    auto base = paths::private_temp_dir();
    if (!base) return base.failure();
    // mkdtemp overwrites the six X characters in place with a unique ending, so it needs a string
    // of our own to write into. The path is kept only after success. It holds a single folder, so
    // call this at most once per object, or the earlier folder would stay behind.
    std::string pattern = (*base / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return os_failure(errno, "Could not create a folder for the run: ");
    path_ = pattern;
    return path_;
  }

 private:
  fs::path path_;
};

// An ImageMagick 6 run that reads a PDF reads the pages Ghostscript rendered instead; the arguments
// come back unchanged for every other run.
Result<std::vector<std::string>> with_rendered_pdf_pages(const ToolRun& run, const std::string& program,
                                                         std::vector<std::string> args, RunFolder& folder,
                                                         const ToolLog& log, const std::string& event) {
  // The program's own version line decides, not the tool's name, because "magick" may resolve to
  // either release.
  const auto input = tool_dialect::magick_pdf_input(tool_dialect::version_line_of("magick", program), args);
  if (!input) return args;
  auto made = folder.make("magick-pdf");
  if (!made) return made.failure();
  Command gs{"gs", tool_dialect::ghostscript_pdf_pages(*input, (*made / "page-%04d.png").string())};
  // Ghostscript gets its own fence, which lets it read the one PDF and not what the ImageMagick
  // run may read.
  gs.fence.reads = {input->path};
  log(event, "Rendering the PDF's pages with Ghostscript before ImageMagick reads them");
  auto child = Process::spawn(gs, run.label, run.conversion_id);
  if (!child) return child.failure();
  auto done = conversion_jobs::wait_reading_stderr(std::move(*child),
                                                   [&log, &event](const std::string& line) { log(event, line); });
  if (!done) return done.failure();
  if (!done->status.success()) {
    return exit_failure("gs", done->status, utf8_lossy(done->stderr_bytes));
  }
  std::vector<std::string> pages;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(*made, error)) pages.push_back(entry.path().string());
  // A failed listing leaves the loop with nothing to do, so the error is examined before the empty
  // check. Otherwise it would be reported as a PDF without pages.
  if (error) return os_failure(error.value(), "Could not list the rendered pages: ");
  if (pages.empty()) return fail(FailureKind::ToolFailed, "gs rendered no page of " + input->path);
  // A directory listing has no promised order. The four-digit padding makes the order of names the
  // order of pages: page-0002 sorts before page-0010, where page-10 would come before page-2.
  std::sort(pages.begin(), pages.end());
  return tool_dialect::with_pages(std::move(args), *input, pages);
}

// An ImageMagick 6 run that reads a HEIC reads the PNG libheif's decoder wrote from it instead, alpha and
// all; without the decoder the run reads the HEIC itself, and its alpha is lost.
Result<std::vector<std::string>> with_decoded_heic(const ToolRun& run, const std::string& program,
                                                   std::vector<std::string> args, RunFolder& folder, const ToolLog& log,
                                                   const std::string& event) {
  const auto input = tool_dialect::magick_heic_input(tool_dialect::version_line_of("magick", program), args);
  if (!input) return args;
  const auto decoder = tools::heif_decoder();
  // A missing decoder does not fail the run, since only transparency is at stake: the list goes
  // back unchanged with a notice in the log.
  if (!decoder) {
    log(event, "heif-convert is not installed: ImageMagick reads the HEIC itself, without its transparency");
    return args;
  }
  auto made = folder.make("magick-heic");
  if (!made) return made.failure();
  const fs::path png = *made / "picture.png";
  log(event, "Decoding the HEIC with heif-convert before ImageMagick reads it");
  Command decode{decoder->string(), tool_dialect::heif_decoder_args(*input, png.string())};
  decode.fence.reads = {input->path};
  auto child = Process::spawn(decode, run.label, run.conversion_id);
  if (!child) return child.failure();
  auto done = conversion_jobs::wait_reading_stderr(std::move(*child),
                                                   [&log, &event](const std::string& line) { log(event, line); });
  if (!done) return done.failure();
  if (!done->status.success()) return exit_failure("heif-convert", done->status, utf8_lossy(done->stderr_bytes));
  // A file of several pictures comes out as numbered PNGs, the primary one first.
  std::vector<std::string> written;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(*made, error)) written.push_back(entry.path().string());
  if (error) return os_failure(error.value(), "Could not list the decoded picture: ");
  if (written.empty()) return fail(FailureKind::ToolFailed, "heif-convert wrote no picture of " + input->path);
  std::sort(written.begin(), written.end());
  // A single picture has exactly the requested name. With several, the first in name order is
  // taken, and that stays the first number even past nine: "picture-1.png" sorts before
  // "picture-10.png" because a dot comes before a digit.
  const bool exact = std::find(written.begin(), written.end(), png.string()) != written.end();
  return tool_dialect::with_input(std::move(args), input->index, exact ? png.string() : written.front());
}

}  // namespace

std::vector<std::string> adapted_args(const std::string& tool, const std::string& program,
                                      std::vector<std::string> args) {
  // Other tools return here, so no version is asked of a program whose arguments would not change.
  if (tool != "magick" && tool != "pandoc") return args;
  return tool_dialect::adapt(tool, tool_dialect::version_line_of(tool, program), std::move(args));
}

std::string tool_log_event(std::string_view tool) { return tool_names::log_event(tool); }

// For ImageMagick and Pandoc the per-user copy is preferred. LibreOffice is looked for on the
// system, then in the bundle, and last by its bare name. Any other identifier comes back as it is
// and serves as the program's name.
std::string resolve_tool_program(const std::string& tool) {
  if (tool == "ffmpeg") return tools::default_ffmpeg_executable();
  if (tool == "magick") return managed("magick").value_or(tools::magick_executable());
  if (tool == "pandoc") return managed("pandoc").value_or("pandoc");
  if (tool == "libreoffice") {
    if (path_exists(tools::system_libreoffice())) return tools::system_libreoffice();
    if (auto bundled = tools::bundled_libreoffice()) return bundled->string();
    return "soffice";
  }
  return tool;
}

namespace {
FfmpegWatch& ffmpeg_watch() {
  // A static local is built on first use, so installing a watch does not depend on the order in
  // which files initialise their globals. Reads and replacement take no lock, which is why it must
  // be set before runs begin.
  static FfmpegWatch watch;
  return watch;
}

// Sets a variable on top of what the command starts with.
void set_variable(Command& command, std::string name, std::string value) {
  // Pandoc's command carries a whole environment, so the value must go into that map and replaces
  // one of the same name. Other commands carry just a list of additions.
  if (command.environment) {
    (*command.environment)[name] = std::move(value);
  } else {
    command.extra_environment.emplace_back(std::move(name), std::move(value));
  }
}

// The fence of a tool's run: it reads what its arguments name and what the run adds, and writes only in
// the private temporary folder, where its home, its caches and its temporary files go too (the start sets
// TMPDIR there).
Result<void> fence_tool(const ToolRun& run, Command& command) {
  auto temp = paths::private_temp_dir();
  if (!temp) return temp.failure();
  // The reach is computed from the command's arguments, so they must be final here: a rendered
  // page that replaced a PDF has to be among them. Without a working folder, names are taken
  // relative to the private temporary folder.
  command.fence.reads = tool_reach(run.tool, command.args, run.working_dir ? fs::path(*run.working_dir) : *temp).paths;
  command.fence.reads.insert(command.fence.reads.end(), run.reads.begin(), run.reads.end());
  if (run.tool == "magick") {
    set_variable(command, "MAGICK_TEMPORARY_PATH", temp->string());
    return {};
  }
  if (run.tool != "pandoc" && run.tool != "libreoffice") return {};
  const fs::path home = *temp / "tool-home";
  std::error_code error;
  // Creating the deeper folder makes the home as well, and an existing one is no error, so later
  // runs share it.
  fs::create_directories(home / "texmf-var", error);
  if (error) return os_failure(error.value(), "Could not create the tools' home folder: ");
  set_variable(command, "HOME", home.string());
  set_variable(command, "XDG_CONFIG_HOME", (home / ".config").string());
  set_variable(command, "XDG_CACHE_HOME", (home / ".cache").string());
  set_variable(command, "TEXMFVAR", (home / "texmf-var").string());
  // Settings stay in memory rather than in a store outside the working folder.
  set_variable(command, "GSETTINGS_BACKEND", "memory");
  if (tools::bundled_tex_bin_dir()) command.fence.programs.push_back(*tools::tool_folder() / "tex");
  // LibreOffice makes its pipe in /tmp whatever the temporary folder is, and removes it when it ends.
  if (run.tool == "libreoffice") command.fence.socket_folders = {"/tmp"};
  return {};
}

}  // namespace

void set_ffmpeg_watch(FfmpegWatch watch) { ffmpeg_watch() = std::move(watch); }

Result<std::string> run_local_tool(const ToolRun& run, const ToolLog& log) {
  // The path the page sent is not run as it stands: admission weighs it against the program
  // resolved for the tool, and the admitted one is used from here on.
  auto admitted = tools::admitted_program(run.tool, run.manual_tool_path, resolve_tool_program(run.tool));
  if (!admitted) return admitted.failure();
  std::string program = std::move(*admitted);
  std::vector<std::string> args = adapted_args(run.tool, program, run.args);
  if (run.tool == "ffmpeg") {
    // The log holds what the run says, not the program's banner and build configuration.
    if (std::find(args.begin(), args.end(), "-hide_banner") == args.end()) args.insert(args.begin(), "-hide_banner");
    // From here `args` is FFmpeg's final list. It is used again below for the watcher and to find
    // the output file.
    auto rewritten = vpx_alpha::preserve_alpha(program, args);
    if (!rewritten) return rewritten.failure();
    args = std::move(*rewritten);
  }
  const std::string event = tool_log_event(run.tool);

  Command command{program, args};
  if (run.working_dir) command.working_dir = fs::path(*run.working_dir);
  // Both folders belong to the function's scope, because ImageMagick reads from them until it
  // ends. Declared inside the branch below, they would be removed before it starts. Any return,
  // including a failure, removes them.
  RunFolder pages;
  RunFolder decoded;
  if (run.tool == "magick") {
    command.extra_environment = tools::magick_run_environment(program, tools::bundled_magick_config_dir());
    auto rendered = with_rendered_pdf_pages(run, program, std::move(command.args), pages, log, event);
    if (!rendered) return rendered.failure();
    // The HEIC step works on the list the PDF step returned, so its indexes fit the list it
    // changes.
    auto read = with_decoded_heic(run, program, std::move(*rendered), decoded, log, event);
    if (!read) return read.failure();
    command.args = std::move(*read);
  } else if (run.tool == "pandoc") {
    auto environment = current_environment();
    // The TeX folders go before the inherited PATH, so Pandoc finds a LaTeX engine there first.
    environment["PATH"] = tex_search_path() + ":" + environment["PATH"];
    command.environment = std::move(environment);
  }
  if (auto fenced = fence_tool(run, command); !fenced) return fenced.failure();

  auto child = Process::spawn(command, run.label, run.conversion_id);
  // The second attempt covers a bundled ImageMagick that could not be started, not one that ran
  // and failed. A cancelled conversion is left out, since the user's cancel must not lead to
  // another process.
  if (!child && run.tool == "magick" && !tools::bundled_magick_environment(program).empty() &&
      child.kind() != FailureKind::Cancelled) {
    log(event, "Local magick failed: " + child.error() + ". Trying global magick...");
    // The system's program may be of another release, so its list is adapted afresh from the
    // original arguments.
    Command global{"magick", adapted_args(run.tool, "magick", run.args)};
    global.working_dir = command.working_dir;
    if (auto fenced = fence_tool(run, global); !fenced) return fenced.failure();
    child = Process::spawn(global, run.label, run.conversion_id);
  }
  if (!child) return child.failure();

  LineWatcher watcher;
  if (run.tool == "ffmpeg" && ffmpeg_watch()) watcher = ffmpeg_watch()(run.label, args);
  RepeatedLineFilter logged([&log, &event](const std::string& line) { log(event, line); });
  auto done = conversion_jobs::wait_reading_stderr(std::move(*child), [&logged, &watcher](const std::string& line) {
    // The watcher hears each line, repeats included, while the log gets what the filter lets
    // through.
    if (watcher) watcher(line);
    logged.feed(line);
  });
  // Ending the filter writes the counts of held-back repeats. It comes before the checks below so
  // that a failed run logs them too.
  logged.end();
  if (!done) return done.failure();

  if (done->status.success()) {
    if (run.tool == "ffmpeg" && !args.empty()) {
      // The last argument is taken as the output file. The header is touched only after success,
      // when FFmpeg has finished writing it, and a true result means it was changed.
      auto fixed = caf_layout::normalize_generated_audio_layout(args.back());
      if (!fixed) return fail(fixed.kind(), "Could not finalize audio channel layout: " + fixed.error());
      if (*fixed) log(event, "Preserved native 7.1 channel order in the output header");
    }
    return utf8_lossy(done->stdout_bytes);
  }
  return exit_failure(run.tool, done->status, utf8_lossy(done->stderr_bytes));
}

}  // namespace mph::convert
