// Word documents: the paragraphs, runs and pictures of word/document.xml, read from the package with
// libarchive and pugixml. Every part is inflated into a buffer with a limit, so neither a large document nor
// one that unpacks into far more than its own size is ever held whole; pictures are taken only from inside
// the package, never from a link to a file or address outside it.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editor/documents/document_reading.h"

namespace mph::editor::documents {

namespace {

constexpr const char* kDocumentPart = "word/document.xml";
constexpr const char* kDocumentRelationships = "word/_rels/document.xml.rels";

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

enum class Inflated { Whole, TooLarge, Broken };

// The entry's bytes, read in chunks and given up on as soon as they pass `limit`.
Inflated inflate_entry(archive* reader, archive_entry* entry, std::size_t limit, std::string& out) {
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(limit)) {
    return Inflated::TooLarge;
  }
  out.clear();
  char chunk[65536];
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, chunk, sizeof chunk);
    if (got < 0) return Inflated::Broken;
    if (got == 0) return Inflated::Whole;
    if (out.size() + static_cast<std::size_t>(got) > limit) return Inflated::TooLarge;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

// Reads the wanted entries of the package, each at most `limit` bytes and all together at most `total` bytes.
// `large_fails` says whether an entry beyond the limits spoils the whole read or is only left out. False when
// the package cannot be read.
bool read_entries(const std::string& path, const std::set<std::string>& wanted, std::size_t limit, std::size_t total,
                  bool large_fails, std::map<std::string, std::string>& out) {
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 65536) != ARCHIVE_OK) return false;
  archive_entry* entry = nullptr;
  std::size_t found = 0;
  std::size_t held = 0;
  while (found < wanted.size()) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return false;
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || wanted.count(name) == 0 || out.count(name) != 0) continue;
    ++found;
    std::string bytes;
    switch (inflate_entry(reader.get(), entry, std::min(limit, total - held), bytes)) {
      case Inflated::Whole:
        held += bytes.size();
        out.emplace(name, std::move(bytes));
        break;
      case Inflated::TooLarge:
        if (large_fails) return false;
        break;
      case Inflated::Broken: return false;
    }
  }
  return true;
}

// The package name a relationship's target names, relative to the folder word/; none when it leaves the
// package (an absolute address, or more ".." than folders).
std::optional<std::string> package_name(std::string_view target) {
  if (target.find(':') != std::string_view::npos || target.find('\\') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  if (!target.starts_with('/')) parts.emplace_back("word");
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string name = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) name += "/" + parts[i];
  return name;
}

// Relationship ids of pictures stored in the package, with their package names.
std::map<std::string, std::string> picture_relationships(const std::string& xml) {
  std::map<std::string, std::string> out;
  pugi::xml_document relationships;
  if (!relationships.load_buffer(xml.data(), xml.size())) return out;
  for (pugi::xml_node relationship : relationships.child("Relationships").children("Relationship")) {
    const std::string_view type = relationship.attribute("Type").as_string();
    if (!type.ends_with("/image")) continue;
    if (std::string_view(relationship.attribute("TargetMode").as_string()) == "External") continue;
    if (auto name = package_name(relationship.attribute("Target").as_string())) {
      out.emplace(relationship.attribute("Id").as_string(), *name);
    }
  }
  return out;
}

// A property switched on by its element, unless its value turns it off ("0", "false", "none").
bool switched_on(pugi::xml_node property) {
  if (!property) return false;
  const std::string_view value = property.attribute("w:val").as_string("true");
  return value != "0" && value != "false" && value != "none";
}

bool monospace_font(std::string_view font) {
  for (std::string_view mono : {"Courier", "Consolas", "Mono", "Menlo", "Monaco"}) {
    if (font.find(mono) != std::string_view::npos) return true;
  }
  return false;
}

RunStyle run_style(pugi::xml_node properties) {
  RunStyle style;
  const std::string_view character_style = properties.child("w:rStyle").attribute("w:val").as_string();
  style.bold = switched_on(properties.child("w:b")) || character_style == "Strong";
  style.italic = switched_on(properties.child("w:i")) || character_style == "Emphasis";
  style.underline = switched_on(properties.child("w:u"));
  style.strike = switched_on(properties.child("w:strike")) || switched_on(properties.child("w:dstrike"));
  style.monospace = character_style == "VerbatimChar" ||
                    monospace_font(properties.child("w:rFonts").attribute("w:ascii").as_string());
  if (pugi::xml_attribute size = properties.child("w:sz").attribute("w:val")) style.points = size.as_double() / 2;
  return style;
}

int heading_level(pugi::xml_node properties) {
  const std::string_view style = properties.child("w:pStyle").attribute("w:val").as_string();
  if (style == "Title") return 1;
  if (style.starts_with("Heading") && style.size() == 8 && style[7] >= '1' && style[7] <= '9') return style[7] - '0';
  if (pugi::xml_attribute level = properties.child("w:outlineLvl").attribute("w:val")) {
    const int value = level.as_int(9);
    if (value >= 0 && value < 9) return value + 1;
  }
  return 0;
}

Alignment alignment(pugi::xml_node properties) {
  const std::string_view value = properties.child("w:jc").attribute("w:val").as_string();
  if (value == "center") return Alignment::Center;
  if (value == "right" || value == "end") return Alignment::End;
  if (value == "both" || value == "distribute") return Alignment::Justify;
  return Alignment::Start;
}

class BodyReader {
 public:
  BodyReader(const std::map<std::string, std::string>& pictures_by_id,
             const std::map<std::string, std::string>& picture_bytes)
      : ids_(pictures_by_id), bytes_(picture_bytes) {}

  void block(pugi::xml_node node, std::vector<Paragraph>& out) {
    const std::string_view name = node.name();
    if (name == "w:p") {
      out.push_back(paragraph(node));
    } else if (name == "w:tbl") {
      // A table row reads as one paragraph, its cells apart by tabs.
      for (pugi::xml_node row : node.children("w:tr")) {
        Paragraph line;
        for (pugi::xml_node cell : row.children("w:tc")) {
          if (!line.inlines.empty()) line.inlines.push_back({"\t", {}, nullptr});
          std::vector<Paragraph> inside;
          for (pugi::xml_node child : cell.children()) block(child, inside);
          for (std::size_t i = 0; i < inside.size(); ++i) {
            if (i > 0) line.inlines.push_back({" ", {}, nullptr});
            for (Inline& piece : inside[i].inlines) line.inlines.push_back(std::move(piece));
          }
        }
        out.push_back(std::move(line));
      }
    } else if (name == "w:sdt") {
      for (pugi::xml_node child : node.child("w:sdtContent").children()) block(child, out);
    }
  }

 private:
  Paragraph paragraph(pugi::xml_node node) {
    Paragraph out;
    const pugi::xml_node properties = node.child("w:pPr");
    out.heading = heading_level(properties);
    out.list_item = static_cast<bool>(properties.child("w:numPr"));
    out.alignment = alignment(properties);
    runs(node, out);
    return out;
  }

  // The runs of a paragraph, also those inside links, fields, insertions and content controls.
  void runs(pugi::xml_node container, Paragraph& out) {
    for (pugi::xml_node child : container.children()) {
      const std::string_view name = child.name();
      if (name == "w:r") {
        run(child, out);
      } else if (name == "w:hyperlink" || name == "w:fldSimple" || name == "w:ins" || name == "w:smartTag") {
        runs(child, out);
      } else if (name == "w:sdt") {
        runs(child.child("w:sdtContent"), out);
      }
    }
  }

  void run(pugi::xml_node node, Paragraph& out) {
    const RunStyle style = run_style(node.child("w:rPr"));
    for (pugi::xml_node child : node.children()) {
      const std::string_view name = child.name();
      if (name == "w:t") {
        text(out, style, child.text().get());
      } else if (name == "w:tab") {
        text(out, style, "\t");
      } else if (name == "w:br" || name == "w:cr") {
        text(out, style, "\n");
      } else if (name == "w:noBreakHyphen") {
        text(out, style, "\u2011");
      } else if (name == "w:drawing" || name == "w:pict") {
        pictures(child, out);
      }
    }
  }

  static void text(Paragraph& out, const RunStyle& style, const char* text) {
    if (*text == '\0') return;
    if (!out.inlines.empty() && !out.inlines.back().picture && out.inlines.back().style == style) {
      out.inlines.back().text += text;
    } else {
      out.inlines.push_back({text, style, nullptr});
    }
  }

  // Pictures of a drawing (a:blip r:embed) or of an older picture (v:imagedata r:id). A linked picture
  // (r:link) names a file outside the package and is left out.
  void pictures(pugi::xml_node node, Paragraph& out) {
    for (pugi::xpath_node found : node.select_nodes(".//*[local-name()='blip' or local-name()='imagedata']")) {
      const pugi::xml_node picture = found.node();
      const char* id = picture.attribute("r:embed").as_string(picture.attribute("r:id").as_string());
      const auto name = ids_.find(id);
      if (name == ids_.end()) continue;
      const auto bytes = bytes_.find(name->second);
      if (bytes == bytes_.end()) continue;
      auto shared = shared_.find(name->second);
      if (shared == shared_.end()) {
        shared = shared_
                     .emplace(name->second, std::make_shared<const std::vector<std::uint8_t>>(bytes->second.begin(),
                                                                                              bytes->second.end()))
                     .first;
      }
      out.inlines.push_back({"", {}, shared->second});
    }
  }

  const std::map<std::string, std::string>& ids_;
  const std::map<std::string, std::string>& bytes_;
  std::map<std::string, PictureBytes> shared_;
};

}  // namespace

std::optional<RichDocument> read_docx(const std::string& path) {
  std::map<std::string, std::string> parts;
  if (!read_entries(path, {kDocumentPart, kDocumentRelationships}, kInflatedPartBytes, 2 * kInflatedPartBytes, true,
                    parts)) {
    return std::nullopt;
  }
  auto xml = parts.find(kDocumentPart);
  if (xml == parts.end()) return std::nullopt;

  std::map<std::string, std::string> picture_ids;
  if (auto relationships = parts.find(kDocumentRelationships); relationships != parts.end()) {
    picture_ids = picture_relationships(relationships->second);
    parts.erase(relationships);
  }
  std::set<std::string> picture_names;
  for (const auto& [id, name] : picture_ids) picture_names.insert(name);
  std::map<std::string, std::string> picture_bytes;
  if (!picture_names.empty() &&
      !read_entries(path, picture_names, kPictureBytes, kInflatedPartBytes, false, picture_bytes)) {
    picture_bytes.clear();
  }

  // Parsed where it lies, so the text is not held twice; a run of only spaces is text too.
  pugi::xml_document document;
  std::string& text = xml->second;
  if (!document.load_buffer_inplace(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
    return std::nullopt;
  }
  const pugi::xml_node body = document.child("w:document").child("w:body");
  if (!body) return std::nullopt;
  RichDocument out;
  BodyReader reader(picture_ids, picture_bytes);
  for (pugi::xml_node child : body.children()) reader.block(child, out.paragraphs);
  return out;
}

}  // namespace mph::editor::documents
