/*
 * Looks up a path in a packed table and decompresses its Brotli stream from the shared blob. The
 * perfect hash yields one candidate slot, and read builds on find, turning a missing path and a
 * bad stream alike into nullopt.
 */
#include "core/config/assets/assets.h"

#include <brotli/decode.h>

#include <memory>

#include "core/config/assets/perfect_hash.h"

namespace mph::assets {

const Entry* Assets::find(std::string_view path) const {
  const std::size_t slots = table_.entries.size();
  if (slots == 0 || table_.displacements.empty()) return nullptr;
  const std::size_t slot = perfect_hash::slot_of(path, table_.seed, table_.displacements, slots);
  if (slot >= slots) return nullptr;
  const Entry& entry = table_.entries[slot];
  // The hash gives unknown paths a slot as well, so the stored path decides whether this is a hit.
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> Assets::read(std::string_view path) const {
  const Entry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  // Subtracting after the offset check avoids the overflow that offset + stored_size could have.
  if (entry->offset > table_.blob_size || entry->stored_size > table_.blob_size - entry->offset) return std::nullopt;

  using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // The output buffer is fixed at the recorded size, so a stream that holds more cannot finish
  // successfully.
  std::string bytes(entry->original_size, '\0');
  std::size_t in_left = entry->stored_size;
  const std::uint8_t* in = table_.blob + entry->offset;
  std::size_t out_left = bytes.size();
  auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &out, nullptr);
  // A damaged stream can still end cleanly; it must also fill exactly the recorded size from exactly its bytes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0 || out_left != 0) return std::nullopt;
  return bytes;
}

}  // namespace mph::assets
