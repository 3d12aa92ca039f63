// The readers of FFmpeg's header text that decide how transparency is kept (VP8/VP9 decoder choice and
// the AVIF stream graph), on any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/convert/avif_alpha.h"
#include "core/convert/vpx_alpha.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  namespace avif = mph::convert::avif_alpha;
  namespace vpx = mph::convert::vpx_alpha;
  (void)vpx::alpha_decoders(text);
  (void)vpx::without_parentheses(text);
  const std::vector<std::string> pixels = avif::video_pixels(text);
  for (const auto& pixel : pixels) {
    (void)avif::carries_alpha(pixel);
    (void)avif::alpha_working_pixel(pixel);
    (void)avif::bit_depth(pixel);
  }
  // Only ever asked about a two-stream source.
  if (pixels.size() >= 2) (void)avif::source_alpha_graph(pixels, text, size % 2 == 0);
  (void)avif::rewrite({"-i", "in.avif", "out.avif"}, text);
  (void)avif::rewrite({"-i", "in.png", "-c:v", "libaom-av1", "out.avif"}, text);
  return 0;
}
