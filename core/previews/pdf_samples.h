// A cheap stand-in for a large PDF while an editor previews it: a new PDF of its first one to three pages, or
// a PNG of its first page, as a converter-owned temporary file. The editor's own PDF functions do the work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/result.h"
#include "core/previews/posters.h"

namespace mph::previews {

struct PdfSampleTools {
  std::function<bool(const char* source, const char* destination, std::uint64_t pages)> sample;
  std::function<bool(const char* source, const char* destination)> poster;
  FreeSpace free_space = preview_storage::available_bytes;
};

inline constexpr std::string_view kLockedPdfSentence = "Could not read PDF preview pages (the file may be locked)";

// The new file's path; `source` and `pages` (1 to 3) are already checked. A failure leaves no file behind.
Result<std::string> make_pdf_sample(const std::string& source, std::uint64_t pages, bool poster,
                                    const PdfSampleTools& tools);

}  // namespace mph::previews
