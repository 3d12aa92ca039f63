// What the document preview reads from a file, without a toolkit: the kind of file by its extension, the
// beginning of a text file, and the styled text of Word and RTF documents. The view (document_view.h) shows
// what these return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mph::editor::documents {

enum class DocumentKind { Image, Pdf, RichText, Text, Other };

// By the file's extension, in any case: "scan.PDF" is a PDF, "page.htm" a file card, "page.html" its source text.
DocumentKind document_kind(const std::string& path);

// The preview's own texts.
inline constexpr const char* kImageFailedMessage = "This image could not be previewed.";
inline constexpr const char* kPdfFailedMessage = "This PDF is locked or could not be opened.";
inline constexpr const char* kDocumentFailedMessage = "This document could not be previewed.";
inline constexpr const char* kTextFailedMessage = "This text file could not be previewed.";
inline constexpr const char* kDraftPageLabel = "Draft page preview";
inline constexpr const char* kTruncationNote =
    "\n\n[Preview of the beginning of this file. Convert saves the complete file.]";

// A text file shows this many bytes from its start at most.
inline constexpr std::size_t kTextPreviewBytes = 65536;
// Word and RTF files above this size are not read at all.
inline constexpr std::uint64_t kRichDocumentBytes = 33554432;
// No part of a Word package may inflate beyond this: a small file that unpacks into a huge one is refused.
inline constexpr std::size_t kInflatedPartBytes = 33554432;
// A picture inside a document larger than this, encoded, is left out, and so are the pictures past
// kInflatedPartBytes of pictures in all.
inline constexpr std::size_t kPictureBytes = 8388608;

struct TextPreview {
  // UTF-8, with the truncation note appended when the file goes on past the bytes read.
  std::string text;
  std::size_t bytes_read = 0;
  bool truncated = false;
};

// The beginning of a text file: UTF-8 when it is (a character cut at the limit dropped), else in the encoding
// detected. None when the file cannot be read.
std::optional<TextPreview> read_text_preview(const std::string& path);

// ---- styled text ----

struct RunStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool monospace = false;
  // The type size in points; 0 for the document's ordinary size.
  double points = 0;
  bool operator==(const RunStyle&) const = default;
};

// Encoded bytes (PNG, JPEG, GIF...) of a picture stored inside the document.
using PictureBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A stretch of text in one style, or a picture when `picture` is set.
struct Inline {
  std::string text;
  RunStyle style;
  PictureBytes picture;
};

enum class Alignment { Start, Center, End, Justify };

struct Paragraph {
  // 1 to 9 for a heading of that level, 0 for body text.
  int heading = 0;
  bool list_item = false;
  Alignment alignment = Alignment::Start;
  std::vector<Inline> inlines;
  // The paragraph's text without its styles and pictures.
  std::string text() const;
};

struct RichDocument {
  std::vector<Paragraph> paragraphs;
  // No text and no picture at all.
  bool empty() const;
};

// A docx or RTF file by its extension. None when it is too large, unreadable, broken or empty.
std::optional<RichDocument> read_rich_document(const std::string& path);
std::optional<RichDocument> read_docx(const std::string& path);
std::optional<RichDocument> read_rtf(const std::string& path);

}  // namespace mph::editor::documents
