/*
 * Chooses a chunk walker by file extension, opens the file for reading and writing, and passes on
 * the size from fstat as the bound of the walk. The walker goes from chunk header to chunk header,
 * remembers where a matching layout payload sits and whether the stream has eight channels, and
 * stops at the sound data. The 12 payload bytes are overwritten after the walk and only if both
 * were found, so a damaged chunk met on the way fails before anything is written. Chunk sizes and
 * file length stay as they were.
 */
#include "core/convert/caf_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/jobs/conversion_jobs.h"

namespace mph::convert::caf_layout {
namespace {

// Bounds the walk. A file with more chunks is not an error: it is judged by the chunks seen so
// far.
constexpr int kMaxChunks = 4096;
constexpr std::uint32_t kMpeg71C = 0x00800008;
// As long as the payload is_mpeg71c accepts, so it can be written over it without moving the
// chunks behind.
constexpr std::array<std::uint8_t, 12> kBitmapLayout = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                                        0x06, 0x3F, 0x00, 0x00, 0x00, 0x00};
constexpr const char* kBadChunk = "Invalid audio container chunk length";

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Closes the descriptor on destruction, so it is handed on by reference: a copy would close the
// same descriptor twice.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Loops because pread may return fewer bytes than asked. The explicit offset leaves no file
  // position to keep between calls.
  Result<void> read_at(std::uint64_t offset, std::uint8_t* into, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, into + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_failure(errno);
      // End of file before the buffer is full. Without this exit the loop would never end.
      if (n == 0) return fail(FailureKind::Io, "failed to fill whole buffer");
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  Result<void> write_at(std::uint64_t offset, const std::uint8_t* from, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, from + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_failure(errno);
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
};

// Needs 12 readable bytes. The two words after the tag must be zero too, so a layout with anything
// more in it does not match.
bool is_mpeg71c(const std::uint8_t* payload) {
  return be32(payload) == kMpeg71C && be32(payload + 4) == 0 && be32(payload + 8) == 0;
}

Result<bool> aiff(const File& file, std::uint64_t length) {
  std::uint8_t head[12];
  if (length < 12) return false;
  if (auto read = file.read_at(0, head, 12); !read) return read.failure();
  if (std::memcmp(head, "FORM", 4) != 0 ||
      (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0)) {
    return false;
  }
  std::optional<std::uint64_t> layout_at;
  std::optional<std::uint16_t> channels;
  std::uint64_t offset = 12;
  for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
    // Ending exactly on a chunk boundary is the normal end. As offset never passes length, the
    // subtraction below cannot wrap.
    if (offset == length) break;
    if (length - offset < 8) return fail(FailureKind::Failed, kBadChunk);
    std::uint8_t header[8];
    if (auto read = file.read_at(offset, header, 8); !read) return read.failure();
    // Tested before the size is checked, so sound data cut short is no error. Chunks behind it are
    // not looked at.
    if (std::memcmp(header, "SSND", 4) == 0) break;
    const std::uint64_t size = be32(header + 4);
    // AIFF pads odd chunks to an even length: a size of 5 moves the offset by 8 + 5 + 1 = 14. The
    // 64-bit sum cannot overflow with a 32-bit size.
    const std::uint64_t next = offset + 8 + size + (size % 2);
    if (next > length) return fail(FailureKind::Failed, kBadChunk);
    // COMM starts with the 16-bit channel count and holds at least 18 bytes.
    if (std::memcmp(header, "COMM", 4) == 0 && size > 17) {
      std::uint8_t count[2];
      if (auto read = file.read_at(offset + 8, count, 2); !read) return read.failure();
      channels = static_cast<std::uint16_t>((count[0] << 8) | count[1]);
    } else if (std::memcmp(header, "CHAN", 4) == 0 && size == 12) {
      std::uint8_t payload[12];
      if (auto read = file.read_at(offset + 8, payload, 12); !read) return read.failure();
      if (is_mpeg71c(payload)) layout_at = offset + 8;
    }
    offset = next;
  }
  // An empty channel count also compares unequal to 8, so a file without a usable COMM before the
  // sound is left alone.
  if (!layout_at || channels != 8) return false;
  if (auto written = file.write_at(*layout_at, kBitmapLayout.data(), kBitmapLayout.size()); !written) {
    return written.failure();
  }
  return true;
}

Result<bool> caf(const File& file, std::uint64_t length) {
  std::uint8_t head[8];
  if (length < 8) return false;
  if (auto read = file.read_at(0, head, 8); !read) return read.failure();
  if (std::memcmp(head, "caff", 4) != 0 || head[4] != 0 || head[5] != 1) return false;
  std::optional<std::uint64_t> layout_at;
  bool description_fits = false;
  std::uint64_t offset = 8;
  for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
    if (offset == length) break;
    if (length - offset < 12) return fail(FailureKind::Failed, kBadChunk);
    std::uint8_t header[12];
    if (auto read = file.read_at(offset, header, 12); !read) return read.failure();
    // CAF allows a data size of -1 for audio that runs to the end of the file; stopping here keeps
    // that from counting as damage.
    if (std::memcmp(header, "data", 4) == 0) break;
    const auto size = static_cast<std::int64_t>((std::uint64_t{be32(header + 4)} << 32) | be32(header + 8));
    // A negative size, or one that wraps or runs past the end, is damage.
    if (size < 0 || static_cast<std::uint64_t>(size) > length - offset - 12)
      return fail(FailureKind::Failed, kBadChunk);
    // Unlike AIFF, no pad byte is added. The check above keeps the sum within length.
    const std::uint64_t next = offset + 12 + static_cast<std::uint64_t>(size);
    if (std::memcmp(header, "desc", 4) == 0 && size == 32) {
      std::uint8_t payload[32];
      if (auto read = file.read_at(offset + 12, payload, 32); !read) return read.failure();
      // In the description payload the format id is at byte 8 and the channel count at byte 24.
      const bool codec = std::memcmp(payload + 8, "lpcm", 4) == 0 || std::memcmp(payload + 8, "flac", 4) == 0;
      description_fits = codec && be32(payload + 24) == 8;
    } else if (std::memcmp(header, "chan", 4) == 0 && size == 12) {
      std::uint8_t payload[12];
      if (auto read = file.read_at(offset + 12, payload, 12); !read) return read.failure();
      if (is_mpeg71c(payload)) layout_at = offset + 12;
    }
    offset = next;
  }
  if (!layout_at || !description_fits) return false;
  if (auto written = file.write_at(*layout_at, kBitmapLayout.data(), kBitmapLayout.size()); !written) {
    return written.failure();
  }
  return true;
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}

}  // namespace

Result<bool> normalize_generated_audio_layout(const std::filesystem::path& path) {
  const std::string extension = lower_extension(path);
  const bool is_aiff = extension == "aif" || extension == "aiff";
  // Decided before opening, so a path with another extension gives false even if no such file
  // exists.
  if (!is_aiff && extension != "caf") return false;
  // Opened for writing from the start: a read-only file fails here even if it would need no
  // change.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_failure(errno);
  return is_aiff ? aiff(file, static_cast<std::uint64_t>(info.st_size))
                 : caf(file, static_cast<std::uint64_t>(info.st_size));
}

}  // namespace mph::convert::caf_layout
