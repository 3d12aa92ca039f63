// The AIFF/AIFF-C and CAF chunk walker on any file: the first byte picks the container, the rest is the
// file. It must only ever answer (rewritten, left alone, or a sentence), and never grow the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "core/convert/caf_layout.h"
#include "tests/fuzz/scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto path = mph::fuzz::write_input(data[0] % 2 == 0 ? "input.caf" : "input.aiff", data + 1, size - 1);
  const auto result = mph::convert::caf_layout::normalize_generated_audio_layout(path);
  if (!result && result.error().empty()) std::abort();
  if (std::filesystem::file_size(path) != size - 1) std::abort();
  return 0;
}
