#include "core/previews/pdf_samples.h"

#include <unistd.h>

#include "core/convert/temp_files.h"

namespace mph::previews {

Result<std::string> make_pdf_sample(const std::string& source, std::uint64_t pages, bool poster,
                                    const PdfSampleTools& tools) {
  if (preview_storage::below_threshold(tools.free_space())) {
    return fail(FailureKind::Io, std::string(preview_storage::kDiskSentence));
  }
  // The file exists before the editor writes it, so its name is taken and the owned-file test holds.
  auto made = convert::write_temp_file({}, poster ? "png" : "pdf");
  if (!made) return made.failure();
  const bool written =
      poster ? tools.poster(source.c_str(), made->c_str()) : tools.sample(source.c_str(), made->c_str(), pages);
  if (!written) {
    ::unlink(made->c_str());
    return fail(FailureKind::Failed, std::string(kLockedPdfSentence));
  }
  return made;
}

}  // namespace mph::previews
