// RTF documents through a small reader of our own: groups, the character and paragraph properties the preview
// shows, text in the document's code page and in \u escapes, and PNG and JPEG pictures. Destinations it does
// not show (font and colour tables, headers, notes, field instructions...) are passed over.
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/documents/document_reading.h"

namespace mph::editor::documents {

namespace {

// Decides what character() does with a group's bytes. Text bytes wait in bytes_, Picture bytes are
// taken as hex digits, and the bytes of the other two are dropped. FontTable differs from Skip in
// that control_word() still reads \f and \fmodern there.
enum class Destination { Text, Skip, FontTable, Picture };

// What a brace pair scopes. An opening brace pushes a copy of the current state and a closing
// brace pops it, so bold set inside a group ends with that group without any undo step.
struct GroupState {
  Destination destination = Destination::Text;
  RunStyle style;
  int skip_after_unicode = 1;  // \ucN
  int font = -1;
  // Picture groups: the format, when one we show.
  bool png_or_jpeg = false;
};

// Destinations passed over even when they come without the \* mark. A word that does carry the
// mark is skipped by control_word() whether or not it is listed here.
constexpr std::string_view kSkippedDestinations[] = {
    "colortbl",   "stylesheet",   "info",      "header",     "headerl",
    "headerr",    "headerf",      "footer",    "footerl",    "footerr",
    "footerf",    "footnote",     "fldinst",   "listtable",  "listoverridetable",
    "revtbl",     "rsidtbl",      "generator", "themedata",  "colorschememapping",
    "datastore",  "latentstyles", "xmlnstbl",  "filetbl",    "object",
    "nonshppict", "pgdsctbl",     "mmathPr",   "annotation", "atnid",
    "atnauthor",  "bkmkstart",    "bkmkend",   "template",   "userprops",
    "xe",         "tc",           "txe"};

// Control words that stand for a character.
const char* symbol_text(std::string_view word) {
  // A cell becomes a tab and \row ends the paragraph, so a table row comes out as one
  // tab-separated paragraph.
  static constexpr std::pair<std::string_view, const char*> kSymbols[] = {
      {"line", "\n"},          {"tab", "\t"},          {"cell", "\t"},       {"bullet", "\u2022"},
      {"emdash", "\u2014"},    {"endash", "\u2013"},   {"lquote", "\u2018"}, {"rquote", "\u2019"},
      {"ldblquote", "\u201c"}, {"rdblquote", "\u201d"}};
  for (const auto& [name, text] : kSymbols) {
    if (word == name) return text;
  }
  // Null means that the word stands for no character, and lets control_word() go on to its
  // remaining cases.
  return nullptr;
}

bool skipped_destination(std::string_view word) {
  for (std::string_view skipped : kSkippedDestinations) {
    if (word == skipped) return true;
  }
  return false;
}

// A single pass over the source. The view in in_ is borrowed, so the string behind it must outlive
// the reader, as the local in read_rtf() does.
class RtfReader {
 public:
  explicit RtfReader(std::string_view source) : in_(source) {}

  std::optional<RichDocument> read() {
    if (!in_.starts_with("{\\rtf")) return std::nullopt;
    // A base state below the document's own group, so state() still has something to return once
    // the outermost brace has closed. One closing brace more than was opened empties the stack and
    // ends the loop.
    groups_.push_back({});
    while (at_ < in_.size()) {
      const char c = in_[at_++];
      if (c == '{') {
        // Waiting bytes belong to the style and destination of the group in force, so they are
        // written out before the stack changes in either direction.
        flush();
        groups_.push_back(groups_.back());
      } else if (c == '}') {
        flush();
        close_group();
        if (groups_.empty()) break;
      } else if (c == '\\') {
        control();
      } else if (c == '\r' || c == '\n') {
        // Raw line breaks merely wrap the RTF source. Paragraph and line ends come from control
        // words or from a backslash before the line break.
        continue;
      } else {
        character(static_cast<unsigned char>(c));
      }
    }
    // After the break above groups_ is empty, but bytes_ is too, because the closing brace flushed
    // it. So flush() returns before text() could ask for a state.
    flush();
    end_paragraph(false);
    return std::move(document_);
  }

 private:
  GroupState& state() { return groups_.back(); }

  void close_group() {
    const GroupState closing = groups_.back();
    groups_.pop_back();
    // The picture joins the paragraph when its parent group shows text. A group nested inside a
    // picture has a Picture parent, so whatever digits it collected are cleared below instead of
    // being mixed into the image.
    if (closing.destination == Destination::Picture && closing.png_or_jpeg && !picture_.empty() && !groups_.empty() &&
        state().destination == Destination::Text) {
      current_.inlines.push_back({"", {}, std::make_shared<const std::vector<std::uint8_t>>(std::move(picture_))});
    }
    if (closing.destination == Destination::Picture) {
      picture_.clear();
      picture_nibble_ = -1;
    }
  }

  // One byte of text, of a picture's hex data, or of a destination passed over.
  void character(unsigned char c) {
    if (pending_unicode_skip_ > 0) {
      --pending_unicode_skip_;
      return;
    }
    switch (state().destination) {
      case Destination::Text: bytes_.push_back(static_cast<char>(c)); break;
      case Destination::Picture:
        if (state().png_or_jpeg && std::isxdigit(c)) picture_hex(c);
        break;
      default: break;
    }
  }

  // Two digits make one byte, high half first: for "4f" the 4 waits in picture_nibble_, then f
  // gives 4 << 4 | 15 = 79. The value -1 means that no half is waiting.
  void picture_hex(unsigned char c) {
    const int value = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (picture_nibble_ < 0) {
      picture_nibble_ = value;
      return;
    }
    if (picture_.size() < kPictureBytes) {
      picture_.push_back(static_cast<std::uint8_t>(picture_nibble_ << 4 | value));
    } else {
      // Too large to show: the picture is left out.
      state().png_or_jpeg = false;
      picture_.clear();
    }
    picture_nibble_ = -1;
  }

  // Entered with at_ just past the backslash. A non-letter is a one-character symbol; otherwise
  // the letters form the word, followed by an optional signed number.
  void control() {
    if (at_ >= in_.size()) return;
    const char c = in_[at_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++at_;
      symbol(c);
      return;
    }
    const std::size_t start = at_;
    while (at_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[at_]))) ++at_;
    const std::string_view word = in_.substr(start, at_ - start);
    bool has_value = false;
    long value = 0;
    bool negative = false;
    if (at_ < in_.size() && in_[at_] == '-') {
      negative = true;
      ++at_;
    }
    while (at_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[at_]))) {
      has_value = true;
      // Further digits are consumed but no longer counted once the value reaches nine digits,
      // which keeps it within a 32-bit long. "12345678901" gives 123456789.
      if (value < 100000000) value = value * 10 + (in_[at_] - '0');
      ++at_;
    }
    if (negative) value = -value;
    // One space after a control word is its delimiter and not text; a second space would be text.
    if (at_ < in_.size() && in_[at_] == ' ') ++at_;
    control_word(word, has_value, value);
  }

  void symbol(char c) {
    switch (c) {
      case '\\':
      case '{':
      case '}': character(static_cast<unsigned char>(c)); break;
      case '\'': {
        // With fewer than two characters left there is no full hex pair to read, so nothing is
        // added.
        if (at_ + 2 > in_.size()) return;
        const std::string hex(in_.substr(at_, 2));
        at_ += 2;
        if (pending_unicode_skip_ > 0) {
          --pending_unicode_skip_;
        } else if (state().destination == Destination::Text) {
          bytes_.push_back(static_cast<char>(std::strtol(hex.c_str(), nullptr, 16)));
        }
        break;
      }
      // Holds until the next control word, which reads the mark and clears it.
      case '*': ignorable_ = true; break;
      case '~': text("\u00a0"); break;
      case '_': text("\u2011"); break;
      case '\n':
      case '\r':
        flush();
        end_paragraph(true);
        break;
      default: break;
    }
  }

  // The order of the tests matters: raw data first, then the destinations that swallow their own
  // words, then new destinations, and formatting last. The group reference stays valid because
  // nothing called from here pushes or pops groups_.
  void control_word(std::string_view word, bool has_value, long value) {
    const bool ignorable = ignorable_;
    ignorable_ = false;
    GroupState& group = state();
    // Tested even before Skip, since the raw bytes may contain braces or backslashes that would
    // upset the group stack. The jump is held to the end of the source, and a negative length
    // counts as 0.
    if (word == "bin") {
      // Binary data in the stream: passed over whole.
      at_ = std::min(in_.size(), at_ + static_cast<std::size_t>(std::max(0L, value)));
      return;
    }
    if (group.destination == Destination::Skip) return;
    if (word == "fonttbl") {
      // Must come before the destination changes: text() drops everything outside Text, so bytes
      // still waiting would be lost.
      flush();
      group.destination = Destination::FontTable;
      return;
    }
    if (group.destination == Destination::FontTable) {
      if (word == "f") group.font = static_cast<int>(value);
      // The number comes from the \f earlier in the same font entry. Body text looks it up later,
      // so a font is known as monospace only once its table entry has been read.
      if (word == "fmodern") monospace_fonts_.insert(group.font);
      return;
    }
    if (word == "pict") {
      flush();
      group.destination = Destination::Picture;
      group.png_or_jpeg = false;
      return;
    }
    if (group.destination == Destination::Picture) {
      if (word == "pngblip" || word == "jpegblip") group.png_or_jpeg = true;
      if (word == "wmetafile" || word == "emfblip" || word == "macpict" || word == "dibitmap" || word == "wbitmap") {
        group.png_or_jpeg = false;
      }
      return;
    }
    // \shppict is let through despite its \* mark because it wraps the picture to show. Its
    // counterpart \nonshppict is in the skipped list, so the same picture does not appear twice.
    if (skipped_destination(word) || (ignorable && word != "shppict")) {
      flush();
      group.destination = Destination::Skip;
      return;
    }
    // A switch without a number turns on, and 0 turns it off: \b is bold, \b0 is not.
    const bool on = !has_value || value != 0;
    if (word == "u") {
      flush();
      append_code_point(value < 0 ? value + 65536 : value);
      pending_unicode_skip_ = group.skip_after_unicode;
      return;
    }
    if (word == "uc") {
      group.skip_after_unicode = static_cast<int>(std::max(0L, value));
      return;
    }
    if (word == "ansicpg" && has_value) {
      code_page_ = "CP" + std::to_string(value);
      return;
    }
    // Style changes apply to the text after them: what came before is written out first.
    flush();
    RunStyle& style = group.style;
    if (word == "b")
      style.bold = on;
    else if (word == "i")
      style.italic = on;
    else if (word == "ul")
      style.underline = on;
    else if (word == "ulnone")
      style.underline = false;
    else if (word == "strike" || word == "striked")
      style.strike = on;
    else if (word == "fs")
      style.points = has_value ? static_cast<double>(value) / 2 : 0;
    else if (word == "f")
      style.monospace = monospace_fonts_.count(static_cast<int>(value)) != 0;
    else if (word == "plain")
      style = {};
    else if (word == "pard")
      paragraph_ = {};
    else if (word == "par" || word == "sect" || word == "page" || word == "row")
      end_paragraph(true);
    else if (const char* stands_for = symbol_text(word))
      text(stands_for);
    else if (word == "qc")
      paragraph_.alignment = Alignment::Center;
    else if (word == "qr")
      paragraph_.alignment = Alignment::End;
    else if (word == "qj")
      paragraph_.alignment = Alignment::Justify;
    else if (word == "ql")
      paragraph_.alignment = Alignment::Start;
    else if (word == "outlinelevel" && value >= 0 && value < 9)
      paragraph_.heading = static_cast<int>(value) + 1;
  }

  // Zero and values beyond the Unicode range are dropped. g_unichar_to_utf8 writes no terminating
  // NUL, so the string is built from the length it returns.
  void append_code_point(long code_point) {
    if (code_point <= 0 || code_point > 0x10FFFF) return;
    char buffer[8];
    const int length = g_unichar_to_utf8(static_cast<gunichar>(code_point), buffer);
    text(std::string(buffer, static_cast<std::size_t>(length)));
  }

  // The pending code-page bytes as UTF-8 text.
  void flush() {
    if (bytes_.empty()) return;
    gchar* utf8 = g_convert(bytes_.data(), static_cast<gssize>(bytes_.size()), "UTF-8", code_page_.c_str(), nullptr,
                            nullptr, nullptr);
    if (utf8 == nullptr) {
      utf8 = g_convert(bytes_.data(), static_cast<gssize>(bytes_.size()), "UTF-8", "WINDOWS-1252", nullptr, nullptr,
                       nullptr);
    }
    if (utf8 == nullptr) {
      utf8 = g_convert(bytes_.data(), static_cast<gssize>(bytes_.size()), "UTF-8", "ISO-8859-1", nullptr, nullptr,
                       nullptr);
    }
    bytes_.clear();
    if (utf8 != nullptr) text(utf8);
    g_free(utf8);
  }

  // Extends the last run when its style is equal, so the pieces left by frequent flushes do not
  // become separate runs. A picture ends a run.
  void text(const std::string& piece) {
    if (piece.empty() || state().destination != Destination::Text) return;
    const RunStyle& style = state().style;
    if (!current_.inlines.empty() && !current_.inlines.back().picture && current_.inlines.back().style == style) {
      current_.inlines.back().text += piece;
    } else {
      current_.inlines.push_back({piece, style, nullptr});
    }
  }

  // Closes the paragraph being read; at the end of the document only when it holds something.
  void end_paragraph(bool always) {
    if (!always && current_.inlines.empty()) return;
    current_.heading = paragraph_.heading;
    current_.alignment = paragraph_.alignment;
    current_.list_item = !current_.inlines.empty() && current_.inlines.front().text.starts_with("\u2022");
    document_.paragraphs.push_back(std::move(current_));
    current_ = {};
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::vector<GroupState> groups_;
  // Text bytes in the document's code page that have not been converted yet.
  std::string bytes_;
  std::string code_page_ = "WINDOWS-1252";
  std::set<int> monospace_fonts_;
  bool ignorable_ = false;
  int pending_unicode_skip_ = 0;
  std::vector<std::uint8_t> picture_;
  int picture_nibble_ = -1;
  // The paragraph properties in force, as opposed to current_, which gathers the content of the
  // paragraph being read.
  Paragraph paragraph_;
  Paragraph current_;
  RichDocument document_;
};

}  // namespace

// Nothing is returned when the file cannot be opened or read, is over the size limit, or does not
// start as RTF. The size is tested before each chunk is added, so the string never grows past the
// limit.
std::optional<RichDocument> read_rtf(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::nullopt;
  // Never more than a document may hold, whatever the file grew to since its size was read.
  std::string source;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
    if (source.size() + got > kRichDocumentBytes) return std::nullopt;
    source.append(chunk, got);
  }
  // fread gives 0 both at the end and on an error; without this test a half-read file would be
  // shown as complete.
  if (std::ferror(file.get())) return std::nullopt;
  return RtfReader(source).read();
}

}  // namespace mph::editor::documents
