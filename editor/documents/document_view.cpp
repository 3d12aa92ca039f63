// The GTK side of the document preview. Each file is read by a background task that carries the view's
// generation; a task that comes back after the path changed (or the view closed) finds another generation and
// does nothing. The stack that holds the renderers cross-fades to each new one and then lets the old go.
#include "editor/documents/document_view.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "editor/core/file_size.h"
#include "editor/core/posters.h"
#include "editor/decoders/vips_picture.h"
#include "editor/documents/document_reading.h"

namespace mph::editor::documents {

namespace {

// Given to the stack in the constructor. While a fade of this length runs, the old renderer and
// the new one are both children of the stack.
constexpr guint kFadeMilliseconds = 160;
// Bounds image thumbnails on the longer side, and stands in for the width of the view in load_rich
// when the stack has no real allocation yet.
constexpr int kImageSide = 960;
// Used both between pages and as the border around the column, so the size-allocate handler in
// install_pages takes it off twice in each direction: an allocation 624 wide leaves 600 for a
// page.
constexpr int kPageGap = 12;
// Drawn pages kept for scrolling back; the others are drawn again when they return into view.
constexpr std::size_t kCachedPages = 8;
// A picture in a document whose declared size is beyond this many pixels is left out.
constexpr double kPicturePixels = 64.0 * 1024 * 1024;

// Takes over the reference the caller holds and adds none, so a borrowed object must be ref'd
// first, as document_picture does. Null gives an empty pointer, which lets callers test a failed
// load directly.
template <class T>
std::shared_ptr<T> adopt(T* object) {
  return object ? std::shared_ptr<T>(object, [](T* o) { g_object_unref(o); }) : nullptr;
}

// The class names must match those handed to style_as by scroller and install_text; a rule whose
// class is put on no widget has no effect.
const char* const kStyleSheet =
    ".mph-document-text, .mph-document-text text { background-color: transparent; }\n"
    ".mph-document-rich, .mph-document-rich text { background-color: #ffffff; color: #000000; }\n"
    // Thin scrollers over the content: a knob 6 pixels thick, rounded, in the text colour, with no slot.
    ".mph-document-scroller scrollbar { background-color: transparent; border: none; }\n"
    ".mph-document-scroller scrollbar slider { min-width: 6px; min-height: 6px; border-radius: 3px;"
    " border: 2px solid transparent; background-clip: padding-box; background-color: alpha(currentColor, 0.28); }\n"
    ".mph-document-scroller scrollbar slider:hover, .mph-document-scroller scrollbar slider:active"
    " { background-color: alpha(currentColor, 0.45); }\n";

// The style sheet reaches the scrollers inside our widgets too, so it is the screen's; every rule in it is
// under one of our own classes.
void style_as(GtkWidget* widget, const char* style_class) {
  // The static initialiser runs on the first call only, so the provider is added to the screen
  // once however many widgets are styled.
  static const bool installed = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyleSheet, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider, so the one from gtk_css_provider_new is
    // dropped here.
    g_object_unref(css);
    return true;
  }();
  (void)installed;
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), style_class);
}

// ---- background work ----

struct Job {
  // Runs on a worker thread, so it must not touch widgets or the view's State.
  std::function<void()> work;
  // Runs later, on the main loop of the thread that started the job, and is where results may
  // reach the widgets.
  std::function<void()> finish;
};

// Takes ownership of the job, which lives until its finish has run. Cancelling does not skip
// either half: the task is not set to return on cancel, so work and finish are both called and
// must check the token themselves. State::load counts on this to keep its in_flight count right.
void run_job(GCancellable* cancellable, Job* job) {
  GTask* task = g_task_new(
      nullptr, cancellable,
      [](GObject*, GAsyncResult*, gpointer data) {
        // Owns the job from here on, so the closures and whatever they captured are released on
        // this thread once finish returns.
        std::unique_ptr<Job> done(static_cast<Job*>(data));
        done->finish();
      },
      job);
  // No destroy function is given, because the completion callback already deletes the job; a
  // second owner would free it twice.
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
    // The work has to be over before the task returns its value: returning schedules the callback
    // that reads the result and deletes the job.
    static_cast<Job*>(data)->work();
    g_task_return_boolean(running, TRUE);
  });
  // The running task holds a reference of its own until its callback is done, so only the
  // creator's is given up.
  g_object_unref(task);
}

// ---- pictures ----

cairo_surface_t* surface_of(const PosterPicture& picture) {
  // The caller owns the surface that comes back; load_pdf passes it straight on to picture_area.
  // RGB24 takes four bytes a pixel in cairo, with the top byte unused.
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(picture.width), static_cast<int>(picture.height));
  // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards,
  // or it may go on using what it had cached.
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows are copied one at a time because the source is packed, width elements to a row, while the
  // surface's rows lie stride bytes apart. The source offset counts pixels and the target offset
  // counts bytes.
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    std::memcpy(data + static_cast<std::size_t>(y) * stride, picture.pixels.data() + std::size_t{y} * picture.width,
                std::size_t{picture.width} * 4);
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// The squares transparent parts of a picture show through, so that a light picture with soft edges stays
// visible on a light window.
void draw_checkerboard(cairo_t* cr, double left, double top, double width, double height) {
  // In the units of cr as it is on entry. picture_area calls this before it scales, so the squares
  // stay 8 units wide whatever the scale of the picture.
  constexpr double kSquare = 8;
  cairo_save(cr);
  // The clip cuts the squares that stick out over the edge: a picture 20 wide gets columns at 0, 8
  // and 16, and the last one ends at 20 instead of 24.
  cairo_rectangle(cr, left, top, width, height);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  for (int row = 0; row * kSquare < height; ++row) {
    // Only the dark squares are added, over the light ground painted above. Starting at row % 2
    // and stepping by 2 gives columns 0, 2, 4 in row 0 and 1, 3, 5 in row 1, and the whole path is
    // filled once at the end.
    for (int column = row % 2; column * kSquare < width; column += 2) {
      cairo_rectangle(cr, left + column * kSquare, top + row * kSquare, kSquare, kSquare);
    }
  }
  cairo_fill(cr);
  cairo_restore(cr);
}

// A drawing area that shows the picture scaled to fit, up or down, centred, over a checkerboard.
GtkWidget* picture_area(cairo_surface_t* surface) {
  GtkWidget* area = gtk_drawing_area_new();
  // The area takes over the caller's surface and destroys it when it goes away itself, so the
  // caller must neither keep nor destroy it.
  g_object_set_data_full(G_OBJECT(area), "mph-picture", surface,
                         [](gpointer data) { cairo_surface_destroy(static_cast<cairo_surface_t*>(data)); });
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer) -> gboolean {
                     auto* picture = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(widget), "mph-picture"));
                     const double width = cairo_image_surface_get_width(picture);
                     const double height = cairo_image_surface_get_height(picture);
                     const double area_width = gtk_widget_get_allocated_width(widget);
                     const double area_height = gtk_widget_get_allocated_height(widget);
                     // An empty picture or an area without a size would lead to a division by zero
                     // or a zero scale, which cairo treats as an error.
                     if (width <= 0 || height <= 0 || area_width <= 0 || area_height <= 0) return FALSE;
                     // The smaller ratio makes both sides fit. A 960 by 480 picture in a 480 by
                     // 480 area gets min(0.5, 1) = 0.5, so it is drawn 480 by 240 with left 0 and
                     // top 120.
                     const double scale = std::min(area_width / width, area_height / height);
                     const double left = (area_width - width * scale) / 2;
                     const double top = (area_height - height * scale) / 2;
                     // Must come before the translate and the scale: it takes the picture's
                     // rectangle in the area's own coordinates.
                     draw_checkerboard(cr, left, top, width * scale, height * scale);
                     cairo_translate(cr, left, top);
                     cairo_scale(cr, scale, scale);
                     cairo_set_source_surface(cr, picture, 0, 0);
                     cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
                     cairo_paint(cr);
                     return FALSE;
                   }),
                   nullptr);
  return area;
}

// An image file as a pixbuf of at most 960 pixels on its longer side, turned as its EXIF orientation says;
// the toolkit's own loaders take the kinds libvips does not (icons).
std::shared_ptr<GdkPixbuf> image_thumbnail(const std::string& path) {
  // Called on a worker thread from load_image. When libvips gives a picture, the toolkit's loaders
  // are not tried.
  if (auto thumbnail = adopt(vips_picture(path, kImageSide))) return thumbnail;
  int width = 0;
  int height = 0;
  // Finds the format and size without decoding the picture; null means that no loader knows the
  // file, which ends as the failure message.
  if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) == nullptr) return nullptr;
  // Scaling is asked for only above the limit, since loading at a scale would also enlarge a small
  // file. A 1920 by 1080 picture comes out at 960 by 540, while a 32 by 32 icon stays as it is.
  std::shared_ptr<GdkPixbuf> loaded =
      adopt(std::max(width, height) > kImageSide
                ? gdk_pixbuf_new_from_file_at_scale(path.c_str(), kImageSide, kImageSide, TRUE, nullptr)
                : gdk_pixbuf_new_from_file(path.c_str(), nullptr));
  if (!loaded) return nullptr;
  // Gives back a new reference even when there is nothing to turn, so the result and the loaded
  // pixbuf are released independently.
  return adopt(gdk_pixbuf_apply_embedded_orientation(loaded.get()));
}

// A picture of a document, decoded no wider than `max_width`; none when it is not a picture we read or
// declares an absurd size.
std::shared_ptr<GdkPixbuf> document_picture(const std::vector<std::uint8_t>& bytes, int max_width) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Lives on this stack frame and is reached by the signal handler through a raw pointer, which
  // holds because the loader is closed and let go before the function returns.
  struct Limits {
    int max_width;
    bool refused = false;
  } limits{max_width};
  g_signal_connect(
      loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer data) {
        auto* limit = static_cast<Limits*>(data);
        // The product is taken in double, as two large ints could overflow. The limit is 67108864
        // pixels, so 8192 by 8192 is exactly at it and still accepted.
        if (width <= 0 || height <= 0 || double(width) * height > kPicturePixels) {
          limit->refused = true;
          gdk_pixbuf_loader_set_size(self, 1, 1);
        } else if (width > limit->max_width) {
          // Only pictures that are too wide are reduced, with the height in proportion: 2000 by
          // 1000 with a limit of 800 gives 800 by 400. A 4000 by 1 strip would round to a height
          // of 0, so it is kept at 1.
          gdk_pixbuf_loader_set_size(self, limit->max_width,
                                     std::max(1, int(std::lround(double(height) * limit->max_width / width))));
        }
      }),
      &limits);
  // The header first: a refused size stops the decoding before any pixels are made.
  const std::size_t head = std::min<std::size_t>(bytes.size(), 4096);
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), head, nullptr) != FALSE;
  // The size may not be known within the first 4096 bytes. The handler then runs during this
  // second write, and the test of refused below still drops the picture.
  if (ok && !limits.refused && bytes.size() > head) {
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + head, bytes.size() - head, nullptr) != FALSE;
  }
  // The close stands first in the expression so that it runs even after a failed write: a loader
  // has to be closed before its last reference goes. It also ends the decoding, so its own failure
  // counts as well.
  ok = (gdk_pixbuf_loader_close(loader, nullptr) != FALSE) && ok && !limits.refused;
  std::shared_ptr<GdkPixbuf> out;
  if (ok) {
    // The loader only lends its pixbuf. The extra reference is what adopt takes over, and it keeps
    // the picture alive after the loader is gone.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) out = adopt(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  g_object_unref(loader);
  return out;
}

// ---- PDF pages ----

struct PageList {
  // Keeps the document open as long as the list lives, because pages are rendered on demand while
  // the user scrolls.
  std::shared_ptr<PopplerDocument> document;
  // Borrowed: the column in the scrolled window owns these widgets. The vectors pages, sizes and
  // drawn are all indexed by page number and have the same length once install_pages has filled
  // them.
  std::vector<GtkWidget*> pages;
  std::vector<std::pair<double, double>> sizes;  // points
  // Owned surfaces, null for a page that has not been drawn or has been dropped. Each one that is
  // not null has at least one entry in recent, which is how the cache keeps to its limit.
  std::vector<cairo_surface_t*> drawn;
  // Page numbers in the order they were rendered, oldest first. Painting from a surface already
  // held does not move a page to the back, so this is the order of rendering, not of use.
  std::deque<std::size_t> recent;
  // The content size of the last fit, zero before the first. The size-allocate handler compares
  // against it to see whether anything changed.
  int width = 0, height = 0;
  // Called once for each rendering of a page, not when a kept surface is painted again.
  std::function<void()> counted;

  ~PageList() {
    for (cairo_surface_t* surface : drawn) {
      if (surface) cairo_surface_destroy(surface);
    }
  }

  // Each page as large as the view shows it whole: as wide as the view, or as high where it is taller than
  // wide enough (no height: the width alone).
  void fit(int content_width, int content_height) {
    // Setting size requests causes another allocation, whose handler leads back here; stopping on
    // an unchanged size ends that circle. A width of zero or less, as before a real layout, is
    // ignored and not remembered.
    if (content_width <= 0 || (content_width == width && content_height == height)) return;
    width = content_width;
    height = content_height;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // A page that reports a side of zero is treated as one point long, so the divisions below
      // hold.
      const double w = std::max(1.0, sizes[i].first), h = std::max(1.0, sizes[i].second);
      double scale = content_width / w;
      // For a page of 612 by 792 points, a width of 600 alone gives a scale of 0.980 and a page of
      // 600 by 776. With a height of 400 the scale falls to 0.505 and the page becomes 309 by 400.
      if (content_height > 0) scale = std::min(scale, content_height / h);
      gtk_widget_set_size_request(pages[i], std::max(1, int(std::lround(w * scale))),
                                  std::max(1, int(std::lround(h * scale))));
    }
  }

  // Paints a page from its kept surface, rendering it first when there is none of the right size.
  // It runs in the widget's draw signal on the main thread, so the first sight of a page costs a
  // full render.
  void draw(std::size_t index, cairo_t* cr) {
    GdkRectangle clip;
    // Pages outside the view are not drawn at all.
    if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return;
    GtkWidget* page_widget = pages[index];
    const int w = gtk_widget_get_allocated_width(page_widget);
    const int h = gtk_widget_get_allocated_height(page_widget);
    if (w <= 0 || h <= 0) return;
    // A reference into the vector, so making or clearing the surface below updates the cache entry
    // itself.
    cairo_surface_t*& surface = drawn[index];
    // After fit has changed the page's size the old surface would be blurred or cut off, so it is
    // thrown away and the page is rendered afresh.
    if (surface && (cairo_image_surface_get_width(surface) != w || cairo_image_surface_get_height(surface) != h)) {
      cairo_surface_destroy(surface);
      surface = nullptr;
    }
    if (!surface) {
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
      cairo_t* page_cr = cairo_create(surface);
      // A new RGB24 surface is black, and a PDF page does not have to paint its own background.
      // The white also remains as a blank sheet when the page cannot be opened.
      cairo_set_source_rgb(page_cr, 1, 1, 1);
      cairo_paint(page_cr);
      PopplerPage* page = poppler_document_get_page(document.get(), static_cast<int>(index));
      if (page) {
        // Goes from points to pixels separately for each axis, so that the page fills the widget
        // exactly although its sides were rounded: 600 pixels for 612 points is a factor of 0.980.
        cairo_scale(page_cr, w / std::max(1.0, sizes[index].first), h / std::max(1.0, sizes[index].second));
        poppler_page_render(page, page_cr);
        g_object_unref(page);
      }
      cairo_destroy(page_cr);
      if (counted) counted();
      recent.push_back(index);
      // Lets the oldest renderings go until kCachedPages entries remain. With 8 kept, rendering a
      // ninth page drops the first.
      while (recent.size() > kCachedPages) {
        const std::size_t old = recent.front();
        recent.pop_front();
        // A page rendered again after a resize can still have its earlier entry at the front.
        // Skipping it keeps the surface just made, which is painted below.
        if (old != index && drawn[old]) {
          cairo_surface_destroy(drawn[old]);
          drawn[old] = nullptr;
        }
      }
    }
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
  }
};

// Runs on a worker thread for load_pdf. Poppler wants a URI, and a path that cannot be turned into
// one counts as a failed open.
std::shared_ptr<PopplerDocument> open_pdf(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return nullptr;
  // A locked document does not open without its password.
  std::shared_ptr<PopplerDocument> document = adopt(poppler_document_new_from_file(uri, nullptr, nullptr));
  g_free(uri);
  // A document without pages counts as a failure too, so install_pages is never handed an empty
  // one by load_pdf.
  if (document && poppler_document_get_n_pages(document.get()) <= 0) return nullptr;
  return document;
}

GtkWidget* scroller() {
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  // There is no scrolling sideways: text wraps and pages are fitted to the width, so only the
  // height can overflow.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  style_as(scrolled, "mph-document-scroller");
  return scrolled;
}

// The view takes its own reference to the buffer, so the caller still has to release or keep the
// one it holds.
GtkWidget* text_view(GtkTextBuffer* buffer) {
  GtkWidget* view = gtk_text_view_new_with_buffer(buffer);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  // Breaks between words, and inside a word only when it is too long for a line, as nothing can be
  // scrolled sideways.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  return view;
}

void set_margins(GtkWidget* view, int horizontal, int vertical) {
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), horizontal);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), horizontal);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), vertical);
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), vertical);
}

// ---- styled text ----

struct RichResult {
  // Empty when the file could not be read, which load_rich turns into the failure message.
  std::optional<RichDocument> document;
  // Keyed by the address of the picture's data in the document, so the keys mean something only
  // together with the document beside them. A null value records a picture that could not be
  // decoded.
  std::map<const void*, std::shared_ptr<GdkPixbuf>> pictures;
};

// Finds the tag by name or makes it, calling make only the first time. The name must therefore
// spell out each value that varies in make, such as the size or the heading level; otherwise
// different styles would share one tag. The buffer's tag table owns the result.
GtkTextTag* tag(GtkTextBuffer* buffer, const std::string& name, const std::function<void(GtkTextTag*)>& make) {
  GtkTextTag* found = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), name.c_str());
  if (found) return found;
  found = gtk_text_buffer_create_tag(buffer, name.c_str(), nullptr);
  make(found);
  return found;
}

std::vector<GtkTextTag*> run_tags(GtkTextBuffer* buffer, const RunStyle& style) {
  std::vector<GtkTextTag*> tags;
  if (style.bold)
    tags.push_back(tag(buffer, "bold", [](GtkTextTag* t) { g_object_set(t, "weight", PANGO_WEIGHT_BOLD, nullptr); }));
  if (style.italic)
    tags.push_back(tag(buffer, "italic", [](GtkTextTag* t) { g_object_set(t, "style", PANGO_STYLE_ITALIC, nullptr); }));
  if (style.underline) {
    tags.push_back(
        tag(buffer, "underline", [](GtkTextTag* t) { g_object_set(t, "underline", PANGO_UNDERLINE_SINGLE, nullptr); }));
  }
  if (style.strike)
    tags.push_back(tag(buffer, "strike", [](GtkTextTag* t) { g_object_set(t, "strikethrough", TRUE, nullptr); }));
  if (style.monospace)
    tags.push_back(tag(buffer, "monospace", [](GtkTextTag* t) { g_object_set(t, "family", "monospace", nullptr); }));
  // A size of zero or less means none was given, and the text keeps the size of the view.
  if (style.points > 0) {
    const double points = std::clamp(style.points, 4.0, 96.0);
    // The name counts half points, cut to a whole number: 10.5 gives points-21 and 12 gives
    // points-24. Sizes within the same half point share the tag of the first one met.
    tags.push_back(tag(buffer, "points-" + std::to_string(int(points * 2)),
                       [points](GtkTextTag* t) { g_object_set(t, "size-points", points, nullptr); }));
  }
  return tags;
}

std::vector<GtkTextTag*> paragraph_tags(GtkTextBuffer* buffer, const Paragraph& paragraph) {
  std::vector<GtkTextTag*> tags;
  tags.push_back(tag(buffer, "paragraph", [](GtkTextTag* t) { g_object_set(t, "pixels-below-lines", 6, nullptr); }));
  if (paragraph.heading > 0) {
    static constexpr double kScales[] = {1.8, 1.5, 1.3, 1.15, 1.05};
    // Level 1 takes 1.8 and level 5 takes 1.05; deeper levels share the last entry, so level 7
    // becomes min(7, 5) - 1 = 4. The tag's name keeps the real level.
    const double scale = kScales[std::min(paragraph.heading, 5) - 1];
    tags.push_back(tag(buffer, "heading-" + std::to_string(paragraph.heading), [scale](GtkTextTag* t) {
      g_object_set(t, "scale", scale, "weight", PANGO_WEIGHT_BOLD, "pixels-above-lines", 8, nullptr);
    }));
  }
  if (paragraph.list_item) {
    tags.push_back(tag(buffer, "list-item", [](GtkTextTag* t) { g_object_set(t, "left-margin", 36, nullptr); }));
  }
  // Start needs no tag because it is the default of the text view; whatever is neither Center nor
  // End is filled to both edges.
  if (paragraph.alignment != Alignment::Start) {
    const GtkJustification justification = paragraph.alignment == Alignment::Center ? GTK_JUSTIFY_CENTER
                                           : paragraph.alignment == Alignment::End  ? GTK_JUSTIFY_RIGHT
                                                                                    : GTK_JUSTIFY_FILL;
    tags.push_back(tag(buffer, "justify-" + std::to_string(int(justification)),
                       [justification](GtkTextTag* t) { g_object_set(t, "justification", justification, nullptr); }));
  }
  return tags;
}

// Appends the text and tags just the part that was added. GTK requires the text to be valid UTF-8.
void insert_tagged(GtkTextBuffer* buffer, const std::string& text, const std::vector<GtkTextTag*>& tags) {
  if (text.empty()) return;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // Inserting makes other iterators invalid, so the start is remembered as a character offset and
  // turned into an iterator again afterwards.
  const int start_offset = gtk_text_iter_get_offset(&end);
  gtk_text_buffer_insert(buffer, &end, text.data(), static_cast<int>(text.size()));
  GtkTextIter start;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, start_offset);
  gtk_text_buffer_get_end_iter(buffer, &end);
  for (GtkTextTag* t : tags) gtk_text_buffer_apply_tag(buffer, t, &start, &end);
}

// Expects a result whose document is present, which load_rich checks first. It works on an empty
// buffer and must run on the main thread, as the buffer belongs to GTK.
void fill_rich_buffer(GtkTextBuffer* buffer, const RichResult& result) {
  bool first = true;
  for (const Paragraph& paragraph : result.document->paragraphs) {
    const std::vector<GtkTextTag*> block = paragraph_tags(buffer, paragraph);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // Taken before the line break, so the paragraph's tags also cover the break that separates it
    // from the one before.
    const int paragraph_start = gtk_text_iter_get_offset(&end);
    // The break goes before each paragraph but the first, so three paragraphs have two breaks and
    // no empty line follows the last.
    if (!first) gtk_text_buffer_insert(buffer, &end, "\n", 1);
    first = false;
    if (paragraph.list_item && !paragraph.text().starts_with("\u2022")) insert_tagged(buffer, "\u2022 ", {});
    for (const Inline& piece : paragraph.inlines) {
      if (piece.picture) {
        const auto pixbuf = result.pictures.find(piece.picture.get());
        // A picture that was refused or could not be decoded is left out, and the text around it
        // stays.
        if (pixbuf == result.pictures.end() || !pixbuf->second) continue;
        // The iterator from before may be out of date after the earlier insertions, so the end is
        // asked for again.
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_insert_pixbuf(buffer, &end, pixbuf->second.get());
      } else {
        insert_tagged(buffer, piece.text, run_tags(buffer, piece.style));
      }
    }
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_offset(buffer, &start, paragraph_start);
    gtk_text_buffer_get_end_iter(buffer, &end);
    // Applied last, when the bullet, the pictures and the text are all in, so that one range
    // covers the whole paragraph.
    for (GtkTextTag* t : block) gtk_text_buffer_apply_tag(buffer, t, &start, &end);
  }
}

}  // namespace

// ---- the view ----

struct DocumentView::State : std::enable_shared_from_this<State> {
  // Borrowed here: the DocumentView constructor takes the reference and its destructor gives it
  // back.
  GtkWidget* stack = nullptr;
  std::string path;
  // Raised by start and clear. A load remembers the value it began with, and its result is used
  // only while the two are equal.
  std::uint64_t generation = 0;
  // Replaced on each change of file rather than reset, because tasks already running hold the old
  // one and must go on seeing it as cancelled.
  std::shared_ptr<GCancellable> cancellable = adopt(g_cancellable_new());
  // Set once something is on show for the path, including a message or a card.
  bool ready = false;
  bool has_content = false;
  std::function<void()> on_ready;
  Shown shown = Shown::Nothing;
  std::string message;
  bool draft = false;
  // The text on show, kept for DocumentView::text; empty for the other kinds of renderer.
  std::shared_ptr<GtkTextBuffer> buffer;
  // Tasks started and not yet reported back, abandoned ones included, so loading can stay true for
  // a while after the view was closed.
  int in_flight = 0;
  // A running total for the life of the view; neither start nor clear sets it back.
  std::size_t pages_drawn = 0;
  // Gives each child of the stack a name of its own, since the old and new renderers are in it
  // together during a fade.
  unsigned serial = 0;
  std::function<void(double)> on_scrolled;
  bool following = false;  // a move of scroll_to, which tells no one
  // Where scroll_to last asked the pages to be, until the user scrolls: pages laid out later (or longer) go there.
  std::optional<double> wanted;

  // The adjustment limits the value to its present range, but wanted keeps the full request. If
  // 3000 is wanted while the range ends at 500, the view goes to 500 now and on to 3000 when the
  // range has grown and this is called again.
  void follow_wanted(GtkAdjustment* adjustment) {
    if (!wanted) return;
    // Setting the value emits value-changed at once. Without the flag the handler would take the
    // move for the user's, drop wanted and report a scroll.
    following = true;
    gtk_adjustment_set_value(adjustment, *wanted);
    following = false;
  }

  // Runs `work` on a worker thread, then `done` on the main thread when the view still shows the same file.
  template <class Result>
  void load(std::function<Result()> work, std::function<void(State&, Result&)> done) {
    // Shared by both halves of the job: the worker writes it and the main thread reads it
    // afterwards. Result needs a default value, which is what stays there when the work is
    // skipped.
    auto result = std::make_shared<Result>();
    // Held weakly so that a slow read does not keep a closed view's State alive.
    std::weak_ptr<State> weak = shared_from_this();
    const std::uint64_t started = generation;
    // The job needs its own hold on the token, as start and clear replace the member while tasks
    // are still running.
    std::shared_ptr<GCancellable> token = cancellable;
    ++in_flight;
    run_job(token.get(), new Job{[work, result, token] {
                                   // Abandoned before it began: nothing to read.
                                   if (!g_cancellable_is_cancelled(token.get())) *result = work();
                                 },
                                 [weak, started, result, done, token] {
                                   const auto state = weak.lock();
                                   if (!state) return;
                                   // Counted down before the test for a stale result; otherwise
                                   // each abandoned task would leave loading true for good.
                                   --state->in_flight;
                                   if (state->generation != started || g_cancellable_is_cancelled(token.get())) return;
                                   done(*state, *result);
                                 }});
  }

  void install(GtkWidget* renderer, Shown kind) {
    // What an interrupted fade left behind goes now; the renderer on screen fades out under the new one.
    take_down_hidden();
    gtk_widget_show_all(renderer);
    // Has to be asked before the renderer is added, because an empty stack makes its first visible
    // child the current one by itself.
    const bool had_old = gtk_stack_get_visible_child(GTK_STACK(stack)) != nullptr;
    gtk_stack_set_transition_type(GTK_STACK(stack),
                                  had_old ? GTK_STACK_TRANSITION_TYPE_CROSSFADE : GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_stack_add_named(GTK_STACK(stack), renderer, ("renderer-" + std::to_string(++serial)).c_str());
    gtk_stack_set_visible_child(GTK_STACK(stack), renderer);
    // From here on the state is reset for the new renderer, so callers set message, draft, buffer
    // and has_content after install, not before.
    shown = kind;
    message.clear();
    draft = false;
    if (kind != Shown::Text && kind != Shown::RichText) buffer.reset();
    // With no earlier renderer, or with animations turned off, no fade starts and no signal will
    // announce its end, so the hidden ones are removed right away.
    if (!gtk_stack_get_transition_running(GTK_STACK(stack))) take_down_hidden();
  }

  // The renderers the stack has faded away from.
  void take_down_hidden() {
    // Called by install and by the handler for the end of a fade. The child on show is kept; with
    // none on show all of them go.
    GtkWidget* visible = gtk_stack_get_visible_child(GTK_STACK(stack));
    GList* children = gtk_container_get_children(GTK_CONTAINER(stack));
    for (GList* child = children; child; child = child->next) {
      if (child->data != visible) gtk_widget_destroy(GTK_WIDGET(child->data));
    }
    g_list_free(children);
  }

  // Comes last in each path, after the other fields are set, because the handler may read them. A
  // PDF can get here twice: for the poster, then for the pages or the failure message.
  void become_ready() {
    ready = true;
    if (on_ready) on_ready();
  }

  void show_message(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
    gtk_widget_set_margin_start(label, 24);
    gtk_widget_set_margin_end(label, 24);
    install(label, Shown::Message);
    // Set after install, which empties it.
    message = text;
    become_ready();
  }

  // Returns to the state of no file, without a fade. The handlers, the total of drawn pages and
  // in_flight are left as they are; running tasks still count themselves down.
  void clear() {
    g_cancellable_cancel(cancellable.get());
    // A cancelled token stays cancelled, so the next load needs a new one or its work would be
    // skipped.
    cancellable = adopt(g_cancellable_new());
    ++generation;
    ready = false;
    has_content = false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(stack));
    for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    shown = Shown::Nothing;
    message.clear();
    draft = false;
    wanted.reset();
    buffer.reset();
    path.clear();
  }

  void install_pages(const std::shared_ptr<PopplerDocument>& document);
  void install_text(const std::shared_ptr<GtkTextBuffer>& text, Shown kind, bool content);
  void start(const std::string& file);
  void load_image(const std::string& file);
  void load_pdf(const std::string& file);
  void load_rich(const std::string& file);
  void load_text(const std::string& file);
  void show_card(const std::string& file);
};

// Builds one drawing area per page and asks each only for its size; rendering waits until a page
// is first drawn. The scrolled window ends up owning the PageList, so both go together when the
// renderer is taken down.
void DocumentView::State::install_pages(const std::shared_ptr<PopplerDocument>& document) {
  auto* list = new PageList;
  list->document = document;
  std::weak_ptr<State> weak = shared_from_this();
  // Holds the State weakly: the list belongs to a widget inside the view, and a strong hold would
  // make the two keep each other alive.
  list->counted = [weak] {
    if (const auto state = weak.lock()) ++state->pages_drawn;
  };
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, kPageGap);
  gtk_container_set_border_width(GTK_CONTAINER(column), kPageGap);
  const int count = poppler_document_get_n_pages(document.get());
  for (int i = 0; i < count; ++i) {
    // The size used for a page that cannot be opened, so it still has a place in the column and
    // the page numbers stay in step.
    double width = 612;
    double height = 792;
    if (PopplerPage* page = poppler_document_get_page(document.get(), i)) {
      poppler_page_get_size(page, &width, &height);
      g_object_unref(page);
    }
    list->sizes.emplace_back(width, height);
    GtkWidget* area = gtk_drawing_area_new();
    // Carries the page number, so that one draw handler can serve all the pages.
    g_object_set_data(G_OBJECT(area), "mph-page", GSIZE_TO_POINTER(i));
    // Keeps the area at the width fit asked for. Filling the column would widen the allocation,
    // and draw stretches the page to whatever was allocated.
    gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* self, cairo_t* cr, gpointer data) -> gboolean {
                       static_cast<PageList*>(data)->draw(
                           GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(self), "mph-page")), cr);
                       return TRUE;
                     }),
                     list);
    list->pages.push_back(area);
    gtk_box_pack_start(GTK_BOX(column), area, FALSE, FALSE, 0);
  }
  list->drawn.assign(list->pages.size(), nullptr);
  // A first size before the view's own is known, by width alone; the size-allocate handler
  // corrects it.
  list->fit(600, 0);
  GtkWidget* scrolled = scroller();
  gtk_container_add(GTK_CONTAINER(scrolled), column);
  g_object_set_data_full(G_OBJECT(scrolled), "mph-pages", list,
                         [](gpointer data) { delete static_cast<PageList*>(data); });
  // Pages follow the size of the view: their sizes are set again after the allocation that changed it.
  g_signal_connect(scrolled, "size-allocate", G_CALLBACK(+[](GtkWidget* self, GdkRectangle* allocation, gpointer) {
                     auto* pages = static_cast<PageList*>(g_object_get_data(G_OBJECT(self), "mph-pages"));
                     const int width = allocation->width - 2 * kPageGap;
                     const int height = allocation->height - 2 * kPageGap;
                     if (width == pages->width && height == pages->height) return;
                     // The size is left on the widget instead of being passed to the callback, so
                     // when several allocations come before the idle runs, each callback uses the
                     // latest one.
                     g_object_set_data(G_OBJECT(self), "mph-width", GINT_TO_POINTER(width));
                     g_object_set_data(G_OBJECT(self), "mph-height", GINT_TO_POINTER(height));
                     g_idle_add_full(
                         G_PRIORITY_HIGH_IDLE,
                         +[](gpointer data) -> gboolean {
                           auto* widget = static_cast<GObject*>(data);
                           static_cast<PageList*>(g_object_get_data(widget, "mph-pages"))
                               ->fit(GPOINTER_TO_INT(g_object_get_data(widget, "mph-width")),
                                     GPOINTER_TO_INT(g_object_get_data(widget, "mph-height")));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(self), g_object_unref);
                   }),
                   nullptr);
  GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  g_signal_connect(vertical, "value-changed", G_CALLBACK(+[](GtkAdjustment* adjustment, gpointer data) {
                     auto* state = static_cast<State*>(data);
                     // Moves made by follow_wanted are passed over; any other change is taken as
                     // the user's, which ends the request of scroll_to and is reported.
                     if (state->following) return;
                     state->wanted.reset();
                     if (state->on_scrolled) state->on_scrolled(gtk_adjustment_get_value(adjustment));
                   }),
                   this);
  // The adjustment emits this when its range changes, as when pages are laid out or resized, and
  // the position asked for is then tried again. This is how a scroll_to made before the pages
  // arrived takes effect.
  g_signal_connect(vertical, "changed", G_CALLBACK(+[](GtkAdjustment* adjustment, gpointer data) {
                     static_cast<State*>(data)->follow_wanted(adjustment);
                   }),
                   this);
  install(scrolled, Shown::PdfPages);
  has_content = true;
  become_ready();
}

// Styled text on white with an inset of 12 points; plain text in a monospaced font without a background, inset
// 12 by 24 points.
void DocumentView::State::install_text(const std::shared_ptr<GtkTextBuffer>& text, Shown kind, bool content) {
  GtkWidget* view = text_view(text.get());
  const bool rich = kind == Shown::RichText;
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), rich ? FALSE : TRUE);
  set_margins(view, 12, rich ? 12 : 24);
  style_as(view, rich ? "mph-document-rich" : "mph-document-text");
  GtkWidget* scrolled = scroller();
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  install(scrolled, kind);
  // Must follow install: between two text renderers install leaves the old buffer in place, and
  // this puts the new one there.
  buffer = text;
  has_content = content;
  become_ready();
}

void DocumentView::State::start(const std::string& file) {
  const DocumentKind kind = document_kind(file);
  if (kind == DocumentKind::Other) {
    // There is nothing to read in the background, so the old renderer goes at once and the card is
    // shown before start returns; the ready handler thus runs inside set_path. The path is set
    // after clear, which empties it.
    clear();
    path = file;
    show_card(file);
    return;
  }
  // The old renderer stays on screen until the new one is in.
  g_cancellable_cancel(cancellable.get());
  cancellable = adopt(g_cancellable_new());
  path = file;
  ready = false;
  has_content = false;
  wanted.reset();
  // Raised before the loads below begin, as each of them copies the value it starts with.
  ++generation;
  switch (kind) {
    case DocumentKind::Image: load_image(file); break;
    case DocumentKind::Pdf: load_pdf(file); break;
    case DocumentKind::RichText: load_rich(file); break;
    default: load_text(file); break;
  }
}

void DocumentView::State::load_image(const std::string& file) {
  // Only the decoding runs on the worker. The surface and the widget are made in the second
  // function, on the main thread.
  load<std::shared_ptr<GdkPixbuf>>(
      [file] { return image_thumbnail(file); },
      [](State& state, std::shared_ptr<GdkPixbuf>& pixbuf) {
        if (!pixbuf) return state.show_message(kImageFailedMessage);
        // picture_area takes over the new surface, so nothing is released here.
        state.install(picture_area(gdk_cairo_surface_create_from_pixbuf(pixbuf.get(), 1, nullptr)), Shown::Image);
        state.has_content = true;
        state.become_ready();
      });
}

void DocumentView::State::load_pdf(const std::string& file) {
  // Works in two stages: a quick poster of the file first, then the whole document in a second
  // load that replaces it. The second one starts whether or not there was a poster.
  load<PdfPoster>([file] { return fast_pdf_poster(file); },
                  [file](State& state, PdfPoster& poster) {
                    if (poster.picture) {
                      GtkWidget* overlay = gtk_overlay_new();
                      gtk_container_add(GTK_CONTAINER(overlay), picture_area(surface_of(*poster.picture)));
                      if (poster.used_embedded_image) {
                        GtkWidget* label = gtk_label_new(kDraftPageLabel);
                        PangoAttrList* attributes = pango_attr_list_new();
                        // Pango gives font sizes in units of 1/PANGO_SCALE point, so this is 10
                        // points. The list takes over the attribute.
                        pango_attr_list_insert(attributes, pango_attr_size_new(10 * PANGO_SCALE));
                        gtk_label_set_attributes(GTK_LABEL(label), attributes);
                        pango_attr_list_unref(attributes);
                        gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
                        gtk_label_set_xalign(GTK_LABEL(label), 0);
                        gtk_widget_set_halign(label, GTK_ALIGN_START);
                        gtk_widget_set_valign(label, GTK_ALIGN_START);
                        gtk_widget_set_margin_start(label, 12);
                        gtk_widget_set_margin_top(label, 8);
                        gtk_widget_set_size_request(label, 200, 16);
                        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
                      }
                      state.install(overlay, Shown::PdfPoster);
                      // Set after install, which resets it; when the pages come in, their own
                      // install clears it again.
                      state.draft = poster.used_embedded_image;
                      state.has_content = true;
                      state.become_ready();
                    }
                    state.load<std::shared_ptr<PopplerDocument>>(
                        [file] { return open_pdf(file); },
                        [](State& inner, std::shared_ptr<PopplerDocument>& document) {
                          // The failure message replaces the poster if one was already on show.
                          if (!document) return inner.show_message(kPdfFailedMessage);
                          inner.install_pages(document);
                        });
                  });
}

void DocumentView::State::load_rich(const std::string& file) {
  // Read here because widgets must not be touched from the worker; the work gets only the number.
  const int content = gtk_widget_get_allocated_width(stack);
  // The 24 is the left and right margin of 12 each that install_text sets. A stack 500 wide allows
  // pictures of 476; one not laid out yet gives the fallback of 960 - 24 = 936.
  const int max_width = content > 25 ? content - 24 : kImageSide - 24;
  load<RichResult>(
      [file, max_width] {
        RichResult result;
        result.document = read_rich_document(file);
        if (!result.document) return result;
        for (const Paragraph& paragraph : result.document->paragraphs) {
          for (const Inline& piece : paragraph.inlines) {
            // A picture used in several places is decoded once, and one that failed is not tried
            // again, since its null entry counts as well.
            if (piece.picture && result.pictures.count(piece.picture.get()) == 0) {
              result.pictures.emplace(piece.picture.get(), document_picture(*piece.picture, max_width));
            }
          }
        }
        return result;
      },
      [](State& state, RichResult& result) {
        if (!result.document) return state.show_message(kDocumentFailedMessage);
        std::shared_ptr<GtkTextBuffer> text = adopt(gtk_text_buffer_new(nullptr));
        fill_rich_buffer(text.get(), result);
        state.install_text(text, Shown::RichText, true);
      });
}

void DocumentView::State::load_text(const std::string& file) {
  // An empty file is not a failure: its text view is installed, but has_content is false because
  // no bytes were read.
  load<std::optional<TextPreview>>([file] { return read_text_preview(file); },
                                   [](State& state, std::optional<TextPreview>& preview) {
                                     if (!preview) return state.show_message(kTextFailedMessage);
                                     std::shared_ptr<GtkTextBuffer> text = adopt(gtk_text_buffer_new(nullptr));
                                     GtkTextTag* font = gtk_text_buffer_create_tag(
                                         text.get(), "font", "family", "monospace", "size-points", 12.0, nullptr);
                                     insert_tagged(text.get(), preview->text, {font});
                                     state.install_text(text, Shown::Text, preview->bytes_read > 0);
                                   });
}

void DocumentView::State::show_card(const std::string& file) {
  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
  gboolean uncertain = FALSE;
  // No data is passed, so the type is guessed from the name alone and the file is not opened.
  gchar* type = g_content_type_guess(file.c_str(), nullptr, 0, &uncertain);
  GIcon* icon = g_content_type_get_icon(type);
  GtkWidget* image = gtk_image_new_from_gicon(icon, GTK_ICON_SIZE_DIALOG);
  gtk_image_set_pixel_size(GTK_IMAGE(image), 64);
  // The image widget keeps its own reference to the icon.
  g_object_unref(icon);
  gchar* description = g_content_type_get_description(type);
  g_free(type);

  const std::string name = std::filesystem::path(file).filename().string();
  GtkWidget* title = gtk_label_new(name.c_str());
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(title), bold);
  pango_attr_list_unref(bold);
  // Shortens a long name in the middle, so its beginning and its extension both stay readable.
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(title), 40);
  GtkWidget* kind = gtk_label_new(description);
  g_free(description);
  std::error_code error;
  // The overload with an error code does not throw; a file whose size cannot be had passes an
  // empty value to file_size_text.
  const auto bytes = std::filesystem::file_size(file, error);
  GtkWidget* size =
      gtk_label_new(file_size_text(error ? std::nullopt : std::optional<double>(static_cast<double>(bytes))).c_str());
  for (GtkWidget* line : {kind, size}) gtk_style_context_add_class(gtk_widget_get_style_context(line), "dim-label");
  for (GtkWidget* part : {image, title, kind, size}) gtk_box_pack_start(GTK_BOX(card), part, FALSE, FALSE, 0);
  install(card, Shown::Card);
  become_ready();
}

DocumentView::DocumentView() : state_(std::make_shared<State>()) {
  GtkWidget* stack = gtk_stack_new();
  // A new widget's reference is floating. Sinking it makes this object an owner, so the stack
  // survives being removed from its host until the destructor gives the reference back.
  g_object_ref_sink(stack);
  gtk_stack_set_transition_duration(GTK_STACK(stack), kFadeMilliseconds);
  // Lets the stack take the size of the child on show instead of the largest one it holds.
  gtk_stack_set_homogeneous(GTK_STACK(stack), FALSE);
  // When a fade ends, the renderer that faded out is destroyed here. The handler has only a raw
  // pointer to the State, which is why the destructor disconnects it.
  g_signal_connect(stack, "notify::transition-running", G_CALLBACK(+[](GtkStack* self, GParamSpec*, gpointer data) {
                     if (!gtk_stack_get_transition_running(self)) static_cast<State*>(data)->take_down_hidden();
                   }),
                   state_.get());
  gtk_widget_show(stack);
  state_->stack = stack;
}

DocumentView::~DocumentView() {
  // Cancels the loads and removes the renderers first. Tasks still running hold the State weakly
  // and find it gone, or find a newer generation.
  state_->clear();
  // Done before the stack is destroyed, so no late signal reaches the State through its raw
  // pointer.
  g_signal_handlers_disconnect_by_data(state_->stack, state_.get());
  gtk_widget_destroy(state_->stack);
  g_object_unref(state_->stack);
}

// Lent to the caller, who may put it into a container but must not drop the view's reference.
GtkWidget* DocumentView::widget() const { return state_->stack; }

void DocumentView::set_path(const std::string& path) {
  // Setting the same path again does nothing, even if the file has changed or failed to load;
  // reading it again takes a close first.
  if (path == state_->path) return;
  if (path.empty()) return close();
  state_->start(path);
}

void DocumentView::close() { state_->clear(); }
const std::string& DocumentView::path() const { return state_->path; }
bool DocumentView::ready() const { return state_->ready; }
bool DocumentView::has_content() const { return state_->has_content; }
void DocumentView::set_ready_handler(std::function<void()> handler) { state_->on_ready = std::move(handler); }
Shown DocumentView::shown() const { return state_->shown; }
std::string DocumentView::message() const { return state_->message; }
bool DocumentView::draft() const { return state_->draft; }
bool DocumentView::loading() const { return state_->in_flight > 0; }
std::size_t DocumentView::pages_drawn() const { return state_->pages_drawn; }

namespace {

// The vertical scroll of the pages on show, when they scroll.
GtkAdjustment* shown_pages_adjustment(GtkWidget* stack, Shown shown) {
  // During a fade this is already the new renderer. While a poster, a message or anything else but
  // the pages is on show the result is null.
  GtkWidget* visible = gtk_stack_get_visible_child(GTK_STACK(stack));
  if (shown != Shown::PdfPages || !visible || !GTK_IS_SCROLLED_WINDOW(visible)) return nullptr;
  return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(visible));
}

}  // namespace

double DocumentView::scroll_position() const {
  GtkAdjustment* adjustment = shown_pages_adjustment(state_->stack, state_->shown);
  return adjustment ? gtk_adjustment_get_value(adjustment) : 0;
}

void DocumentView::scroll_to(double pixels) {
  // Stored even when there are no pages yet, so it can be applied once they are laid out; start
  // and clear discard it. Since follow_wanted makes the move, the scroll handler is not called.
  state_->wanted = pixels;
  if (GtkAdjustment* adjustment = shown_pages_adjustment(state_->stack, state_->shown))
    state_->follow_wanted(adjustment);
}

void DocumentView::set_scroll_handler(std::function<void(double)> handler) { state_->on_scrolled = std::move(handler); }

// For styled text this is what fill_rich_buffer wrote, added bullets included. Pictures leave no
// character in it.
std::string DocumentView::text() const {
  if (!state_->buffer) return {};
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(state_->buffer.get(), &start, &end);
  gchar* text = gtk_text_buffer_get_text(state_->buffer.get(), &start, &end, FALSE);
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace mph::editor::documents
