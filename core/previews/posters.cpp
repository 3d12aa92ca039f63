/*
 * Makes the temporary pictures and movies that previews show. make_poster and gif_playback_proxy
 * run the same course: check the free space, pick a new name, have the file written, then return
 * its path only if that succeeded and the file has bytes. Otherwise they unlink the name and
 * report the failure. An animated image is decoded in-process by webp_poster; other posters, and
 * every GIF movie, go through FFmpeg with the argument lists built here.
 */
#include "core/previews/posters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>

#include "core/base/fd.h"
#include "core/base/paths.h"
#include "core/base/temp_names.h"
#include "core/base/text.h"
#include "core/base/tool_output.h"
#include "core/base/uuid.h"
#include "core/convert/media_probe.h"
#include "core/convert/raster_decoders.h"
#include "core/convert/raster_encoders.h"
#include "core/convert/raster_tracing.h"
#include "core/previews/editor_tools.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;

bool is_avi(const std::string& input) {
  const std::string extension = fs::path(input).extension().string();
  // Case is ignored, so ".AVI" counts too, while ".avix" fails on its length.
  return extension.size() == 4 && text::lower(extension) == ".avi";
}

void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

Result<void> enough_space(const FreeSpace& free_space) {
  if (preview_storage::below_threshold(free_space())) {
    return fail(FailureKind::Io, std::string(preview_storage::kDiskSentence));
  }
  return {};
}

// FFmpeg can exit with success and write no frame, for example when the position lies past the
// end, so the exit status alone does not prove a poster.
bool non_empty_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// The longest side of a poster (FFmpeg's scale filter below keeps the same bound), and the most pixels an
// animation's canvas may have to be read at all.
constexpr std::uint32_t kPosterSide = 1600;
constexpr std::uint64_t kMaxCanvasPixels = 100'000'000;

// FFmpeg reads no animated WebP, so the frame of such a file comes from libwebp's own animation decoder.
Result<void> webp_poster(const std::string& input, const std::string& output, double position) {
  auto frame = convert::raster::decode_webp_frame(input, position, kMaxCanvasPixels);
  if (!frame) return frame.failure();
  const auto size = convert::tracing::bounded_size({frame->width, frame->height}, kPosterSide);
  if (size.width != frame->width) *frame = convert::tracing::resample(*frame, size);
  // O_EXCL refuses a name that already exists, links included, and 0600 keeps the picture to this
  // user.
  Fd fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return os_failure(errno);
  auto written = convert::raster::write_png(fd.get(), {frame->rgba.data(), frame->width, frame->height});
  // A close can report a write error that came late, so the poster counts only once it has closed.
  if (written && fd.close() != 0) return os_failure(errno);
  return written;
}

}  // namespace

std::string decimal_text(double value) {
  // Fixed notation needs room: the largest double has 309 digits and the smallest takes 326
  // characters, so 400 holds them all.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

bool valid_position(double position) { return std::isfinite(position) && position >= 0; }

// Only the name is chosen here; webp_poster or FFmpeg creates the file.
Result<std::string> new_preview_path(std::string_view extension) {
  auto folder = paths::private_temp_dir();
  if (!folder) return folder.failure();
  return utf8_lossy(
      (*folder / (std::string(temp_names::kOwnedFilePrefix) + new_uuid_v4() + "." + std::string(extension))).string());
}

Result<std::vector<std::string>> poster_arguments(const std::string& input, const std::string& output,
                                                  double position) {
  const bool avi = is_avi(input);
  // Zero and minus zero add no seek at all.
  const bool seek = position > 0;
  std::vector<std::string> args{"-nostdin", "-hide_banner"};
  if (seek && !avi) args.insert(args.end(), {"-ss", decimal_text(position)});
  auto input_args = convert::ffmpeg_probe_input_arguments(input);
  if (!input_args) return input_args.failure();
  args.insert(args.end(), input_args->begin(), input_args->end());
  // AVI files seek badly on the input side; decoding up to the frame is slower but lands on it.
  if (seek && avi) args.insert(args.end(), {"-ss", decimal_text(position)});
  // Each side is bounded by the smaller of 1600 and its own length, so nothing is enlarged: 3200
  // by 1200 becomes 1600 by 600.
  args.insert(args.end(),
              {"-frames:v", "1", "-vf", "scale=w='min(1600,iw)':h='min(1600,ih)':force_original_aspect_ratio=decrease",
               "-update", "1", "-y", output});
  return args;
}

// The width is capped at 640, rounded down to even and kept at 2 or more: 1001 gives 640, 201
// gives 200, 1 gives 2. The -2 lets the height follow in proportion and stay even, as yuv420p
// H.264 needs.
std::vector<std::string> gif_playback_arguments(const std::string& input, const std::string& output) {
  return {"-nostdin",     "-v",        "error",
          "-ignore_loop", "1",         "-i",
          input,          "-vf",       "scale=max(2\\,trunc(min(640\\,iw)/2)*2):-2",
          "-an",          "-c:v",      "libx264",
          "-preset",      "ultrafast", "-crf",
          "18",           "-pix_fmt",  "yuv420p",
          "-threads",     "2",         "-fps_mode",
          "vfr",          "-y",        output};
}

Result<std::string> make_poster(const std::string& ffmpeg, const std::string& input, double position,
                                const FreeSpace& free_space) {
  if (auto space = enough_space(free_space); !space) return space.failure();
  auto output = new_preview_path("png");
  if (!output) return output.failure();
  // If animation_info fails, the file still goes to FFmpeg below.
  if (auto animated = convert::animated_image::animation_info(input); animated && *animated) {
    auto made = webp_poster(input, *output, position);
    if (made && non_empty_file(*output)) return *output;
    remove_quietly(*output);
    return fail(FailureKind::ToolFailed, preview_storage::failure(made ? "" : made.error()));
  }
  auto args = poster_arguments(input, *output, position);
  if (!args) return args.failure();
  auto run = ffmpeg_editor_command(ffmpeg, *args);
  if (run && run->status.success() && non_empty_file(*output)) return *output;
  remove_quietly(*output);
  // Without a result from the command its own failure is returned; otherwise FFmpeg's error text
  // decides the sentence.
  if (!run) return run.failure();
  return fail(FailureKind::ToolFailed, preview_storage::failure(run->err()));
}

Result<std::string> gif_playback_proxy(const std::string& ffmpeg, const std::string& gif, const FreeSpace& free_space) {
  if (auto space = enough_space(free_space); !space) return space.failure();
  auto output = new_preview_path("mp4");
  if (!output) return output.failure();
  auto run = editor_command(ffmpeg, gif_playback_arguments(gif, *output));
  // An empty movie plays as nothing at all, so it fails like an empty poster.
  if (run && run->status.success() && non_empty_file(*output)) return *output;
  remove_quietly(*output);
  if (!run) return run.failure();
  return fail(FailureKind::ToolFailed, preview_storage::failure(run->err()));
}

}  // namespace mph::previews
