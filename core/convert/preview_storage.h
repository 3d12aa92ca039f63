// Preview files the converter owns and the disk they are written to. Every producer of preview material
// (posters, playback movies, PDF samples, the animated-image preparation) refuses to start on a nearly full
// temporary folder and turns a tool's complaint into one sentence a user can act on.
#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mph::preview_storage {

// 64 MiB: below this much free space no preview is started.
inline constexpr std::uint64_t kThresholdBytes = std::uint64_t{1} << 26;

inline constexpr std::string_view kDiskSentence =
    "Not enough free disk space for a preview. Free some space, then reopen the file.";
inline constexpr std::string_view kWriteSentence =
    "Couldn\u2019t write the preview. Check free disk space and temporary-folder permissions.";
inline constexpr std::string_view kTooLargeSentence =
    "This image is too large for an automatic preview. You can still convert it.";
inline constexpr std::string_view kDecodeSentence =
    "Couldn\u2019t decode a preview of this file. You can still try converting it.";

// A converter-owned temporary file of the current user: a regular file (not a link) named with the owned
// prefix whose folder, resolved, is the temporary folder. Any error reads as false. `user` is whose files
// count as ours: the current user, or another one a test stands in for.
bool is_owned_preview(const std::string& path);
bool is_owned_preview(const std::string& path, uid_t user);

// Free bytes of the temporary folder for unprivileged users (available blocks × fragment size, saturating);
// nothing when they cannot be learned.
std::optional<std::uint64_t> available_bytes();

// The same through the statistics call given, for a disk the test describes.
using StatFs = std::function<int(const char* path, struct statvfs* info)>;
std::optional<std::uint64_t> available_bytes_with(const StatFs& statfs);

// True only when the free space is known and below the threshold.
bool below_threshold(const std::optional<std::uint64_t>& free_bytes);

// The user's sentence for a failed preview step, chosen from its detail text (usually a tool's standard
// error); the detail itself goes to the log as a warning.
std::string failure(std::string_view detail);
std::string failure(std::string_view detail, const std::optional<std::uint64_t>& free_bytes);

}  // namespace mph::preview_storage
