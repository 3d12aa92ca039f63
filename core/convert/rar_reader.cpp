/*
 * Reads RAR archives through libarchive while walking the block headers itself for the flags,
 * attributes and host system of each file. Archive::open does the walk once and stores the result;
 * read_header then pairs the library's next entry with the walked entry of the same index. Callers
 * take a header, then skip or extract its data, then take the next. An encrypted or split entry is
 * answered from the walk alone, and after it the archive refuses further reads, because the
 * library has not moved along.
 */
#include "core/convert/rar_reader.h"

#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "core/base/text.h"

namespace mph::convert::rar {
namespace {

// The length is given because the marker contains a zero byte, at which a plain C string would
// end. The seventh byte, 0x00 here and 0x01 in RAR 5, tells the two formats apart.
constexpr std::string_view kRar4Marker{"Rar!\x1a\x07\x00", 7};
constexpr std::string_view kRar5Marker{"Rar!\x1a\x07\x01\x00", 8};
// Self-extracting archives put a program before the marker.
constexpr std::size_t kMarkerSearch = 1 << 20;
// 2 MiB. The header length comes from the file and sizes a buffer, so a corrupt value must not ask
// for a huge allocation.
constexpr std::uint64_t kMaxRar5Header = 2 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Starts at the highest byte, so 34 12 becomes 0x1234. At most four bytes fit the result.
std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// A size of zero counts as success, which scan_rar4 relies on for a block of just its seven base
// bytes.
bool read_exact(std::FILE* file, void* into, std::size_t size) { return std::fread(into, 1, size, file) == size; }

// A larger position would turn negative as off_t. Seeking past the end succeeds, and the read that
// follows finds no data.
bool seek(std::FILE* file, std::uint64_t position) {
  return position <= static_cast<std::uint64_t>(INT64_MAX) &&
         ::fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

// A little-endian base-128 number of RAR 5, at most ten bytes.
class Cursor {
 public:
  // Borrows the bytes, so the buffer must outlive the cursor. The reads keep at_ within size_,
  // which stops size_ - at_ from wrapping; move_to does not check, so its callers have to.
  Cursor(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  // Each byte gives seven bits, lowest first, and its top bit says that another follows: 96 01 is
  // 22 + (1 << 7) = 150. False means that the data or the ten bytes ran out first, with a partial
  // value left behind.
  bool vint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 70 && at_ < size_; shift += 7) {
      const unsigned char byte = data_[at_++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool fixed(std::uint32_t& value) {
    if (size_ - at_ < 4) return false;
    value = le(data_ + at_, 4);
    at_ += 4;
    return true;
  }
  bool bytes(std::string& into, std::uint64_t count) {
    // Compared with the bytes left, because adding a count read from the file to at_ could
    // overflow.
    if (count > size_ - at_) return false;
    into.assign(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return true;
  }
  std::size_t at() const { return at_; }
  void move_to(std::size_t at) { at_ = at; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Walks RAR 4 blocks from just after the marker: seven base bytes, the rest of the header, then
// any packed data, which is jumped over unread. Entries found before an error stay in the scan.
void scan_rar4(std::FILE* file, std::uint64_t position, Scan& scan) {
  constexpr std::uint16_t kLongBlock = 0x8000;
  for (;;) {
    unsigned char base[7];
    if (!seek(file, position) || !read_exact(file, base, sizeof base)) return;  // no end block: the data ends here
    const unsigned type = base[2];
    const std::uint32_t flags = le(base + 3, 2);
    const std::uint32_t size = le(base + 5, 2);
    // The stored size includes the seven base bytes; a smaller one would make the subtraction
    // below wrap to an enormous length.
    if (size < sizeof base) {
      scan.error = "Corrupt RAR block header";
      return;
    }
    std::vector<unsigned char> rest(size - sizeof base);
    if (!read_exact(file, rest.data(), rest.size())) {
      scan.error = "Truncated RAR block header";
      return;
    }
    std::uint64_t data = 0;
    // The main header says here that the headers after it are encrypted, so there is nothing more
    // to walk.
    if (type == 0x73 && (flags & 0x0080) != 0) {
      scan.headers_encrypted = true;
      return;
    }
    // File (0x74) and service (0x7A) headers share a layout. Both are read for the length of their
    // packed data, but only files become entries.
    if (type == 0x74 || type == 0x7A) {
      if (rest.size() < 25) {
        scan.error = "Corrupt RAR file header";
        return;
      }
      // Large files carry the upper halves of both sizes at offsets 25 and 29, which moves the
      // name from 25 to 33. A low half of 0 with a high half of 1 means 4 GiB.
      const bool large = (flags & 0x0100) != 0;
      if (large && rest.size() < 33) {
        scan.error = "Corrupt RAR file header";
        return;
      }
      data = le(rest.data(), 4) | (large ? static_cast<std::uint64_t>(le(rest.data() + 25, 4)) << 32 : 0);
      if (type == 0x74) {
        ScannedEntry entry;
        entry.unpacked_size =
            le(rest.data() + 4, 4) | (large ? static_cast<std::uint64_t>(le(rest.data() + 29, 4)) << 32 : 0);
        const unsigned host = rest[8];
        entry.host_os = host == 3 ? HostOs::Unix : host <= 2 ? HostOs::Windows : HostOs::Other;
        entry.attributes = le(rest.data() + 21, 4);
        const std::size_t name_at = large ? 33 : 25;
        // The stored name length is capped at what the header holds; the size checks above keep
        // this subtraction from going below zero.
        const std::size_t name_size = std::min<std::size_t>(le(rest.data() + 19, 2), rest.size() - name_at);
        entry.raw_name.assign(reinterpret_cast<const char*>(rest.data() + name_at), name_size);
        // A Unicode name follows the legacy one after a zero byte.
        if (const auto zero = entry.raw_name.find('\0'); zero != std::string::npos) entry.raw_name.resize(zero);
        // The split and encrypted constants are the RAR 4 bits themselves, so they are copied as
        // they are. A directory needs all three bits of 0xE0, since other combinations give a
        // file's dictionary size.
        entry.flags = (flags & (kSplitBefore | kSplitAfter | kEncrypted)) | ((flags & 0xE0) == 0xE0 ? kDirectory : 0);
        scan.entries.push_back(std::move(entry));
      }
    } else if ((flags & kLongBlock) != 0) {
      if (rest.size() < 4) {
        scan.error = "Corrupt RAR block header";
        return;
      }
      // Other blocks with the long flag keep their data length in the first four bytes after the
      // base.
      data = le(rest.data(), 4);
    }
    if (type == 0x7B) return;
    position += size + data;
  }
}

// Reads the file fields that follow the common header, in stored order, then the extra records at
// the end. False means that the header is malformed, and the entry may be partly filled.
bool parse_rar5_file(Cursor& header, std::uint64_t extra_size, std::uint64_t header_flags, ScannedEntry& entry) {
  std::uint64_t file_flags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0, name_size = 0;
  std::uint32_t ignored = 0;
  if (!header.vint(file_flags) || !header.vint(unpacked) || !header.vint(attributes)) return false;
  // The time and checksum are not kept, but they must be consumed when present or the later fields
  // would be read from the wrong place.
  if ((file_flags & 0x02) != 0 && !header.fixed(ignored)) return false;
  if ((file_flags & 0x04) != 0 && !header.fixed(ignored)) return false;
  if (!header.vint(compression) || !header.vint(host) || !header.vint(name_size)) return false;
  if (!header.bytes(entry.raw_name, name_size)) return false;
  entry.unpacked_size = unpacked;
  entry.attributes = static_cast<std::uint32_t>(attributes);
  // RAR 5 numbers hosts differently: Unix is 1 here and 3 in RAR 4.
  entry.host_os = host == 1 ? HostOs::Unix : host == 0 ? HostOs::Windows : HostOs::Other;
  // RAR 5 uses other bits than the shared flags, so each is translated.
  entry.flags = ((header_flags & 0x08) != 0 ? kSplitBefore : 0) | ((header_flags & 0x10) != 0 ? kSplitAfter : 0) |
                ((file_flags & 0x01) != 0 ? kDirectory : 0);
  if (extra_size > header.size()) return false;
  // The extra area is the tail of the header: with 60 bytes in all and 12 extra, reading goes on
  // at 48.
  header.move_to(header.size() - extra_size);
  while (header.at() < header.size()) {
    std::uint64_t record_size = 0, record_type = 0;
    if (!header.vint(record_size)) return false;
    const std::size_t record_end = header.at() + record_size;
    if (record_size == 0 || record_end > header.size() || !header.vint(record_type)) return false;
    // RAR 5 marks a protected file by this record, not by a bit in the file flags.
    if (record_type == 0x01) entry.flags |= kEncrypted;
    header.move_to(record_end);
  }
  return true;
}

// Walks RAR 5 blocks, each a checksum, a length, a header of that length and optional packed data.
// Like the RAR 4 walk, it keeps the entries found before an error.
void scan_rar5(std::FILE* file, std::uint64_t position, Scan& scan) {
  for (;;) {
    if (!seek(file, position)) return;
    // Room for the four checksum bytes and the longest length, ten bytes. Near the end of the file
    // fewer may arrive, which is why read_exact is not used.
    unsigned char start[14];
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    // No bytes at a block boundary is a normal end; a partial block is an error.
    if (got == 0) return;
    Cursor prefix(start + 4, got < 4 ? 0 : got - 4);
    std::uint64_t size = 0;
    if (got < 5 || !prefix.vint(size) || size == 0 || size > kMaxRar5Header) {
      scan.error = "Corrupt RAR header";
      return;
    }
    // The length counts from the byte after itself: a block at 8 with a one-byte length has its
    // body at 8 + 4 + 1 = 13.
    const std::uint64_t body_at = position + 4 + prefix.at();
    std::vector<unsigned char> body(size);
    if (!seek(file, body_at) || !read_exact(file, body.data(), body.size())) {
      scan.error = "Truncated RAR header";
      return;
    }
    Cursor header(body.data(), body.size());
    std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
    // The extra and data sizes are stored only when their flag bits are set, in this order;
    // otherwise they stay 0.
    if (!header.vint(type) || !header.vint(flags) || ((flags & 0x01) != 0 && !header.vint(extra)) ||
        ((flags & 0x02) != 0 && !header.vint(data))) {
      scan.error = "Corrupt RAR header";
      return;
    }
    // An encryption header means that what follows cannot be read without the password.
    if (type == 4) {
      scan.headers_encrypted = true;
      return;
    }
    if (type == 5) return;
    if (type == 2) {
      ScannedEntry entry;
      if (!parse_rar5_file(header, extra, flags, entry)) {
        scan.error = "Corrupt RAR file header";
        return;
      }
      scan.entries.push_back(std::move(entry));
    }
    // Other block types also come here, so their data is jumped over without making an entry.
    position = body_at + size + data;
  }
}

// Invalid bytes become U+FFFD, one for each byte that starts no valid sequence.
std::string valid_utf8(std::string_view text) {
  if (text::is_valid_utf8(text)) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: 0xC3 starts two bytes, while a stray
    // continuation byte gives 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length != 0 && i + length <= text.size() && text::is_valid_utf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves on by one byte, not by the announced length, so E2 41 becomes U+FFFD followed by a
      // kept "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

// Reports problems in the scan's error field beside the entries already found, so a damaged
// archive can still be listed up to the damage.
Scan scan_headers(const std::string& path) {
  Scan scan;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    scan.error = os_error_text(errno);
    return scan;
  }
  // The extra bytes let a marker that begins at the last searched offset still be found whole.
  std::string head(kMarkerSearch + kRar5Marker.size(), '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  if (const auto at = head.find(kRar5Marker); at != std::string::npos) {
    scan_rar5(file.get(), at + kRar5Marker.size(), scan);
  } else if (const auto at4 = head.find(kRar4Marker); at4 != std::string::npos) {
    scan_rar4(file.get(), at4 + kRar4Marker.size(), scan);
  } else {
    scan.error = "Not a RAR archive";
  }
  return scan;
}

// Fails when the library cannot open the file. A failed header walk does not fail here;
// read_header reports it on reaching an entry that the walk lacks.
Result<Archive> Archive::open(const std::string& path, Mode mode) {
  archive* handle = archive_read_new();
  if (handle == nullptr) return fail("Out of memory");
  archive_read_support_format_rar(handle);
  archive_read_support_format_rar5(handle);
  if (archive_read_open_filename(handle, path.c_str(), 1 << 20) != ARCHIVE_OK) {
    const char* reason = archive_error_string(handle);
    // Copied before the handle is freed, because the library's text belongs to the handle.
    std::string message = reason != nullptr ? reason : "Could not open the archive";
    archive_read_free(handle);
    return fail(std::move(message));
  }
  // The walk opens the file separately, so it does not disturb the library's read position.
  return Archive(handle, scan_headers(path), mode);
}

// The source gives up its handle, so its destructor does not free the same one again.
Archive::Archive(Archive&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      scan_(std::move(other.scan_)),
      mode_(other.mode_),
      next_(other.next_),
      out_of_step_(other.out_of_step_) {}

Archive::~Archive() {
  if (handle_ != nullptr) archive_read_free(handle_);
}

Failure Archive::library_failure() const {
  const char* reason = archive_error_string(handle_);
  return fail(reason != nullptr ? reason : "Unknown archive error");
}

// Gives a header, an empty optional at the end, or a failure. The pairing relies on the library
// and the walk listing files in the same order.
Result<std::optional<FileHeader>> Archive::read_header() {
  if (out_of_step_) return fail("The archive cannot be read past a protected or split entry");
  const std::size_t index = next_;
  const bool scanned = index < scan_.entries.size();
  // Entries the library cannot take apart are answered from the walk alone.
  if ((scanned && (scan_.entries[index].flags & (kEncrypted | kSplitBefore | kSplitAfter)) != 0) ||
      (!scanned && scan_.headers_encrypted)) {
    FileHeader header;
    if (scanned) {
      const auto& entry = scan_.entries[index];
      header = {valid_utf8(entry.raw_name), entry.flags, entry.attributes, entry.host_os, entry.unpacked_size};
    } else {
      // With encrypted headers the names are unknown, so one nameless encrypted entry stands for
      // the rest.
      header.flags = kEncrypted;
    }
    ++next_;
    // next_ has advanced but the library has not, so later headers and data would belong to the
    // wrong entry.
    out_of_step_ = true;
    return std::optional<FileHeader>(std::move(header));
  }
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(handle_, &entry);
  if (status == ARCHIVE_EOF) {
    // The walk found more files than the library delivered, so this is not reported as a normal
    // end.
    if (scanned) return fail("The archive ends before its last file header");
    return std::optional<FileHeader>();
  }
  // libarchive's codes fall as severity rises: a warning passes, anything worse fails.
  if (status < ARCHIVE_WARN) return library_failure();
  if (!scanned) return fail(scan_.error.value_or("The archive's file headers could not be walked"));
  const auto& walked = scan_.entries[index];
  FileHeader header;
  const char* name = archive_entry_pathname_utf8(entry);
  // The UTF-8 form is null when the name cannot be converted; the raw bytes come next, then the
  // walked name.
  if (name == nullptr) name = archive_entry_pathname(entry);
  header.name = valid_utf8(name != nullptr ? std::string_view(name) : std::string_view(walked.raw_name));
  header.flags = walked.flags | (archive_entry_filetype(entry) == AE_IFDIR ? kDirectory : 0);
  header.attributes = walked.attributes;
  header.host_os = walked.host_os;
  // The library's size is preferred, with the walked one used when the library has none.
  header.unpacked_size = archive_entry_size_is_set(entry) != 0 ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                                               : walked.unpacked_size;
  // Advances after success, so a failed call leaves the index where it was.
  ++next_;
  return std::optional<FileHeader>(std::move(header));
}

Result<void> Archive::skip() {
  if (out_of_step_) return fail("The archive cannot be read past a protected or split entry");
  if (archive_read_data_skip(handle_) < ARCHIVE_WARN) return library_failure();
  return {};
}

// Hands the current entry's data to the sink block by block. A block is the library's own buffer,
// so the sink must use or copy it before returning. An empty entry succeeds without calling the
// sink; a false from the sink ends the loop with the caller's `stopped` text.
Result<void> Archive::extract(const std::function<bool(const void*, std::size_t)>& sink, const std::string& stopped) {
  if (mode_ != Mode::Extract) return fail("The archive was opened for listing");
  if (out_of_step_) return fail("The archive cannot be read past a protected or split entry");
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(handle_, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) return library_failure();
    if (size > 0 && !sink(block, size)) return fail(stopped);
  }
}

}  // namespace mph::convert::rar
