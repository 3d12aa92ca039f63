/*
 * Streams whole pages, one after another, into a stored ZIP or a tar file without ever seeking
 * back. A writer comes from create, takes one add per page and is closed by one finish. Each page
 * is fully in memory, so its size and checksum are known before its header goes out. All output
 * passes through put, which keeps the running byte count; for a ZIP, add saves that count as the
 * entry's offset and finish_zip later builds the central directory from the saved entries.
 */
#include "core/convert/comic_writers.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace mph::convert::comic_archive {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint64_t kMax16 = 0xFFFF;

// Appends the low `bytes` bytes of value, least significant first, as ZIP fields need: 0x04034b50
// in 4 bytes becomes 50 4B 03 04. Higher bits are dropped, so callers clamp a value that may not
// fit.
void le(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The DOS time of now, in UTC; outside the years DOS can hold, 1 January 1980.
void dos_now(std::uint16_t& time, std::uint16_t& date) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  const int year = utc.tm_year + 1900;
  // The year has seven bits counted from 1980, so 2107 is the last that fits.
  if (year < 1980 || year > 2107) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // Seconds are stored halved to fit five bits: 13:45:30 gives 13<<11 | 45<<5 | 15 = 28079.
  time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
}

std::uint32_t crc_of(const unsigned char* data, std::size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    // zlib takes its length as a uInt, which can be narrower than size_t, so large data is fed in
    // pieces of at most 1 GiB with the checksum carried from one to the next.
    const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

// A number in a tar field of `width` bytes: octal with a closing NUL, or base 256 when it does not fit.
void tar_number(unsigned char* field, std::size_t width, std::uint64_t value) {
  const std::size_t digits = width - 1;
  // Each octal digit holds three bits: a 12-byte field has 11 digits and takes values below 2^33
  // (8 GiB). From 22 digits on, any 64-bit value fits, and testing that first avoids a shift by 64
  // or more, which is undefined.
  if (digits >= 22 || value < (std::uint64_t{1} << (3 * digits))) {
    for (std::size_t i = digits; i-- > 0;) {
      field[i] = static_cast<unsigned char>('0' + (value & 7));
      value >>= 3;
    }
    field[digits] = '\0';
    return;
  }
  for (std::size_t i = width; i-- > 1;) {
    field[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  // The high bit of the first byte tells a tar reader that the rest is a big-endian binary number,
  // not octal text.
  field[0] = 0x80;
}

}  // namespace

Result<PageWriter> PageWriter::create(const std::string& path, Container container) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(FailureKind::Io, "Could not create comic output: " + os_error_text(errno));
  PageWriter writer(std::move(fd), container);
  writer.buffer_.reserve(kBufferSize);
  return writer;
}

// Writes the buffer out in order, resuming after short or interrupted writes, and empties it only
// once every byte has been accepted.
Result<void> PageWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t wrote = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(FailureKind::Io, os_error_text(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  buffer_.clear();
  return {};
}

Result<void> PageWriter::put(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Counted before the bytes reach the file, so offsets include what is still waiting in the
  // buffer.
  written_ += size;
  if (buffer_.size() + size <= kBufferSize) {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return {};
  }
  // Buffered bytes come earlier in the archive, so they must leave first. With 1,000,000 bytes
  // waiting, a piece of 100,000 exceeds the 1,048,576 limit: the buffer is flushed and the piece
  // is then written directly.
  if (auto flushed = flush(); !flushed) return flushed;
  // A large piece goes straight to the file rather than through the buffer.
  while (size > 0) {
    const ssize_t wrote = ::write(fd_.get(), bytes, std::min<std::size_t>(size, 1u << 30));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(FailureKind::Io, os_error_text(errno));
    }
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return {};
}

Result<void> PageWriter::add(const std::string& name, const unsigned char* data, std::size_t size) {
  if (container_ == Container::Tar) {
    unsigned char header[512] = {};
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 100), header);
    std::memcpy(header + 100, "0000644", 8);
    std::memcpy(header + 108, "0000000", 8);
    std::memcpy(header + 116, "0000000", 8);
    tar_number(header + 124, 12, size);
    tar_number(header + 136, 12, 0);
    header[156] = '0';
    std::memcpy(header + 257, "ustar  ", 8);  // the GNU magic and version, closing NUL included
    // The tar checksum is defined over the header with its own field filled with spaces, so every
    // other field must be set before the sum is taken.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (const unsigned char byte : header) sum += byte;
    // Six digits always suffice, as 512 bytes of 255 sum to 130560, octal 377000. The closing NUL
    // lands at 154, and the space after it completes the field.
    std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
    header[155] = ' ';
    static constexpr unsigned char kZeros[512] = {};
    if (auto done = put(header, sizeof header); !done) return done;
    if (auto done = put(data, size); !done) return done;
    // Tar data is padded to whole 512-byte blocks: 1000 bytes get 24 zeros. The outer remainder
    // makes the padding 0 instead of 512 when the size is already a multiple.
    return put(kZeros, (512 - size % 512) % 512);
  }

  // The offset must be read before the local header is put, because the central directory has to
  // point at that header.
  CentralEntry entry{name, crc_of(data, size), size, written_, 0, 0};
  dos_now(entry.time, entry.date);
  // 0xFFFFFFFF itself counts as too large, since in a 32-bit size field it means that the real
  // value is in the ZIP64 extra field.
  const bool large = size >= kMax32;
  std::vector<unsigned char> local;
  le(local, 0x04034b50, 4);
  le(local, large ? 45 : 10, 2);  // version needed: stored, or ZIP64
  le(local, 0, 2);                // flags
  le(local, 0, 2);                // stored
  le(local, entry.time, 2);
  le(local, entry.date, 2);
  le(local, entry.crc, 4);
  le(local, large ? kMax32 : size, 4);
  le(local, large ? kMax32 : size, 4);
  le(local, name.size(), 2);
  // The extra field takes 20 bytes: a 2-byte tag, a 2-byte length and two 8-byte sizes, equal
  // because the data is stored.
  le(local, large ? 20 : 0, 2);
  local.insert(local.end(), name.begin(), name.end());
  if (large) {
    le(local, 0x0001, 2);
    le(local, 16, 2);
    le(local, size, 8);
    le(local, size, 8);
  }
  if (auto done = put(local.data(), local.size()); !done) return done;
  if (auto done = put(data, size); !done) return done;
  // Recorded only after header and data were both accepted, so the directory lists no entry whose
  // put failed.
  entries_.push_back(std::move(entry));
  return {};
}

Result<void> PageWriter::finish_zip() {
  const std::uint64_t directory_at = written_;
  std::vector<unsigned char> record;
  for (const auto& entry : entries_) {
    record.clear();
    const bool large = entry.size >= kMax32;
    const bool far = entry.offset >= kMax32;
    std::vector<unsigned char> extra;
    if (large || far) {
      le(extra, 0x0001, 2);
      // The extra field holds just the values whose classic fields are saturated, sizes before
      // offset: 8 bytes for a far offset alone, 16 for large sizes alone, 24 for both.
      le(extra, (large ? 16 : 0) + (far ? 8 : 0), 2);
      if (large) {
        le(extra, entry.size, 8);
        le(extra, entry.size, 8);
      }
      if (far) le(extra, entry.offset, 8);
    }
    le(record, 0x02014b50, 4);
    le(record, (3 << 8) | 45, 2);  // made on Unix
    le(record, large || far ? 45 : 10, 2);
    le(record, 0, 2);
    le(record, 0, 2);
    le(record, entry.time, 2);
    le(record, entry.date, 2);
    le(record, entry.crc, 4);
    le(record, large ? kMax32 : entry.size, 4);
    le(record, large ? kMax32 : entry.size, 4);
    le(record, entry.name.size(), 2);
    le(record, extra.size(), 2);
    le(record, 0, 2);  // comment
    le(record, 0, 2);  // disk
    le(record, 0, 2);  // internal attributes
    // The upper 16 bits carry the Unix mode, here a regular file with permissions 0644.
    le(record, std::uint64_t{0100644} << 16, 4);
    le(record, far ? kMax32 : entry.offset, 4);
    record.insert(record.end(), entry.name.begin(), entry.name.end());
    record.insert(record.end(), extra.begin(), extra.end());
    if (auto done = put(record.data(), record.size()); !done) return done;
  }
  const std::uint64_t directory_size = written_ - directory_at;
  const std::uint64_t count = entries_.size();
  const bool zip64 = count > kMax16 || directory_at >= kMax32 || directory_size >= kMax32;
  record.clear();
  if (zip64) {
    // The ZIP64 end record starts here; the locator after it repeats this position so that a
    // reader can find it from the end of the file.
    const std::uint64_t end64_at = written_;
    le(record, 0x06064b50, 4);
    // The record's length leaves out its signature and this field: 56 bytes in all, less 12.
    le(record, 44, 8);
    le(record, (3 << 8) | 45, 2);
    le(record, 45, 2);
    le(record, 0, 4);
    le(record, 0, 4);
    le(record, count, 8);
    le(record, count, 8);
    le(record, directory_size, 8);
    le(record, directory_at, 8);
    le(record, 0x07064b50, 4);
    le(record, 0, 4);
    le(record, end64_at, 8);
    le(record, 1, 4);
  }
  le(record, 0x06054b50, 4);
  le(record, 0, 2);
  le(record, 0, 2);
  // The classic end record is written in either case, with values too big for it clamped to all
  // ones, which sends readers to the ZIP64 record.
  le(record, std::min(count, kMax16), 2);
  le(record, std::min(count, kMax16), 2);
  le(record, std::min(directory_size, kMax32), 4);
  le(record, std::min(directory_at, kMax32), 4);
  le(record, 0, 2);
  return put(record.data(), record.size());
}

Result<void> PageWriter::finish() {
  if (container_ == Container::Zip) {
    if (auto done = finish_zip(); !done) return done;
  } else {
    // Two zero blocks of 512 bytes mark the end of a tar archive.
    static constexpr unsigned char kEnd[1024] = {};
    if (auto done = put(kEnd, sizeof kEnd); !done) return done;
  }
  // The buffer must be emptied before the sync, which covers only what the kernel has already been
  // given. Close is checked too, as it can report a late write error.
  if (auto done = flush(); !done) return done;
  if (::fdatasync(fd_.get()) != 0) return fail(FailureKind::Io, os_error_text(errno));
  if (fd_.close() != 0) return fail(FailureKind::Io, os_error_text(errno));
  return {};
}

}  // namespace mph::convert::comic_archive
