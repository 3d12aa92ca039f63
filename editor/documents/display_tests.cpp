// The document view on a real display (the test runs under Xvfb): every kind of file through the view, the
// two steps of a PDF, stale results after quick changes, and PDF pages drawn only as they come into view.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "editor/documents/document_reading.h"
#include "editor/documents/document_view.h"
#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/shell_output.h"
#include "tests/fakes/test_display.h"
#include "tests/fixtures/pdf_writer.h"
#include "tests/fixtures/poster_pictures.h"

namespace mph::editor::documents {
namespace {

namespace fs = std::filesystem;
using testing_support::run_shell;
using testing_support::shell_quoted;

// Runs the main loop until the condition holds; the limit only ends a test that would otherwise hang.
bool wait_for(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!condition() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return condition();
}

void collect_labels(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) collect_labels(GTK_WIDGET(child->data), out);
    g_list_free(children);
  }
}

// The drawn PDF pages under a widget, in order: the drawing areas of the scrolled list of pages.
void collect_pages(GtkWidget* widget, std::vector<GtkWidget*>& out, bool in_pages = false) {
  in_pages = in_pages || g_object_get_data(G_OBJECT(widget), "mph-pages") != nullptr;
  if (in_pages && GTK_IS_DRAWING_AREA(widget)) out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) collect_pages(GTK_WIDGET(child->data), out, in_pages);
    g_list_free(children);
  }
}

// Pictures in the text view on screen.
int pictures_shown(GtkWidget* widget) {
  if (GTK_IS_TEXT_VIEW(widget)) {
    GtkTextIter at;
    gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), &at);
    int count = 0;
    do {
      if (gtk_text_iter_get_pixbuf(&at) != nullptr) ++count;
    } while (gtk_text_iter_forward_char(&at));
    return count;
  }
  int count = 0;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) count += pictures_shown(GTK_WIDGET(child->data));
    g_list_free(children);
  }
  return count;
}

struct Step {
  Shown shown;
  bool draft;
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  return out << "{shown " << static_cast<int>(step.shown) << (step.draft ? ", draft}" : "}");
}

// The fixtures are made once for all tests: documents by pandoc, PDFs by our writers and qpdf.
class DocumentViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new testing::ScopedTmpdir("mph-document-view");
    const fs::path& d = tmp_->base();
    std::ofstream(d / "in.md") << "# Letter\n\nDear **reader**, this is *the* letter.\n\n![](dot.png)\n";
    std::ofstream(d / "notes.txt") << "first line\nsecond line\n";
    const std::ofstream empty(d / "empty.txt");
    std::ofstream(d / "page.htm") << "<html><body>hello</body></html>";
    std::ofstream(d / "broken.docx") << "just words";
    std::ofstream(d / "broken.png") << "not a picture";
    fixtures::PicturePage scanned;
    scanned.encoded = fixtures::jpeg_bytes(scanned.picture_width, scanned.picture_height);
    ASSERT_TRUE(fixtures::write_picture_pdf(d / "scanned.pdf", scanned));
    std::vector<fixtures::PdfPage> pages(30);
    for (auto& page : pages) page.content = "1 0 0 rg 0 0 612 792 re f";
    fixtures::write_pdf(d / "red.PDF", pages);
    const std::string in = "cd " + shell_quoted(d.string()) + " && ";
    for (const char* command :
         {"convert -size 300x200 xc:blue photo.png", "convert -size 300x200 xc:blue photo.webp",
          "convert -size 6x4 xc:red dot.png", "convert -size 40x40 xc:none clear.png", "pandoc -s in.md -o letter.docx",
          "pandoc -s in.md -o letter.rtf", "qpdf --encrypt secret owner 256 -- red.PDF locked.pdf"}) {
      ASSERT_TRUE(run_shell(in + command + " 2>&1").second) << command;
    }
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  DocumentViewTest() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 600, 500);
    gtk_container_add(GTK_CONTAINER(window_), view_.widget());
    gtk_widget_show_all(window_);
    view_.set_ready_handler([this] { steps_.push_back({view_.shown(), view_.draft()}); });
    wait_for([this] { return gtk_widget_get_mapped(window_); });
  }
  ~DocumentViewTest() override {
    gtk_container_remove(GTK_CONTAINER(window_), view_.widget());
    gtk_widget_destroy(window_);
  }

  static std::string at(const char* name) { return (tmp_->base() / name).string(); }
  bool settle() {
    return wait_for([this] {
      return view_.ready() && !view_.loading() && !gtk_stack_get_transition_running(GTK_STACK(view_.widget()));
    });
  }

  static testing::ScopedTmpdir* tmp_;
  DocumentView view_;
  GtkWidget* window_ = nullptr;
  std::vector<Step> steps_;
};

testing::ScopedTmpdir* DocumentViewTest::tmp_ = nullptr;

TEST_F(DocumentViewTest, ShowsEachKindOfFile) {
  struct Case {
    const char* file;
    std::vector<Step> steps;
    bool content;
    std::string message;
    std::string text;  // the start of the text shown, when text is
    int pictures = 0;
  };
  const std::vector<Case> cases = {
      {"photo.png", {{Shown::Image, false}}, true, "", ""},
      {"photo.webp", {{Shown::Image, false}}, true, "", ""},
      {"broken.png", {{Shown::Message, false}}, false, "This image could not be previewed.", ""},
      {"scanned.pdf", {{Shown::PdfPoster, true}, {Shown::PdfPages, false}}, true, "", ""},
      {"red.PDF", {{Shown::PdfPoster, false}, {Shown::PdfPages, false}}, true, "", ""},
      {"locked.pdf", {{Shown::Message, false}}, false, kPdfFailedMessage, ""},
      {"letter.docx", {{Shown::RichText, false}}, true, "", "Letter\nDear reader, this is the letter.", 1},
      {"letter.rtf", {{Shown::RichText, false}}, true, "", "Letter\nDear reader, this is the letter.", 1},
      {"broken.docx", {{Shown::Message, false}}, false, "This document could not be previewed.", ""},
      {"notes.txt", {{Shown::Text, false}}, true, "", "first line\nsecond line\n"},
      {"empty.txt", {{Shown::Text, false}}, false, "", ""},
      {"gone.txt", {{Shown::Message, false}}, false, kTextFailedMessage, ""},
      {"page.htm", {{Shown::Card, false}}, false, "", ""},
  };
  for (const Case& c : cases) {
    steps_.clear();
    view_.set_path(at(c.file));
    ASSERT_TRUE(settle()) << c.file;
    EXPECT_EQ(steps_, c.steps) << c.file;
    EXPECT_EQ(view_.has_content(), c.content) << c.file;
    EXPECT_EQ(view_.message(), c.message) << c.file;
    EXPECT_EQ(view_.text().substr(0, c.text.size()), c.text) << c.file;
    EXPECT_EQ(pictures_shown(view_.widget()), c.pictures) << c.file;
  }
  // The card names the file, its type and its size.
  std::vector<std::string> labels;
  collect_labels(view_.widget(), labels);
  EXPECT_EQ(labels, (std::vector<std::string>{"page.htm", "HTML document", "31 bytes"}));
}

// A picture's transparent parts show the checkerboard behind it, light and dark squares; the window around it
// stays plain.
TEST_F(DocumentViewTest, DrawsTransparencyOverACheckerboard) {
  view_.set_path(at("clear.png"));
  ASSERT_TRUE(settle());
  GtkWidget* widget = view_.widget();
  // Once the window has drawn itself again, the picture's area has its size.
  int frames = 0;
  const gulong drawn =
      g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                               ++*static_cast<int*>(data);
                               return FALSE;
                             }),
                             &frames);
  gtk_widget_queue_draw(window_);
  ASSERT_TRUE(wait_for([&] { return frames > 0; }));
  g_signal_handler_disconnect(window_, drawn);
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 1);
  cairo_paint(cr);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::set<std::uint32_t> centre;
  for (int y = height / 2 - 16; y < height / 2 + 16; ++y) {
    for (int x = width / 2 - 16; x < width / 2 + 16; ++x) {
      centre.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffff);
    }
  }
  cairo_surface_destroy(surface);
  EXPECT_EQ(centre, (std::set<std::uint32_t>{0xcccccc, 0x999999}));
}

TEST_F(DocumentViewTest, QuickChangesNeverShowAStaleResult) {
  view_.set_path(at("scanned.pdf"));
  view_.set_path(at("letter.docx"));
  view_.set_path(at("red.PDF"));
  view_.set_path(at("notes.txt"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(steps_, (std::vector<Step>{{Shown::Text, false}}));
  EXPECT_EQ(view_.text(), "first line\nsecond line\n");

  // The same file again is not read again.
  view_.set_path(at("notes.txt"));
  EXPECT_FALSE(view_.loading());

  // Closed while a PDF is being read: nothing comes back.
  view_.set_path(at("scanned.pdf"));
  view_.close();
  ASSERT_TRUE(wait_for([this] { return !view_.loading(); }));
  EXPECT_EQ(view_.shown(), Shown::Nothing);
  EXPECT_FALSE(view_.ready());
  EXPECT_EQ(steps_.size(), 1u);
}

TEST_F(DocumentViewTest, DrawsThePdfPagesInView) {
  view_.set_path(at("red.PDF"));
  ASSERT_TRUE(wait_for([this] { return view_.shown() == Shown::PdfPages && view_.pages_drawn() > 0; }));
  // The picture of the view, as the screen has it: the page in view is red.
  GtkWidget* widget = view_.widget();
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(picture);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture) +
                                                           cairo_image_surface_get_stride(picture) * (height / 2));
  EXPECT_EQ(row[width / 2] & 0xFFFFFF, 0xFF0000u);
  cairo_surface_destroy(picture);
  // Thirty pages, of which one or two fit in the window.
  EXPECT_LE(view_.pages_drawn(), 3u);
  // A portrait page in a wider view is seen whole, as high as the view and no wider than its proportions.
  std::vector<GtkWidget*> pages;
  collect_pages(widget, pages);
  ASSERT_EQ(pages.size(), 30u);
  // Once the view has laid the pages out at its size.
  EXPECT_TRUE(wait_for([&] { return gtk_widget_get_allocated_height(pages[0]) <= height; }));
  const int page_width = gtk_widget_get_allocated_width(pages[0]),
            page_height = gtk_widget_get_allocated_height(pages[0]);
  EXPECT_LE(page_height, height);
  EXPECT_GE(page_height, height - 40);
  EXPECT_NEAR(double(page_width) / page_height, 612.0 / 792, 0.02);
}

// A position asked for before the pages are laid out is where they stand once they are; only the user's own
// scrolls are told, never the ones asked for, so two linked views cannot echo each other.
TEST_F(DocumentViewTest, ScrollsWhereAskedAndTellsOnlyTheUsersScrolls) {
  std::vector<double> told;
  view_.set_scroll_handler([&](double pixels) { told.push_back(pixels); });
  view_.set_path(at("red.PDF"));
  view_.scroll_to(1200);
  ASSERT_TRUE(wait_for([this] { return view_.shown() == Shown::PdfPages && view_.scroll_position() == 1200; }))
      << view_.scroll_position();
  EXPECT_TRUE(told.empty());

  GtkWidget* scrolled = gtk_stack_get_visible_child(GTK_STACK(view_.widget()));
  ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
  gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)), 300);
  EXPECT_EQ(told, std::vector<double>{300});
  // Past the user's scroll, a later layout leaves the pages where the user put them.
  gtk_window_resize(GTK_WINDOW(window_), 620, 520);
  settle();
  EXPECT_EQ(view_.scroll_position(), 300);
  // Another file starts at its top.
  view_.set_path(at("scanned.pdf"));
  ASSERT_TRUE(wait_for([this] { return view_.shown() == Shown::PdfPages && view_.ready() && !view_.loading(); }));
  EXPECT_EQ(view_.scroll_position(), 0);
}

}  // namespace
}  // namespace mph::editor::documents

int main(int argc, char** argv) {
  if (!mph::testing::open_test_display(&argc, &argv)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
