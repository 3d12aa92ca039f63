// The two comic containers, written by us: a stored ZIP (ZIP64 once its counts or offsets outgrow the
// classic fields) and a GNU tar. Entry times are ours to choose, so a ZIP entry carries the current time in
// UTC and a tar entry time 0, whatever the machine's zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/fd.h"
#include "core/base/result.h"

namespace mph::convert::comic_archive {

enum class Container { Zip, Tar };

class PageWriter {
 public:
  // Creates or truncates `path`. Failure: "Could not create comic output: {}".
  static Result<PageWriter> create(const std::string& path, Container container);

  // One whole file. Failures carry the system's text alone.
  Result<void> add(const std::string& name, const unsigned char* data, std::size_t size);
  // The central directory or the end blocks, then the data to the disk and the file closed.
  Result<void> finish();

 private:
  struct CentralEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
  };

  PageWriter(Fd fd, Container container) : fd_(std::move(fd)), container_(container) {}
  Result<void> put(const void* data, std::size_t size);
  Result<void> flush();
  Result<void> finish_zip();

  Fd fd_;
  Container container_;
  std::vector<unsigned char> buffer_;
  std::uint64_t written_ = 0;  // bytes handed to put so far: the next entry's offset
  std::vector<CentralEntry> entries_;
};

}  // namespace mph::convert::comic_archive
