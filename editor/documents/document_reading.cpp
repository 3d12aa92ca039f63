// Kinds of documents and the beginning of text files.
#include "editor/documents/document_reading.h"

#include <glib.h>
#include <sys/stat.h>
#include <uchardet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace mph::editor::documents {

namespace {

constexpr std::array<std::string_view, 12> kImageExtensions = {"png",  "jpg", "jpeg", "heic", "heif", "webp",
                                                               "avif", "tif", "tiff", "bmp",  "ico",  "icns"};
constexpr std::array<std::string_view, 27> kTextExtensions = {
    "txt", "md",  "markdown", "csv", "tsv", "json", "jsonl", "xml", "yaml", "yml",     "log",   "ics",    "srt",  "vtt",
    "ass", "ssa", "html",     "css", "js",  "mjs",  "ts",    "py",  "sh",   "command", "patch", "sha256", "plist"};

// Matches exactly, so the extension must come in lower case and without its dot, as
// lower_extension gives it.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& extension) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

// The part after the last dot: "archive.tar.gz" gives "gz". A name that only starts with a dot,
// such as ".md", has no extension and gives an empty string.
std::string lower_extension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<char>(c))); });
  return extension;
}

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// GLib's length-taking check also refuses NUL bytes, so text holding one goes on to charset
// detection even when the rest is plain ASCII.
bool valid_utf8(const std::string& bytes, std::size_t length) {
  return g_utf8_validate_len(bytes.data(), length, nullptr) != FALSE;
}

// Fails as a whole on a byte sequence the charset does not allow. The length comes from `written`,
// so NULs inside the result survive for the caller to replace.
std::optional<std::string> converted(const std::string& bytes, std::size_t length, const char* charset) {
  gsize written = 0;
  gchar* out = g_convert(bytes.data(), static_cast<gssize>(length), "UTF-8", charset, nullptr, &written, nullptr);
  if (out == nullptr) return std::nullopt;
  std::string text(out, written);
  g_free(out);
  return text;
}

// The bytes decoded: as UTF-8 when they are, else in the encoding uchardet names, else as Latin-1, which takes
// any byte. A truncated file may end inside a character: up to three bytes are dropped from its end to find a
// whole one.
std::string decoded(const std::string& bytes, bool truncated) {
  // At least one byte is kept, and the empty check keeps size() - 1 from wrapping around. A
  // complete file gets no drops, so it must decode at its full length.
  const std::size_t drops = truncated && !bytes.empty() ? std::min<std::size_t>(3, bytes.size() - 1) : 0;
  for (std::size_t drop = 0; drop <= drops; ++drop) {
    if (valid_utf8(bytes, bytes.size() - drop)) return bytes.substr(0, bytes.size() - drop);
  }
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
  if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(detector.get());
    const std::string charset = uchardet_get_charset(detector.get());
    // The bytes have already failed as UTF-8, so these two answers lead to Latin-1 instead.
    if (!charset.empty() && charset != "ASCII" && charset != "UTF-8") {
      // Multi-byte charsets can be cut by the limit too: half a UTF-16 surrogate pair needs two
      // bytes dropped.
      for (std::size_t drop = 0; drop <= drops; ++drop) {
        if (auto text = converted(bytes, bytes.size() - drop, charset.c_str())) return *text;
      }
    }
  }
  return converted(bytes, bytes.size(), "ISO-8859-1").value_or(std::string());
}

}  // namespace

DocumentKind document_kind(const std::string& path) {
  const std::string extension = lower_extension(path);
  if (listed(kImageExtensions, extension)) return DocumentKind::Image;
  if (extension == "pdf") return DocumentKind::Pdf;
  if (extension == "docx" || extension == "rtf") return DocumentKind::RichText;
  if (listed(kTextExtensions, extension)) return DocumentKind::Text;
  return DocumentKind::Other;
}

std::optional<TextPreview> read_text_preview(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  struct stat info {};
  // Asks the open descriptor, so the size belongs to the file being read even if the path is
  // replaced meanwhile.
  const bool size_known = ::fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode);
  std::string bytes(kTextPreviewBytes, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file.get());
    if (n == 0) break;
    got += n;
  }
  // fread returns 0 both at the end and on an error; only this tells them apart.
  if (std::ferror(file.get())) return std::nullopt;
  // Must come before decoding, or the unused zero bytes of the buffer would be taken for text.
  bytes.resize(got);
  TextPreview preview;
  preview.bytes_read = got;
  // An unknown size never counts as truncated.
  preview.truncated = size_known && static_cast<std::uint64_t>(info.st_size) > got;
  preview.text = decoded(bytes, preview.truncated);
  // A NUL left after decoding (stray binary bytes in a log, say) would end the text where the view takes it.
  for (std::size_t at = preview.text.find('\0'); at != std::string::npos; at = preview.text.find('\0', at)) {
    // The replacement holds no NUL, so searching again from the same position moves on.
    preview.text.replace(at, 1, "\uFFFD");
  }
  if (preview.truncated) preview.text += kTruncationNote;
  return preview;
}

std::string Paragraph::text() const {
  std::string out;
  for (const Inline& piece : inlines) out += piece.text;
  return out;
}

// Spaces count as text here, so a paragraph holding a single blank makes the document non-empty.
bool RichDocument::empty() const {
  return std::none_of(paragraphs.begin(), paragraphs.end(), [](const Paragraph& paragraph) {
    return std::any_of(paragraph.inlines.begin(), paragraph.inlines.end(),
                       [](const Inline& piece) { return !piece.text.empty() || piece.picture; });
  });
}

std::optional<RichDocument> read_rich_document(const std::string& path) {
  // Unknown sizes and documents above the limit are not parsed at all.
  std::error_code error;
  // With the error code a missing file gives None here instead of an exception. A file of exactly
  // the limit is still read.
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kRichDocumentBytes) return std::nullopt;
  // Every extension other than docx goes to the RTF reader, so callers should choose by
  // document_kind first.
  std::optional<RichDocument> document = lower_extension(path) == "docx" ? read_docx(path) : read_rtf(path);
  if (document && document->empty()) return std::nullopt;
  return document;
}

}  // namespace mph::editor::documents
