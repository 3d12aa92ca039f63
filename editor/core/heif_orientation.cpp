// The EXIF orientation of a HEIF file (HEIC, AVIF) that has no rotation or mirror property of its own. The
// HEIF reader turns a picture by those properties and then drops the EXIF orientation, so a file that says
// how it should be turned only in its EXIF block would otherwise be shown as stored.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/core/posters.h"

namespace mph::editor {
namespace {

// The metadata boxes sit at the start of every file a camera or encoder writes; what lies past this is
// picture data.
constexpr std::size_t kHeadLimit = 1 << 20;
// The EXIF length comes from the file itself; this bounds the buffer allocated for it.
constexpr std::size_t kExifLimit = 1 << 20;

// A forward cursor over bytes it does not own. A read past the end sets a failure flag that stays
// set, so callers can read several fields and check failed() once.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Compares with the bytes left instead of adding n to the position, so a huge n cannot wrap
  // around.
  bool has(std::size_t n) const { return at_ <= size_ && n <= size_ - at_; }
  // Big-endian: 00 00 01 2C gives 300. A width of 0 gives 0 without moving, which item_extent
  // relies on for fields the file leaves out.
  std::uint64_t number(int bytes) {
    if (bytes == 0) return 0;
    if (!has(static_cast<std::size_t>(bytes))) {
      failed_ = true;
      at_ = size_;
      return 0;
    }
    std::uint64_t out = 0;
    for (int i = 0; i < bytes; ++i) out = out << 8 | data_[at_++];
    return out;
  }
  std::string type() {
    if (!has(4)) {
      failed_ = true;
      return {};
    }
    std::string out(reinterpret_cast<const char*>(data_ + at_), 4);
    at_ += 4;
    return out;
  }
  void skip(std::size_t n) { at_ = has(n) ? at_ + n : (failed_ = true, size_); }
  std::size_t at() const { return at_; }
  bool failed() const { return failed_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

struct Box {
  std::string type;
  std::size_t body = 0;  // offset of the body within the parent's bytes
  std::size_t size = 0;  // of the body
};

// The boxes laid one after another in data[from, to).
std::vector<Box> boxes(const std::uint8_t* data, std::size_t from, std::size_t to) {
  std::vector<Box> out;
  std::size_t at = from;
  while (at + 8 <= to) {
    Bytes header(data + at, to - at);
    std::uint64_t size = header.number(4);
    const std::string type = header.type();
    // A size of 1 means that the real size follows the type as 64 bits, making the header 16 bytes
    // instead of 8.
    if (size == 1) size = header.number(8);
    // A size of 0 means that the box runs to the end of its parent.
    if (size == 0) size = to - at;
    const std::size_t header_size = header.at();
    // The size counts the header too. A smaller one would underflow the body size, and one beyond
    // the range would reach outside the parent; the boxes found so far are kept.
    if (header.failed() || size < header_size || size > to - at) break;
    out.push_back({type, at + header_size, static_cast<std::size_t>(size) - header_size});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

// The result points into the list, so the list must outlive it.
const Box* find(const std::vector<Box>& list, std::string_view type) {
  for (const auto& box : list) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// Gives the id of the first item whose type is "Exif"; item_extent then looks up where that item
// is stored.
std::optional<std::uint32_t> exif_item(const std::uint8_t* data, const Box& iinf) {
  Bytes in(data + iinf.body, iinf.size);
  const auto version = in.number(1);
  in.skip(3);
  // The entry count is 2 bytes wide in version 0 and 4 after that. It is passed over, as boxes()
  // finds the entries by their sizes.
  in.skip(version == 0 ? 2 : 4);
  if (in.failed()) return std::nullopt;
  for (const auto& infe : boxes(data, iinf.body + in.at(), iinf.body + iinf.size)) {
    if (infe.type != "infe") continue;
    Bytes entry(data + infe.body, infe.size);
    const auto entry_version = entry.number(1);
    entry.skip(3);
    // Entries before version 2 have no four-letter item type to compare.
    if (entry_version < 2) continue;
    const auto id = entry.number(entry_version == 2 ? 2 : 4);
    // Passes the protection index, which stands between the id and the type.
    entry.skip(2);
    if (entry.type() == "Exif" && !entry.failed()) return static_cast<std::uint32_t>(id);
  }
  return std::nullopt;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

std::optional<Extent> item_extent(const std::uint8_t* data, const Box& iloc, std::uint32_t wanted) {
  Bytes in(data + iloc.body, iloc.size);
  const auto version = in.number(1);
  in.skip(3);
  const auto sizes = in.number(2);
  // Four widths in bytes are packed into 16 bits: 0x4400 means 4-byte offsets, 4-byte lengths, no
  // base offset and no index.
  const int offset_size = static_cast<int>(sizes >> 12 & 15);
  const int length_size = static_cast<int>(sizes >> 8 & 15);
  const int base_size = static_cast<int>(sizes >> 4 & 15);
  const int index_size = version == 1 || version == 2 ? static_cast<int>(sizes & 15) : 0;
  const auto count = in.number(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
    const auto id = in.number(version < 2 ? 2 : 4);
    // Versions 1 and 2 say how the item is stored; 0 means at an offset in the file.
    const auto method = version == 1 || version == 2 ? in.number(2) & 15 : 0;
    in.skip(2);
    const auto base = in.number(base_size);
    const auto extents = in.number(2);
    std::optional<Extent> first;
    for (std::uint64_t e = 0; e < extents && !in.failed(); ++e) {
      // Read only to move past it. Entries of other items must also be read in full, because their
      // length depends on these widths.
      in.number(index_size);
      const auto offset = in.number(offset_size);
      const auto length = in.number(length_size);
      if (!first) first = Extent{base + offset, length};
    }
    // Only data stored in the file itself, in one piece.
    if (id == wanted && method == 0 && extents == 1 && !in.failed()) return first;
  }
  return std::nullopt;
}

// Walks the first directory of the TIFF data for the orientation tag. Its byte order mark, "II" or
// "MM", decides how every later number is read.
std::optional<int> tiff_orientation(const std::vector<std::uint8_t>& tiff) {
  if (tiff.size() < 8) return std::nullopt;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return std::nullopt;
  auto read = [&](std::size_t at, int bytes) -> std::optional<std::uint32_t> {
    if (at + static_cast<std::size_t>(bytes) > tiff.size()) return std::nullopt;
    std::uint32_t out = 0;
    for (int i = 0; i < bytes; ++i) {
      // Takes the bytes from the most significant down: little-endian 12 01 is read as 01, then
      // 12, giving 0x0112.
      const std::uint32_t byte = tiff[at + static_cast<std::size_t>(little ? bytes - 1 - i : i)];
      out = out << 8 | byte;
    }
    return out;
  };
  const auto ifd = read(4, 4);
  if (!ifd) return std::nullopt;
  const auto entries = read(*ifd, 2);
  if (!entries) return std::nullopt;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    // Entries are 12 bytes each after a 2-byte count: with the directory at 8, the second entry
    // starts at 22.
    const std::size_t entry = *ifd + 2 + std::size_t{i} * 12;
    const auto tag = read(entry, 2);
    const auto kind = read(entry + 2, 2);
    if (!tag || !kind) return std::nullopt;
    if (*tag == 0x0112 && *kind == 3) {
      // After tag, type and a 4-byte count, a value this short sits in the entry itself, in its
      // first two bytes.
      const auto value = read(entry + 8, 2);
      if (value && *value >= 1 && *value <= 8) return static_cast<int>(*value);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> heif_exif_orientation(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> head(kHeadLimit);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  const auto top = boxes(head.data(), 0, head.size());
  const Box* meta = find(top, "meta");
  // The body of "meta" starts with 4 bytes of version and flags; its child boxes follow them.
  if (meta == nullptr || meta->size < 4) return std::nullopt;
  const auto inside = boxes(head.data(), meta->body + 4, meta->body + meta->size);
  if (const Box* iprp = find(inside, "iprp")) {
    const auto properties = boxes(head.data(), iprp->body, iprp->body + iprp->size);
    if (const Box* ipco = find(properties, "ipco")) {
      const auto kinds = boxes(head.data(), ipco->body, ipco->body + ipco->size);
      // The reader already applies these properties, so returning the EXIF value as well would
      // turn the picture twice.
      if (find(kinds, "irot") != nullptr || find(kinds, "imir") != nullptr) return std::nullopt;
    }
  }
  const Box* iinf = find(inside, "iinf");
  const Box* iloc = find(inside, "iloc");
  if (iinf == nullptr || iloc == nullptr) return std::nullopt;
  const auto id = exif_item(head.data(), *iinf);
  if (!id) return std::nullopt;
  const auto extent = item_extent(head.data(), *iloc, *id);
  // The lower bound also makes sure that the four offset bytes read below exist.
  if (!extent || extent->length < 8 || extent->length > kExifLimit) return std::nullopt;
  std::vector<std::uint8_t> exif(static_cast<std::size_t>(extent->length));
  // A file shorter than the head buffer leaves the stream in a failed state, in which the seek and
  // the read would do nothing.
  file.clear();
  file.seekg(static_cast<std::streamoff>(extent->offset));
  file.read(reinterpret_cast<char*>(exif.data()), static_cast<std::streamsize>(exif.size()));
  if (static_cast<std::size_t>(file.gcount()) != exif.size()) return std::nullopt;
  // The item starts with the offset of the TIFF header past these four bytes.
  const std::uint64_t skip =
      4 + (std::uint64_t{exif[0]} << 24 | std::uint64_t{exif[1]} << 16 | std::uint64_t{exif[2]} << 8 | exif[3]);
  // With an offset of 6, for the usual "Exif" and two zero bytes, skip is 10 and the TIFF data
  // starts there.
  if (skip >= exif.size()) return std::nullopt;
  return tiff_orientation(std::vector<std::uint8_t>(exif.begin() + static_cast<std::ptrdiff_t>(skip), exif.end()));
}

}  // namespace mph::editor
