// Transparency of AVIF: a two-stream AVIF source (colour + greyscale alpha) is merged into one picture with
// alpha, and an AVIF output receives the colour picture and a separate greyscale alpha stream. Argument
// lists whose own graph or mapping would lose the alpha are refused with a sentence that says why.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::convert::avif_alpha {

using Args = std::vector<std::string>;

Result<Args> preserve_alpha(const std::string& program, const Args& args);
Result<Args> rewrite(const Args& args, const std::string& header_text);

struct SourceGraph {
  std::string graph;
  std::string pixel_format;
};
SourceGraph source_alpha_graph(const std::vector<std::string>& pixels, const std::string& header_text,
                               bool output_is_avif);

// The pixel format of each video stream line, in order.
std::vector<std::string> video_pixels(const std::string& header_text);
bool carries_alpha(const std::string& pixel_format);
std::string alpha_working_pixel(const std::string& pixel_format);
int bit_depth(const std::string& pixel_format);

}  // namespace mph::convert::avif_alpha
