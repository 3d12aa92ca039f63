/*
 * Checks what the document readers return for files that the tests write themselves. Text and RTF
 * samples are written as raw bytes, Word packages are assembled entry by entry with libarchive,
 * and pandoc makes realistic documents from one Markdown source. Most cases sit in tables whose
 * file name or source is streamed into each check, so a failure names its row. The fixture classes
 * give every test its own temporary directory, and the size test also watches the peak memory of
 * the process, so the order of its steps matters.
 */
#include "editor/documents/document_reading.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/shell_output.h"

namespace mph::editor::documents {
namespace {

namespace fs = std::filesystem;
using testing_support::run_shell;
using testing_support::shell_quoted;

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// when a reader opens it.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// ---- kinds ----

TEST(DocumentKinds, FollowTheExtensionInAnyCase) {
  // Near misses stand beside matches: "doc" against "docx" and "htm" against "html". "README" and
  // ".md" have no extension at all, and "archive.tar.gz" is judged by "gz" alone.
  const std::vector<std::pair<const char*, DocumentKind>> cases = {
      {"/f/Scan.PDF", DocumentKind::Pdf},         {"/f/notes.TXT", DocumentKind::Text},
      {"/f/page.htm", DocumentKind::Other},       {"/f/page.html", DocumentKind::Text},
      {"/f/letter.docx", DocumentKind::RichText}, {"/f/letter.RTF", DocumentKind::RichText},
      {"/f/old.doc", DocumentKind::Other},        {"/f/photo.JPEG", DocumentKind::Image},
      {"/f/icon.icns", DocumentKind::Image},      {"/f/run.command", DocumentKind::Text},
      {"/f/sums.sha256", DocumentKind::Text},     {"/f/archive.tar.gz", DocumentKind::Other},
      {"/f/README", DocumentKind::Other},         {"/f/.md", DocumentKind::Other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(document_kind(path), kind) << path;
}

// ---- text ----

class TextPreviews : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return tmp_.base() / name; }
  testing::ScopedTmpdir tmp_{"mph-text-preview"};
};

// Each row is written to disk and read back, with text, byte count and truncation checked
// separately, since the count is of raw bytes and the text is decoded.
TEST_F(TextPreviews, ReadTheBeginningAndSayWhenThereIsMore) {
  // "é" is two bytes; placed at 65,535 it is cut by the limit.
  const std::string cut_character = std::string(kTextPreviewBytes - 1, 'a') + "\xc3\xa9" + "tail";
  struct Case {
    const char* name;
    // A std::string, because some rows hold NULs; those give their length explicitly, 9 for
    // "start", NUL, "end".
    std::string bytes;
    std::string text;
    // Bytes taken from the file, before any are dropped or the note is added: cut.txt reads 65,536
    // although only 65,535 of its letters are shown.
    std::size_t read;
    bool truncated;
  };
  // A file of exactly the limit gets no note, and one byte more brings it. The longer.txt row
  // spells the note out, so a change of its wording fails here. In latin1.csv, \x65 and \x61 are
  // plain "e" and "a": written as letters they would be read as further digits of the hex escape
  // before them. The UTF-16 row is a two-byte mark and five two-byte characters, 12 bytes, and the
  // mark must not appear in the text.
  const std::vector<Case> cases = {
      {"empty.txt", "", "", 0, false},
      {"exact.txt", std::string(kTextPreviewBytes, 'x'), std::string(kTextPreviewBytes, 'x'), kTextPreviewBytes, false},
      {"longer.txt", std::string(kTextPreviewBytes + 1, 'x'),
       std::string(kTextPreviewBytes, 'x') +
           "\n\n[Preview of the beginning of this file. Convert saves the complete file.]",
       kTextPreviewBytes, true},
      {"cut.txt", cut_character, std::string(kTextPreviewBytes - 1, 'a') + kTruncationNote, kTextPreviewBytes, true},
      {"latin1.csv", "name;dish\nRen\xe9;cr\xe8me br\xfbl\xe9\x65 \xe0 la fran\xe7\x61ise\n",
       "name;dish\nRen\u00e9;cr\u00e8me br\u00fbl\u00e9e \u00e0 la fran\u00e7aise\n", 43, false},
      {"stray-bytes.log", std::string("start\0end", 9), "start\uFFFDend", 9, false},
      {"utf16.txt", std::string("\xff\xfeh\0\xe9\0l\0l\0o\0", 12), "h\u00e9llo", 12, false},
  };
  for (const Case& c : cases) {
    write_file(at(c.name), c.bytes);
    const auto preview = read_text_preview(at(c.name).string());
    ASSERT_TRUE(preview) << c.name;
    EXPECT_EQ(preview->text, c.text) << c.name;
    EXPECT_EQ(preview->bytes_read, c.read) << c.name;
    EXPECT_EQ(preview->truncated, c.truncated) << c.name;
  }
  // A missing file gives None, unlike empty.txt, which gives a preview with no text.
  EXPECT_FALSE(read_text_preview(at("missing.txt").string()));
}

// ---- Word and RTF ----

struct ZipEntry {
  // The full path inside the package, such as "word/document.xml".
  std::string name;
  std::string content;
  // Spaces added after `content`, written a megabyte at a time so the test itself never holds them.
  std::size_t padding = 0;
  // Follows the padding, so XML opened in `content` can be closed after it.
  std::string tail;
};

// Writes the entries in the order given. A failed ASSERT leaves only this helper, which is why it
// returns void; the calling test runs on.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries, bool stored = false) {
  archive* out = archive_write_new();
  archive_write_set_format_zip(out);
  // Without compression the file is at least as large as its contents, which a case above the file
  // size limit relies on.
  if (stored) archive_write_zip_set_compression_store(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  const std::string megabyte(1 << 20, ' ');
  for (const ZipEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The header is written before the data, so the size has to cover content, padding and tail in
    // advance.
    archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size() + item.padding + item.tail.size()));
    archive_write_header(out, entry);
    archive_write_data(out, item.content.data(), item.content.size());
    // The last round writes what remains; 128 MiB of padding takes 128 rounds over the same
    // buffer.
    for (std::size_t left = item.padding; left > 0;) {
      const std::size_t n = std::min(left, megabyte.size());
      archive_write_data(out, megabyte.data(), n);
      left -= n;
    }
    archive_write_data(out, item.tail.data(), item.tail.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, which lists the entries.
  archive_write_close(out);
  archive_write_free(out);
}

// Leaves the body open for the test's paragraphs, and kDocumentEnd closes it. Only the prefixes w,
// r and a are declared, so added markup must keep to them.
constexpr const char* kDocumentStart =
    "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><w:body>";
constexpr const char* kDocumentEnd = "</w:body></w:document>";

// The id must match a Relationship's Id in word/_rels/document.xml.rels; the paragraph itself says
// nothing of where the picture lies.
std::string picture_paragraph(const char* id) {
  return std::string("<w:p><w:r><w:drawing><a:graphic><a:graphicData><a:blip r:embed=\"") + id +
         "\"/></a:graphicData></a:graphic></w:drawing></w:r></w:p>";
}

// The highest resident size the process has reached so far, in kilobytes on Linux. It never falls,
// so the difference of two calls is growth past the earlier peak.
long peak_kilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class RichDocuments : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. The check is an EXPECT because gtest's ASSERT macros
  // return from the function, which a constructor does not allow.
  RichDocuments() {
    // Holds one example of each thing checked later: a heading, bold, italic, code, a list and a
    // picture.
    const std::string markdown =
        "# A Heading\n\nPlain, **bold** and *italic* words with `code`.\n\n- first item\n- second item\n\n"
        "![](dot.png)\n";
    write_file(at("in.md"), markdown);
    EXPECT_TRUE(run("convert -size 6x4 xc:red " + quoted("dot.png")));
  }
  fs::path at(const char* name) const { return tmp_.base() / name; }
  std::string quoted(const char* name) const { return shell_quoted(at(name).string()); }
  // Commands run inside the temporary directory, so pandoc finds dot.png by the relative name in
  // the Markdown.
  bool run(const std::string& command) const {
    return run_shell("cd " + shell_quoted(tmp_.base().string()) + " && " + command + " 2>&1").second;
  }

  testing::ScopedTmpdir tmp_{"mph-rich-documents"};
};

// The first piece containing the text, which may be longer than the text itself. The pointer leads
// into the document and is valid only while that lives unchanged.
const Inline* find_inline(const RichDocument& document, const std::string& text) {
  for (const Paragraph& paragraph : document.paragraphs) {
    for (const Inline& piece : paragraph.inlines) {
      if (piece.text.find(text) != std::string::npos) return &piece;
    }
  }
  return nullptr;
}

// Both formats come from the same Markdown and must pass the same checks, so the two readers are
// held to one result.
TEST_F(RichDocuments, PandocDocumentsReadIntoParagraphsRunsAndPictures) {
  for (const char* format : {"docx", "rtf"}) {
    const std::string name = std::string("out.") + format;
    // With -s pandoc writes a complete file; without it the RTF would be a fragment lacking its
    // header.
    ASSERT_TRUE(run(std::string("pandoc -s in.md -o ") + quoted(name.c_str()))) << format;
    const auto document = read_rich_document(at(name.c_str()).string());
    ASSERT_TRUE(document) << format;

    std::vector<std::string> texts;
    // Paragraphs without text are left out, such as one holding only the picture, so the indexes
    // below count visible text.
    for (const Paragraph& paragraph : document->paragraphs) {
      if (!paragraph.text().empty()) texts.push_back(paragraph.text());
    }
    // The heading, the sentence and two list items make four; stopping here keeps the indexes
    // below in range.
    ASSERT_GE(texts.size(), 4u) << format;
    EXPECT_EQ(texts[0], "A Heading") << format;
    EXPECT_EQ(texts[1], "Plain, bold and italic words with code.") << format;
    const auto heading = std::find_if(document->paragraphs.begin(), document->paragraphs.end(),
                                      [](const Paragraph& p) { return p.text() == "A Heading"; });
    // Either sign of a heading will do: a level, or a first run set larger than 14 points.
    EXPECT_TRUE(heading->heading > 0 || heading->inlines.front().style.points > 14) << format;

    const Inline* bold = find_inline(*document, "bold");
    const Inline* italic = find_inline(*document, "italic");
    const Inline* code = find_inline(*document, "code");
    ASSERT_TRUE(bold && italic && code) << format;
    // The other flag is checked as well, so a style that leaks from one run into the next is
    // noticed.
    EXPECT_TRUE(bold->style.bold && !bold->style.italic) << format;
    EXPECT_TRUE(italic->style.italic && !italic->style.bold) << format;
    EXPECT_TRUE(code->style.monospace) << format;
    EXPECT_FALSE(find_inline(*document, "Plain")->style.bold) << format;

    const auto item = std::find_if(document->paragraphs.begin(), document->paragraphs.end(),
                                   [](const Paragraph& p) { return p.text().find("first item") != std::string::npos; });
    ASSERT_NE(item, document->paragraphs.end()) << format;
    EXPECT_TRUE(item->list_item) << format;

    std::vector<PictureBytes> pictures;
    for (const Paragraph& paragraph : document->paragraphs) {
      for (const Inline& piece : paragraph.inlines) {
        if (piece.picture) pictures.push_back(piece.picture);
      }
    }
    ASSERT_EQ(pictures.size(), 1u) << format;
    ASSERT_GT(pictures[0]->size(), 8u) << format;
    // Byte 0 of a PNG signature is 0x89, and bytes 1 to 3 spell the name. The size check above
    // keeps this range inside the data.
    EXPECT_EQ(std::string(pictures[0]->begin() + 1, pictures[0]->begin() + 4), "PNG") << format;
  }
}

// Three pictures are referenced: one in the package, one by an external file address and one by
// climbing out with "..". Only the first may come back, and the other two must not make the
// document fail.
TEST_F(RichDocuments, PicturesComeOnlyFromInsideThePackage) {
  // The file really exists, so the outside references cannot fail merely because nothing is there.
  write_file(at("outside.png"), "\x89PNG outside");
  // Targets are relative to the folder of the document part: "media/inside.png" means the entry
  // word/media/inside.png.
  const std::string relationships =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"inside\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/inside.png\"/>"
      "<Relationship Id=\"file\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"file://" +
      at("outside.png").string() +
      "\" TargetMode=\"External\"/>"
      "<Relationship Id=\"climb\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"../../../../../../../.." +
      at("outside.png").string() +
      "\"/>"
      "</Relationships>";
  // The text paragraph keeps the document from counting as empty, whatever happens to the
  // pictures.
  const std::string body = std::string(kDocumentStart) + "<w:p><w:r><w:t>Pictures</w:t></w:r></w:p>" +
                           picture_paragraph("inside") + picture_paragraph("file") + picture_paragraph("climb") +
                           kDocumentEnd;
  write_zip(at("pictures.docx"), {{"word/document.xml", body},
                                  {"word/_rels/document.xml.rels", relationships},
                                  {"word/media/inside.png", "\x89PNG inside"}});
  const auto document = read_rich_document(at("pictures.docx").string());
  ASSERT_TRUE(document);
  std::vector<std::string> pictures;
  for (const Paragraph& paragraph : document->paragraphs) {
    for (const Inline& piece : paragraph.inlines) {
      if (piece.picture) pictures.emplace_back(piece.picture->begin(), piece.picture->end());
    }
  }
  // Comparing the whole list checks the number of pictures as well as their bytes.
  EXPECT_EQ(pictures, std::vector<std::string>{"\x89PNG inside"});
}

TEST_F(RichDocuments, LargeBrokenAndEmptyDocumentsAreNotRead) {
  // A fixed seed gives the same bytes in every run.
  std::mt19937 noise(7);
  // 40,000,000 bytes, above the limit of 33,554,432.
  std::string picture(40 * 1000 * 1000, '\0');
  for (char& c : picture) c = static_cast<char>(noise());
  // A valid document, so in the first case only the size can be the reason for refusal.
  const std::string words = std::string(kDocumentStart) + "<w:p><w:r><w:t>Words</w:t></w:r></w:p>" + kDocumentEnd;
  struct Case {
    const char* name;
    // The makers that capture do so by reference, so they must run while `picture` still holds its
    // bytes.
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"forty-megabytes.docx",
       [&](const fs::path& path) {
         write_zip(path, {{"word/document.xml", words}, {"word/media/large.bin", picture}}, true);
       }},
      // A few hundred kilobytes that inflate to 128 MiB of XML.
      {"inflates-past-the-cap.docx",
       [&](const fs::path& path) {
         // The padding falls inside the paragraph after the first text, so the XML stays well
         // formed; at 134,217,728 bytes it is four times kInflatedPartBytes.
         write_zip(path, {{"word/document.xml", std::string(kDocumentStart) + "<w:p><w:r><w:t>Words</w:t>", 128u << 20,
                           std::string("</w:t></w:r></w:p>") + kDocumentEnd}});
       }},
      {"not-a-package.docx", [](const fs::path& path) { write_file(path, "just words"); }},
      {"no-document-part.docx",
       [](const fs::path& path) {
         // A readable zip that lacks word/document.xml.
         write_zip(path, {{"word/styles.xml", "<w:styles/>"}});
       }},
      {"broken-xml.docx",
       [](const fs::path& path) {
         write_zip(path, {{"word/document.xml", "<w:document><w:body><w:p>"}});
       }},
      {"empty.docx",
       [](const fs::path& path) {
         // Well-formed but without paragraphs, so it is refused for being empty, not for being
         // broken.
         write_zip(path, {{"word/document.xml", std::string(kDocumentStart) + kDocumentEnd}});
       }},
      {"not-rtf.rtf", [](const fs::path& path) { write_file(path, "{\\notrtf words}"); }},
      {"empty.rtf", [](const fs::path& path) { write_file(path, "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\par}"); }},
  };
  for (const Case& c : cases) c.make(at(c.name));
  // clear() keeps the string's capacity; shrink_to_fit asks for the 40 MB to be given up before
  // the readers are measured.
  picture.clear();
  picture.shrink_to_fit();
  // These two checks make sure each file meets the limit it was made for: the first exceeds the
  // file size limit, while the second is far below it and can only be refused for what it inflates
  // to.
  ASSERT_GT(fs::file_size(at("forty-megabytes.docx")), kRichDocumentBytes);
  ASSERT_LT(fs::file_size(at("inflates-past-the-cap.docx")), 4u << 20);

  // Taken after all files are made, so the memory spent on building them is not counted as the
  // readers' growth.
  const long before = peak_kilobytes();
  for (const Case& c : cases) EXPECT_FALSE(read_rich_document(at(c.name).string())) << c.name;
  // Neither the large file nor the inflated part was ever held whole.
  EXPECT_LT(peak_kilobytes() - before, 64L * 1024);
}

// Calls read_rtf directly, so the size and emptiness checks of read_rich_document play no part.
TEST(RtfReading, ShowsTextStylesAndSpecialCharacters) {
  const std::string head = "{\\rtf1\\ansi\\ansicpg1252\\uc1{\\fonttbl{\\f0\\froman Times;}{\\f1\\fmodern Courier;}}";
  struct Case {
    const char* rtf;
    const char* text;  // paragraphs apart by '|'
  };
  const std::vector<Case> cases = {
      {"Caf\\'e9 \\u8364? 5\\par second\\par}", "Caf\u00e9 \u20ac 5|second"},
      {"a{\\*\\unknowndest hidden}b{\\info{\\title T}}c\\par}", "abc"},
      {"x\\{y\\}\\\\z\\tab w\\line v\\par}", "x{y}\\z\tw\nv"},
      {"{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt link}}\\par}", "link"},
      {"\\ldblquote q\\rdblquote\\~\\emdash\\par}", "\u201cq\u201d\u00a0\u2014"},
      {"\\uc2 \\u20320\\'a0\\'a0s\\par}", "\u4f60s"},
      {"{\\pict\\wmetafile8 0102}after\\par}", "after"},
      {"no final par}", "no final par"},
  };
  testing::ScopedTmpdir tmp("mph-rtf");
  for (const Case& c : cases) {
    write_file(tmp.base() / "in.rtf", head + c.rtf);
    const auto document = read_rtf((tmp.base() / "in.rtf").string());
    ASSERT_TRUE(document) << c.rtf;
    std::string text;
    for (const Paragraph& paragraph : document->paragraphs) text += (text.empty() ? "" : "|") + paragraph.text();
    EXPECT_EQ(text, c.text) << c.rtf;
  }

  // One space after a control word belongs to it, so the second space after \b0 is text and the
  // run is " plain ". The brace after "italic" ends that style, leaving " " plain. \fs counts half
  // points: 40 gives 20.
  write_file(tmp.base() / "in.rtf", head + "\\b bold\\b0  plain {\\i italic} \\f1 mono\\f0\\fs40  big\\par}");
  const auto document = read_rtf((tmp.base() / "in.rtf").string());
  ASSERT_TRUE(document);
  ASSERT_EQ(document->paragraphs.size(), 1u);
  std::vector<std::pair<std::string, RunStyle>> runs;
  for (const Inline& piece : document->paragraphs[0].inlines) runs.emplace_back(piece.text, piece.style);
  // Compared as a whole, so text and style must change at exactly the same places; fields not
  // named keep their defaults.
  const std::vector<std::pair<std::string, RunStyle>> expected = {
      {"bold", {.bold = true}},      {" plain ", {}},         {"italic", {.italic = true}}, {" ", {}},
      {"mono", {.monospace = true}}, {" big", {.points = 20}}};
  EXPECT_EQ(runs, expected);
}

}  // namespace
}  // namespace mph::editor::documents
