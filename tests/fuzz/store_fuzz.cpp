// The store's document reader: any bytes on disk are either taken as the new content (an object) or
// refused with a sentence while the document keeps what it had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/base/store.h"
#include "tests/fuzz/scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const mph::store::DocumentPtr document = [] {
    mph::store::Options options;
    options.auto_save_delay = std::nullopt;
    auto opened = mph::store::open(mph::fuzz::scratch_folder() / "document.json", options);
    if (!opened) std::abort();
    return opened.value();
  }();
  mph::fuzz::write_input("document.json", data, size);
  const auto before = document->entries();
  auto reloaded = document->reload();
  if (!reloaded) {
    if (reloaded.error().empty() || document->entries() != before) std::abort();
    return 0;
  }
  for (const auto& key : document->keys()) {
    if (!document->has(key)) std::abort();
  }
  return 0;
}
