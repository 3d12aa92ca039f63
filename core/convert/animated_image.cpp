/*
 * Turns an animated WebP into an animated PNG that keeps each frame and its duration, using
 * ImageMagick and FFmpeg. Control starts in prepare: animation_info reads the canvas size and
 * durations from the file, and a file without animation ends there with an empty result. Otherwise
 * convert has ImageMagick write full frames into a work folder, lists them with their durations,
 * and has FFmpeg encode that list. Both tools go through run, which returns their error text on
 * failure.
 */
#include "core/convert/animated_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "core/base/fd.h"
#include "core/base/paths.h"
#include "core/base/temp_names.h"
#include "core/base/tool_output.h"
#include "core/base/uuid.h"
#include "core/convert/preview_storage.h"
#include "core/jobs/conversion_jobs.h"
#include "core/tools/detection.h"
#include "core/tools/locations.h"

namespace mph::convert::animated_image {
namespace {

namespace fs = std::filesystem;
using conversion_jobs::Command;
using conversion_jobs::Process;
using conversion_jobs::Stream;

// 12 bytes of RIFF header, 8 of chunk header and 10 of VP8X content; the canvas height ends at the
// last of them.
constexpr std::size_t kHeaderBytes = 30;
constexpr std::uint8_t kAnimationFlag = 0x02;

std::uint32_t le24(const std::uint8_t* at) { return at[0] | (at[1] << 8) | (at[2] << 16); }
// The cast is needed because a top byte of 0x80 or more, shifted by 24, would not fit a signed
// int.
std::uint32_t le32(const std::uint8_t* at) { return le24(at) | (static_cast<std::uint32_t>(at[3]) << 24); }

// Reads exactly `size` bytes at `offset`, or the system's reason.
Result<void> read_at(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
  // pread may deliver less than asked, so the loop continues where the last call stopped. It does
  // not use or move the file position.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    // The end of the file before all bytes arrived, for example because the file shrank. No errno
    // is set in this case, so EIO stands in.
    if (n == 0) return os_failure(EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Returns the largest value instead of wrapping, so a huge product cannot look small in the disk
// space check. Testing a first avoids a division by zero.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// A folder of one conversion in the system temporary folder, removed with all it holds on every exit.
class WorkFolder {
 public:
  WorkFolder() = default;
  // Copying is forbidden because two owners would both delete the folder, the first while the
  // second still used it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    // The overload with an error code does not throw on file system errors, which matters in a
    // destructor. The path is empty if make was not called or failed.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Result<fs::path> make() {
    auto base = paths::private_temp_dir();
    if (!base) return base.failure();
    std::string pattern = (*base / "mph-animation-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return os_failure(errno);
    path_ = pattern;
    return path_;
  }

 private:
  fs::path path_;
};

}  // namespace

// Has three outcomes: a failure when the file cannot be read or its animation is broken, an empty
// optional when it is not an animated WebP, and the info otherwise.
Result<std::optional<AnimationInfo>> animation_info(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return os_failure(errno);
  const auto length = static_cast<std::uint64_t>(end);
  if (length < kHeaderBytes) return std::optional<AnimationInfo>();
  std::array<std::uint8_t, kHeaderBytes> header{};
  if (auto read = read_at(fd.get(), 0, header.data(), header.size()); !read) return read.failure();
  const auto named = [&](std::size_t at, std::string_view name) {
    return std::equal(name.begin(), name.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
  };
  if (!named(0, "RIFF") || !named(8, "WEBP") || !named(12, "VP8X")) return std::optional<AnimationInfo>();
  if ((header[20] & kAnimationFlag) == 0) return std::optional<AnimationInfo>();

  AnimationInfo info;
  // The file stores each side minus one in three bytes: 7F 02 00 is 639, so the width is 640.
  info.canvas_width = le24(&header[24]) + 1;
  info.canvas_height = le24(&header[27]) + 1;
  // The first chunk begins right after the 12-byte RIFF header, so the walk passes over VP8X
  // itself before it reaches the frames.
  std::uint64_t offset = 12;
  while (offset + 8 <= length) {
    std::array<std::uint8_t, 8> chunk{};
    if (auto read = read_at(fd.get(), offset, chunk.data(), chunk.size()); !read) return read.failure();
    // Kept in 64 bits, so that adding a 32-bit size to the offset cannot wrap around and pass the
    // next check.
    const std::uint64_t size = le32(&chunk[4]);
    if (offset + 8 + size > length) return fail(FailureKind::Failed, "Incomplete animated WebP file");
    if (std::string_view(reinterpret_cast<const char*>(chunk.data()), 4) == "ANMF") {
      // The 16 fixed bytes of a frame are read below, so a shorter chunk is rejected first. The
      // frame limit bounds the memory a file can claim.
      if (size < 16 || info.frame_durations.size() >= kMaxFrames) {
        return fail(FailureKind::Failed, "Invalid or excessively large animation");
      }
      std::array<std::uint8_t, 16> frame{};
      if (auto read = read_at(fd.get(), offset + 8, frame.data(), frame.size()); !read) return read.failure();
      // The duration is in milliseconds. Zero is raised to 1 so that every frame occupies some
      // time in the list.
      info.frame_durations.push_back(std::max<std::uint32_t>(le24(&frame[12]), 1));
    }
    // Chunks are padded to an even length: a size of 5 moves the offset by 8 + 5 + 1 = 14.
    offset += 8 + size + (size % 2);
  }
  // Ensures that a returned info has at least one duration, which convert relies on when it calls
  // back().
  if (info.frame_durations.empty()) return fail(FailureKind::Failed, "The animation contains no frames");
  return std::optional<AnimationInfo>(std::move(info));
}

std::optional<std::uint64_t> available_bytes() { return preview_storage::available_bytes(); }

// Estimates all frames uncompressed at four bytes per pixel: ten frames of 640 by 480 need
// 12,288,000 bytes, plus the reserve.
std::uint64_t needed_bytes(const AnimationInfo& info) {
  std::uint64_t bytes = saturating_multiply(info.canvas_width, info.canvas_height);
  bytes = saturating_multiply(bytes, 4);
  bytes = saturating_multiply(bytes, info.frame_durations.size());
  if (bytes > std::numeric_limits<std::uint64_t>::max() - kReserveBytes)
    return std::numeric_limits<std::uint64_t>::max();
  return bytes + kReserveBytes;
}

std::string frame_list(const std::vector<std::uint32_t>& durations) {
  std::string list = "ffconcat version 1.0\n";
  char line[96];
  for (std::size_t i = 0; i < durations.size(); ++i) {
    // Numbers and padding must match the "frame-%06d.png" pattern given to ImageMagick, which
    // counts from 0. A duration of 1234 ms is written as 1.234 and 40 ms as 0.040.
    std::snprintf(line, sizeof line, "file frame-%06zu.png\noption framerate 1000\nduration %u.%03u\n", i,
                  durations[i] / 1000, durations[i] % 1000);
    list += line;
  }
  return list;
}

Result<std::string> run(const std::string& program, const std::vector<std::string>& args, const std::string& label,
                        const std::optional<std::string>& conversion_id) {
  // Standard error goes to a file with no name, so nothing has to read it while the tool runs.
  Fd errors(::memfd_create("animation-stderr", MFD_CLOEXEC));
  if (!errors.valid()) return os_failure(errno);
  Command command{program, args};
  command.stdout_mode = Stream::Pipe;
  command.stderr_mode = Stream::File;
  // Only the descriptor is lent here; errors keeps it open until the text has been read below.
  command.stderr_file = errors.get();
  command.extra_environment = tools::bundled_magick_environment(program);
  command.fence.reads = conversion_jobs::fence::named_paths(args);
  auto child = Process::spawn(command, label, conversion_id);
  if (!child) return child.failure();
  auto done = std::move(*child).wait();
  if (!done) return done.failure();
  if (done->status.success()) return utf8_lossy(done->stdout_bytes);
  // The tool's writes have moved the file position it shares with this descriptor, so reading must
  // begin at the start again.
  return fail(FailureKind::ToolFailed,
              "Couldn\u2019t preserve the animated image: " + utf8_lossy(read_from_start(errors.get())));
}

Result<void> convert(const fs::path& input, const fs::path& output, const AnimationInfo& info,
                     const std::string& magick, const std::string& ffmpeg, const std::string& label,
                     const std::optional<std::string>& conversion_id, const FreeSpace& free_space) {
  // A cheap check before anything is created. When the free space is unknown, the conversion goes
  // on.
  if (auto free = free_space(); free && *free < kReserveBytes) {
    return fail(FailureKind::Io, std::string(preview_storage::kDiskSentence));
  }
  // Declared before the tools run, so every return below removes the frames and the list.
  WorkFolder work;
  auto folder = work.make();
  if (!folder) return folder.failure();
  if (auto free = free_space(); free && *free < needed_bytes(info)) {
    return fail(FailureKind::Io,
                "Not enough free disk space to preserve every animation frame. Free some space and try again.");
  }
  // WebP frames may cover only part of the canvas; -coalesce makes each one a full picture. The
  // limits come before the input so that they already apply while it is read.
  auto frames = run(magick,
                    {"-limit", "memory", "128MiB", "-limit", "map", "256MiB", "-limit", "disk", "512MiB",
                     tools::path_text(input), "-coalesce", tools::path_text(*folder / "frame-%06d.png")},
                    label, conversion_id);
  if (!frames) return frames.failure();

  const fs::path list = *folder / "frames.ffconcat";
  {
    // O_EXCL fails rather than reusing an existing file. The enclosing block closes the list
    // before FFmpeg opens it.
    Fd fd(::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return os_failure(errno);
    const std::string text = frame_list(info.frame_durations);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_failure(errno);
      done += static_cast<std::size_t>(n);
    }
  }
  // Passthrough keeps the listed times instead of forcing a constant rate. The last frame has no
  // successor to mark its end, so its duration is passed separately, 40 ms as "40/1000".
  auto encoded = run(ffmpeg,
                     {"-nostdin", "-v", "error", "-y", "-safe", "0", "-i", tools::path_text(list), "-fps_mode",
                      "passthrough", "-pix_fmt", "rgba", "-plays", "1", "-final_delay",
                      std::to_string(info.frame_durations.back()) + "/1000", "-f", "apng", tools::path_text(output)},
                     label, conversion_id);
  if (!encoded) return encoded.failure();
  return {};
}

Result<std::optional<std::string>> prepare(const fs::path& input, const std::string& label,
                                           const std::optional<std::string>& conversion_id, const FindTools& find_tools,
                                           const FreeSpace& free_space) {
  auto info = animation_info(input);
  if (!info) return info.failure();
  if (!*info) return std::optional<std::string>();
  const Tools tools = find_tools();
  if (!tools.magick) return fail(FailureKind::ToolMissing, "ImageMagick is needed to preserve this animated WebP");
  if (!tools.ffmpeg) return fail(FailureKind::ToolMissing, "FFmpeg is needed to preserve this animation");

  auto folder = paths::private_temp_dir();
  if (!folder) return folder.failure();
  const fs::path output = *folder / (std::string(temp_names::kOwnedFilePrefix) + new_uuid_v4() + ".png");
  // Registered before the file exists, so a refused registration leaves nothing behind to delete.
  if (conversion_id) {
    if (auto owned = conversion_jobs::own_temporary_output(label, *conversion_id, output); !owned) {
      return owned.failure();
    }
  }
  if (auto made = convert(input, output, **info, *tools.magick, *tools.ffmpeg, label, conversion_id, free_space);
      !made) {
    // A partly written PNG is deleted. An error while deleting is dropped, so the caller gets the
    // reason the conversion failed.
    std::error_code ignored;
    fs::remove(output, ignored);
    return made.failure();
  }
  return std::optional<std::string>(tools::path_text(output));
}

Tools detected_tools(desktop::AppHandle& app) {
  Tools found;
  if (auto magick = tools::detect_tool(app, "magick")) found.magick = magick->path;
  // FFmpeg is not looked for when ImageMagick is missing: the sentence names the first tool to install.
  if (!found.magick) return found;
  if (auto ffmpeg = tools::detect_tool(app, "ffmpeg")) found.ffmpeg = ffmpeg->path;
  return found;
}

}  // namespace mph::convert::animated_image
