#include "core/convert/native_converters.h"

namespace mph::convert {

Result<std::vector<RenderedPdfPage>> render_selected_pdf_pages(const std::string&, std::optional<std::uint32_t>, double,
                                                               bool) {
  return fail("PDF rendering is not available in this build");
}

}  // namespace mph::convert
