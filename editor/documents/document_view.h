// The document preview of the editor's panes: shows the file at a path in place. PDFs appear first as a poster
// of the first page, then as a scrolling list of pages drawn as they come into view; Word and RTF documents
// as styled text, text files as their beginning in a monospaced font, images scaled to fit, and every other
// file as a card with its icon, name, type and size. Reading runs in the background; a result that arrives
// after the path changed is dropped, and new content cross-fades over the old. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace mph::editor::documents {

// What the view shows at the moment.
enum class Shown { Nothing, Message, Image, PdfPoster, PdfPages, Text, RichText, Card };

class DocumentView {
 public:
  DocumentView();
  ~DocumentView();
  DocumentView(const DocumentView&) = delete;
  DocumentView& operator=(const DocumentView&) = delete;

  // The widget to place in a pane; the view keeps its own reference.
  GtkWidget* widget() const;

  // Shows the file; the path already shown (or being read) is ignored, so a file is never read twice in a
  // row. An empty path closes the view.
  void set_path(const std::string& path);
  // Drops the file and whatever is still being read for it, and empties the view.
  void close();
  const std::string& path() const;

  // The current file has been shown: its content or a message saying it could not be. A PDF becomes ready
  // with its poster and again with its pages.
  bool ready() const;
  // It produced real content (not only a message, and not only a file card).
  bool has_content() const;
  // Called each time the view becomes ready.
  void set_ready_handler(std::function<void()> handler);

  Shown shown() const;
  // The message shown when the file could not be previewed, else empty.
  std::string message() const;
  // The poster shown is a draft made from the picture on a scanned page.
  bool draft() const;
  // The text of a text or styled-text view.
  std::string text() const;
  // Some reading, current or abandoned, has not come back yet.
  bool loading() const;
  // How many PDF pages have been drawn so far (only those that came into view are).
  std::size_t pages_drawn() const;

  // The scroll position of the shown pages, in pixels from their top (0 for content that does not scroll).
  double scroll_position() const;
  // Moves the pages to `pixels` from their top, as far as they reach; the scroll handler is not called for it.
  void scroll_to(double pixels);
  // Called with the new position each time the user (not `scroll_to`) scrolls the pages.
  void set_scroll_handler(std::function<void(double)> handler);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mph::editor::documents
