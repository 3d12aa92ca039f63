/*
 * Builds one JSON record per file for the editor: duration, size and frame rate where known, plus
 * the path of a poster and, for a GIF, of a playable movie. editor_metadata() sends temporal files
 * through media_record(), which reads ffmpeg's description, and the others through image_record(),
 * which tries the native poster function before ImageMagick. Both write into the caller's record
 * and enter the posters they make in a shared MadeFiles. A failure on one file fails the whole
 * request and deletes what was made for the earlier ones too.
 */
#include "core/previews/editor_metadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <filesystem>

#include "core/base/fd.h"
#include "core/base/text.h"
#include "core/base/tool_output.h"
#include "core/convert/media_diagnostic.h"
#include "core/convert/media_probe.h"
#include "core/previews/editor_tools.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view kNoDimensions = "Couldn\u2019t read the image dimensions";

// The files a request made, deleted together unless the request hands them over.
class MadeFiles {
 public:
  MadeFiles() = default;
  // A copy would hold the same paths, and its destructor would delete files that the original had
  // handed over.
  MadeFiles(const MadeFiles&) = delete;
  MadeFiles& operator=(const MadeFiles&) = delete;
  ~MadeFiles() {
    if (kept_) return;
    for (const auto& path : paths_) ::unlink(path.c_str());
  }
  void add(const std::string& path) { paths_.push_back(path); }
  // Needs at least one entry, and the last must be the file just deleted.
  void forget_last() { paths_.pop_back(); }
  void keep() { kept_ = true; }

 private:
  std::vector<std::string> paths_;
  bool kept_ = false;
};

Result<void> enough_space(const FreeSpace& free_space) {
  if (preview_storage::below_threshold(free_space())) {
    return fail(FailureKind::Io, std::string(preview_storage::kDiskSentence));
  }
  return {};
}

bool is_gif(const std::string& path) { return text::lower(fs::path(path).extension().string()) == ".gif"; }

Result<void> media_record(const MetadataFile& file, const MetadataTools& tools, MadeFiles& made, ordered_json& record) {
  auto ffmpeg = tools.find("ffmpeg");
  if (!ffmpeg) return ffmpeg.failure();
  auto input = convert::ffmpeg_probe_input_arguments(file.path);
  if (!input) return input.failure();
  std::vector<std::string> describe{"-nostdin", "-hide_banner"};
  describe.insert(describe.end(), input->begin(), input->end());
  auto described = ffmpeg_source_description(*ffmpeg, file.path);
  if (!described) return described.failure();
  const auto probe = convert::media_streams_from_ffmpeg_diagnostic(*described, false);
  // An unknown duration is stored as 0, which the trim mode later rejects and other modes let
  // through.
  record["duration"] = probe.duration_seconds.value_or(0.0);
  // Only the first video stream counts. Without one, the size keys stay absent, and without a
  // readable size they are 0; the crop check treats both alike.
  if (!probe.video.empty()) {
    const auto& stream = probe.video.front();
    record["width"] = stream.width.value_or(0);
    record["height"] = stream.height.value_or(0);
    record["frameRate"] = stream.frame_rate.value_or(30.0);
  }
  if (file.video) {
    if (auto space = enough_space(tools.free_space); !space) return space;
    auto poster = new_preview_path("png");
    if (!poster) return poster.failure();
    // Entered before ffmpeg runs, so that a partly written poster is also removed if the command
    // cannot be run.
    made.add(*poster);
    std::vector<std::string> args = describe;
    args.insert(args.end(), {"-frames:v", "1", "-update", "1", "-y", *poster});
    auto run = ffmpeg_editor_command(*ffmpeg, args);
    if (!run) return run.failure();
    // An ffmpeg run that ends with an error does not fail the request: the record just goes
    // without a poster.
    if (run->status.success()) {
      // The decoded frame knows the picture's turn, which the stream line does not.
      if (auto size = png_size(*poster)) {
        // A 1920x1080 stream with a quarter turn decodes to 1080x1920, and the editor needs the
        // size as shown. If the PNG cannot be read, the stream's numbers stay.
        record["width"] = size->first;
        record["height"] = size->second;
      }
      record["poster"] = *poster;
    } else {
      ::unlink(poster->c_str());
      made.forget_last();
    }
  }
  return {};
}

Result<void> image_record(const MetadataFile& file, const MetadataTools& tools, MadeFiles& made, ordered_json& record) {
  if (auto space = enough_space(tools.free_space); !space) return space;
  auto poster = new_preview_path("png");
  if (!poster) return poster.failure();
  made.add(*poster);
  std::optional<PixelSize> source;
  // The native function is skipped when the poster path is not valid UTF-8; ImageMagick then does
  // the work, as it does when the native function gives nothing.
  if (tools.native_poster && text::is_valid_utf8(*poster)) source = tools.native_poster(file.path, *poster);
  if (!source) {
    auto magick = tools.find("magick");
    if (!magick) return magick.failure();
    auto run = editor_command(*magick, image_poster_arguments(file.path, *poster));
    if (!run) return run.failure();
    if (!run->status.success()) return fail(FailureKind::ToolFailed, preview_storage::failure(run->err()));
    auto size = original_image_dimensions(run->stdout_bytes);
    if (!size) return size.failure();
    source = *size;
  }
  // The record carries two sizes: the source's own, and that of the poster, which may be smaller.
  // Unlike for a video, a poster that cannot be read is a failure here.
  auto size = png_size(*poster);
  if (!size) return size.failure();
  record["width"] = source->first;
  record["height"] = source->second;
  record["poster"] = *poster;
  record["posterWidth"] = size->first;
  record["posterHeight"] = size->second;
  return {};
}

// The key is looked up first because reading a missing key of a const JSON object is not allowed.
bool positive_integer(const ordered_json& record, const char* key) {
  return record.contains(key) && record[key].is_number_integer() && record[key].get<std::int64_t>() > 0;
}

}  // namespace

// The order matters, as ImageMagick works from left to right: the size is printed through "info:"
// before the resize, so it is the original's. "[0]" takes the first frame only, and ">" only
// shrinks: 3200x2400 becomes 1600x1200, while 800x600 stays.
std::vector<std::string> image_poster_arguments(const std::string& source, const std::string& poster) {
  return {"-limit", "memory",  "128MiB",       "-limit",  "map",     "256MiB", "-limit",
          "disk",   "512MiB",  source + "[0]", "+repage", "-format", "%w %h",  "-write",
          "info:",  "-resize", "1600x1600>",   "-strip",  poster};
}

// Wants exactly two positive numbers: "4000 3000" gives 4000 by 3000, while "4000", "4000 0", "40a
// 30", a third number or one beyond 32 bits fails.
Result<PixelSize> original_image_dimensions(std::string_view printed) {
  const std::string text = utf8_lossy(printed);
  std::vector<std::uint32_t> numbers;
  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t\r\n\f\v", at);
    if (at == std::string::npos) break;
    const auto end = std::min(text.find_first_of(" \t\r\n\f\v", at), text.size());
    std::uint32_t value = 0;
    const auto parsed = std::from_chars(text.data() + at, text.data() + end, value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + end || value == 0 || numbers.size() == 2) {
      return fail(FailureKind::ToolFailed, std::string(kNoDimensions));
    }
    numbers.push_back(value);
    at = end;
  }
  if (numbers.size() != 2) return fail(FailureKind::ToolFailed, std::string(kNoDimensions));
  return PixelSize{numbers[0], numbers[1]};
}

Result<PixelSize> png_size(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno, "Could not read the poster: ");
  std::array<unsigned char, 24> head{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until 24 are there. A file that
  // ends sooner is then refused as not being a PNG.
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got < head.size() || !std::equal(kSignature.begin(), kSignature.end(), head.begin()) ||
      std::string_view(reinterpret_cast<const char*>(&head[12]), 4) != "IHDR") {
    return fail(FailureKind::Failed, "The poster is not a PNG image: " + path);
  }
  const auto be32 = [&](std::size_t i) {
    return static_cast<std::uint32_t>(head[i]) << 24 | static_cast<std::uint32_t>(head[i + 1]) << 16 |
           static_cast<std::uint32_t>(head[i + 2]) << 8 | head[i + 3];
  };
  // In a PNG the header chunk comes first, with the width at byte 16 and the height at 20, highest
  // byte first: 00 00 06 40 is 1600.
  return PixelSize{be32(16), be32(20)};
}

Result<nlohmann::ordered_json> editor_metadata(const std::vector<MetadataFile>& files, std::string_view mode,
                                               const MetadataTools& tools) {
  MadeFiles made;
  ordered_json records = ordered_json::array();
  for (const auto& file : files) {
    ordered_json record{{"temporal", file.temporal}, {"video", file.video}};
    if (file.temporal) {
      if (auto media = media_record(file, tools, made, record); !media) return media.failure();
      // Written as a negation so that a duration that is not a number is refused along with zero
      // and negative ones.
      if (mode == "trim" && !(record["duration"].get<double>() > 0)) {
        return fail(FailureKind::ToolFailed, "Couldn't read the duration of " + file.path);
      }
      if (is_gif(file.path)) {
        auto ffmpeg = tools.find("ffmpeg");
        if (!ffmpeg) return ffmpeg.failure();
        auto movie = gif_playback_proxy(*ffmpeg, file.path, tools.free_space);
        if (!movie) return movie.failure();
        made.add(*movie);
        record["playbackPath"] = *movie;
      }
    } else if (auto image = image_record(file, tools, made, record); !image) {
      return image.failure();
    }
    if (mode == "crop" && !(positive_integer(record, "width") && positive_integer(record, "height"))) {
      return fail(FailureKind::ToolFailed, "Couldn't read the dimensions of " + file.path);
    }
    records.push_back(std::move(record));
  }
  // Reached only when every file succeeded; from here on the posters and movies belong to the
  // caller. Any return before this line deletes them.
  made.keep();
  return records;
}

}  // namespace mph::previews
