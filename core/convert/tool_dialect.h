// Older releases of ImageMagick and Pandoc (the ones Debian ships) spell a few options differently from the
// releases the pages write for. The pages keep one vocabulary; the runner rewrites the argument list for the
// program it actually starts, keyed on that program's own version line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mph::convert::tool_dialect {

struct Release {
  int major = 0;
  int minor = 0;
};

// "Version: ImageMagick 6.9.11-60 Q16 …" gives 6.9, "pandoc 2.17.1.1" gives 2.17; a line without a version
// gives 0.0, which counts as current.
Release release_of(std::string_view tool, std::string_view version_line);

// The argument list as the program of that version line needs it; other tools pass through unchanged.
std::vector<std::string> adapt(std::string_view tool, std::string_view version_line, std::vector<std::string> args);

// A PDF source of an ImageMagick 6 run. Debian's policy for ImageMagick 6 refuses to read PDF, and a
// policy of our own cannot lift that (the system's file is read after ours, and its refusal is the one
// that counts), so Ghostscript renders the pages first and ImageMagick reads those.
struct PdfInput {
  std::size_t index = 0;         // of the argument that names the PDF
  std::string path;              // without the page selection
  std::optional<unsigned> page;  // 0-based, when one page is selected
  std::string density = "72";    // the run's input density, in DPI
};

// The PDF that an ImageMagick argument list reads, when it names one (the output aside).
std::optional<PdfInput> magick_pdf_input(std::string_view version_line, const std::vector<std::string>& args);

// Ghostscript's arguments to render that PDF on white into numbered PNG pages ("…%04d.png"), in its safe
// mode.
std::vector<std::string> ghostscript_pdf_pages(const PdfInput& input, const std::string& page_pattern);

// The argument list with the rendered pages, in order, read instead of the PDF.
std::vector<std::string> with_pages(std::vector<std::string> args, const PdfInput& input,
                                    const std::vector<std::string>& pages);

// A HEIC or HEIF source of an ImageMagick 6 run. Debian's ImageMagick 6 reads a HEIC's colour but drops
// its alpha plane, so libheif's own decoder writes the picture as a PNG first and ImageMagick reads that.
struct HeicInput {
  std::size_t index = 0;  // of the argument that names the HEIC
  std::string path;       // without a frame selection
};

// The HEIC that an ImageMagick argument list reads, when it names one (the output aside).
std::optional<HeicInput> magick_heic_input(std::string_view version_line, const std::vector<std::string>& args);

// The decoder's arguments to write that HEIC's primary picture, alpha included, as the PNG `png`.
std::vector<std::string> heif_decoder_args(const HeicInput& input, const std::string& png);

// The argument list with `path` read instead of the argument at `index`.
std::vector<std::string> with_input(std::vector<std::string> args, std::size_t index, const std::string& path);

// The version line of a program, asked once per program path and kept for the process's life; empty (and
// asked again next time) when the program cannot tell: the arguments then pass unchanged and the program
// reports its own error.
std::string version_line_of(std::string_view tool, const std::string& program);

}  // namespace mph::convert::tool_dialect
