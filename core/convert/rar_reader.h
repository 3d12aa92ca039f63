// Reading RAR archives (RAR 4 and RAR 5) one file header at a time, in list or extract mode, with file data
// handed to a callback. libarchive reads the names and the data; the volume and password flags, the host
// system and the raw file attributes come from our own walk over the headers, because libarchive keeps them
// to itself.
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::convert::rar {

inline constexpr std::uint32_t kSplitBefore = 0x01;
inline constexpr std::uint32_t kSplitAfter = 0x02;
inline constexpr std::uint32_t kEncrypted = 0x04;
inline constexpr std::uint32_t kDirectory = 0x20;

enum class HostOs { Windows, Unix, Other };

struct FileHeader {
  std::string name;  // UTF-8; bytes that are not are replaced with U+FFFD
  std::uint32_t flags = 0;
  std::uint32_t attributes = 0;
  HostOs host_os = HostOs::Other;
  std::uint64_t unpacked_size = 0;
};

// What the header walk learned of one file entry, in archive order.
struct ScannedEntry {
  std::string raw_name;
  std::uint32_t flags = 0;
  std::uint32_t attributes = 0;
  HostOs host_os = HostOs::Other;
  std::uint64_t unpacked_size = 0;
};

struct Scan {
  std::vector<ScannedEntry> entries;
  bool headers_encrypted = false;    // nothing past the archive header can be read without the password
  std::optional<std::string> error;  // why the walk stopped before the end block
};

// Walks the block headers of the RAR file at `path`; data areas are skipped unread.
Scan scan_headers(const std::string& path);

enum class Mode { List, Extract };

class Archive {
 public:
  // Failure: libarchive's text.
  static Result<Archive> open(const std::string& path, Mode mode);
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&&) = delete;
  Archive(const Archive&) = delete;
  ~Archive();

  // The next file header, or nothing at the end of the archive. In list mode the previous file's data is
  // skipped on the way.
  Result<std::optional<FileHeader>> read_header();
  // Extract mode, after a header: passes over the file's data, or hands it to `sink` piece by piece (a sink
  // answering false stops with `stopped`).
  Result<void> skip();
  Result<void> extract(const std::function<bool(const void*, std::size_t)>& sink, const std::string& stopped);

 private:
  Archive(archive* handle, Scan scan, Mode mode) : handle_(handle), scan_(std::move(scan)), mode_(mode) {}
  Failure library_failure() const;

  archive* handle_ = nullptr;
  Scan scan_;
  Mode mode_;
  std::size_t next_ = 0;
  // The library has not been moved onto the current entry (it was answered from the scan alone).
  bool out_of_step_ = false;
};

}  // namespace mph::convert::rar
