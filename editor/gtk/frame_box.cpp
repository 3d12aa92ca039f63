/*
 * Lays child widgets out at explicit frames and stacks them in a fixed bottom-to-top order, as a
 * GTK 3 container that either draws into its parent's window or has a window of its own.
 * Allocation drives it: the layout callback runs with the new size and can record frames, then the
 * children are allocated from them. With a window of its own, the box also leaves its cutouts
 * unpainted and lets the pointer through them, painting and input shape both being worked out from
 * the same stored cutouts. Whether it has a window must be settled before it is realized.
 */
#include "editor/gtk/frame_box.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "editor/look/theme.h"

namespace mph::editor::gtk {

namespace {

struct State {
  bool windowed = false;
  std::vector<GtkWidget*> children;  // bottom to top
  // In the box's own coordinates. A child without an entry counts as having an empty frame and
  // stays unmapped.
  std::map<GtkWidget*, Rect> frames;
  FrameLayout layout;
  int min_width = 0, min_height = 0;
  // Takes effect only in a windowed box; painting and input shaping both skip it otherwise.
  Cutouts cutouts;
  GdkRGBA background{0, 0, 0, 0};
  bool theme_background = false;
  bool focus_in_order = false;
};

// GObject allocates the instance as raw memory and runs no C++ constructors, so the C++ members
// sit behind a pointer that init creates and finalize deletes.
struct MphFrameBox {
  GtkContainer parent;
  State* state;
};
struct MphFrameBoxClass {
  GtkContainerClass parent_class;
};

G_DEFINE_TYPE(MphFrameBox, mph_frame_box, GTK_TYPE_CONTAINER)

State& state_of(gpointer box) { return *reinterpret_cast<MphFrameBox*>(box)->state; }

// The region that takes the pointer: the visible pieces less the ellipses, the ellipses row by row.
cairo_region_t* input_region(const Cutouts& cut, int w, int h) {
  cairo_region_t* region = cairo_region_create();
  // An empty region takes no pointer input at all, whereas a null one would remove the shape and
  // let the whole window take it.
  if (cut.input_disabled) return region;
  for (const auto& p : visible_pieces({0, 0, double(w), double(h)}, cut.rects, cut.reveal_fraction)) {
    // Rounded outward, so a partly covered pixel still takes input: x 10.4 and width 5.3 end at
    // 15.7, giving x 10 and width 6.
    const cairo_rectangle_int_t r{int(std::floor(p.x)), int(std::floor(p.y)), int(std::ceil(p.x + p.w)) - int(p.x),
                                  int(std::ceil(p.y + p.h)) - int(p.y)};
    cairo_region_union_rectangle(region, &r);
  }
  for (const auto& c : cut.circles) {
    // Radii of at least 1 keep the division by ry below away from zero for a flat ellipse.
    const double rx = std::max(c.w / 2, 1.0), ry = std::max(c.h / 2, 1.0), cx = c.x + c.w / 2, cy = c.y + c.h / 2;
    for (int y = int(std::floor(cy - ry)); y <= int(std::ceil(cy + ry)); ++y) {
      // Each row is measured at its pixel centre. For an ellipse at 10,10 sized 20 by 20, row 10
      // gives dy -0.95 and half about 3.1, so pixels 16 to 23 are taken out; row 30 gives dy 1.05
      // and is skipped.
      const double dy = (y + 0.5 - cy) / ry;
      if (dy * dy > 1) continue;
      const double half = rx * std::sqrt(1 - dy * dy);
      const cairo_rectangle_int_t row{int(std::floor(cx - half)), y, int(std::ceil(2 * half)) + 1, 1};
      cairo_region_subtract_rectangle(region, &row);
    }
  }
  return region;
}

// The window an overlay made for `widget` as one of its overlay children; none for any other parent.
GdkWindow* overlay_child_window(GtkWidget* widget) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  GdkWindow* own = gtk_widget_get_window(widget);
  if (!GTK_IS_OVERLAY(parent) || !own) return nullptr;
  GdkWindow* above = gdk_window_get_parent(own);
  // The same window as the parent's means the overlay put none in between, so there is no second
  // window to shape.
  if (!above || above == gtk_widget_get_window(parent)) return nullptr;
  gpointer owner = nullptr;
  gdk_window_get_user_data(above, &owner);
  return owner == parent ? above : nullptr;
}

// Does nothing before the box is realized, so realize calls it again for cutouts set earlier. The
// region depends on the allocated size, so each allocation calls it too.
void apply_input_shape(GtkWidget* widget) {
  auto& s = state_of(widget);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!s.windowed || !window || !gtk_widget_get_realized(widget)) return;
  cairo_region_t* region =
      input_region(s.cutouts, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  gdk_window_input_shape_combine_region(window, region, 0, 0);
  // Over a web view the box lies in a window of the overlay's, which would take the pointer in the holes
  // itself: it gets the same shape (the box sits at its origin), so the page below gets those events.
  if (GdkWindow* holder = overlay_child_window(widget)) gdk_window_input_shape_combine_region(holder, region, 0, 0);
  cairo_region_destroy(region);
}

void mph_frame_box_init(MphFrameBox* box) {
  box->state = new State();
  gtk_widget_set_has_window(GTK_WIDGET(box), FALSE);
}

void finalize(GObject* object) {
  delete reinterpret_cast<MphFrameBox*>(object)->state;
  G_OBJECT_CLASS(mph_frame_box_parent_class)->finalize(object);
}

// The new child goes on top. The list keeps a plain pointer; the reference is the one
// gtk_widget_set_parent takes, and unparenting in remove drops it.
void add(GtkContainer* container, GtkWidget* child) {
  state_of(container).children.push_back(child);
  gtk_widget_set_parent(child, GTK_WIDGET(container));
}

void remove(GtkContainer* container, GtkWidget* child) {
  auto& s = state_of(container);
  const auto it = std::find(s.children.begin(), s.children.end(), child);
  if (it == s.children.end()) return;
  // Read before unparenting, which may free the child; after that the pointer serves only as a
  // key.
  const bool visible = gtk_widget_get_visible(child);
  gtk_widget_unparent(child);
  s.children.erase(it);
  s.frames.erase(child);
  if (visible) gtk_widget_queue_resize(GTK_WIDGET(container));
}

void forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data) {
  const auto children = state_of(container).children;  // a callback may remove the child
  for (GtkWidget* child : children) callback(child, data);
}

// The children's own requests do not count: the box asks for its set minimum as both minimum and
// natural size, 0 until one is set.
void preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = state_of(widget).min_width;
}
void preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = state_of(widget).min_height;
}

void size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  auto& s = state_of(widget);
  gtk_widget_set_allocation(widget, allocation);
  if (s.windowed && gtk_widget_get_realized(widget))
    gdk_window_move_resize(gtk_widget_get_window(widget), allocation->x, allocation->y, allocation->width,
                           allocation->height);
  // Runs before the loop so that frames recorded by the callback apply in this same allocation.
  if (s.layout) s.layout(allocation->width, allocation->height);
  // Children are allocated relative to the window they draw in. A frame x of 10.6 in a box at x
  // 100 becomes 111 without a window of its own, and 11 with one.
  const int ox = s.windowed ? 0 : allocation->x, oy = s.windowed ? 0 : allocation->y;
  for (GtkWidget* child : s.children) {
    if (!gtk_widget_get_visible(child)) continue;
    // The result is unused, but GTK warns when a widget is allocated without having been asked for
    // its size.
    gtk_widget_get_preferred_size(child, nullptr, nullptr);
    const auto it = s.frames.find(child);
    const Rect f = it == s.frames.end() ? Rect{} : it->second;
    GtkAllocation a{ox + int(std::lround(f.x)), oy + int(std::lround(f.y)), std::max(0, int(std::lround(f.w))),
                    std::max(0, int(std::lround(f.h)))};
    // A child placed nowhere is left unmapped rather than squeezed below its least size.
    gtk_widget_set_child_visible(child, a.width > 0 && a.height > 0);
    if (a.width > 0 && a.height > 0) gtk_widget_size_allocate(child, &a);
  }
  apply_input_shape(widget);
}

// Without a window the parent class just adopts the parent's window. With one, the box must mark
// itself realized, create the window at its current allocation and register it so that its events
// reach this widget.
void realize(GtkWidget* widget) {
  auto& s = state_of(widget);
  if (!s.windowed) {
    GTK_WIDGET_CLASS(mph_frame_box_parent_class)->realize(widget);
    return;
  }
  gtk_widget_set_realized(widget, TRUE);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.x = a.x;
  attributes.y = a.y;
  attributes.width = a.width;
  attributes.height = a.height;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(widget);
  attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK |
                          GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK;
  GdkWindow* window =
      gdk_window_new(gtk_widget_get_parent_window(widget), &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  gtk_widget_register_window(widget, window);
  gtk_widget_set_window(widget, window);
  apply_input_shape(widget);
}

gboolean draw(GtkWidget* widget, cairo_t* cr) {
  auto& s = state_of(widget);
  if (!s.windowed) return GTK_WIDGET_CLASS(mph_frame_box_parent_class)->draw(widget, cr);
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  // Only the visible pieces are painted; the ellipses are holes of an even-odd path.
  for (const auto& p : visible_pieces({0, 0, w, h}, s.cutouts.rects, s.cutouts.reveal_fraction))
    cairo_rectangle(cr, p.x, p.y, p.w, p.h);
  cairo_clip(cr);
  // The second clip intersects the first, so the ellipses are cut out of the visible pieces. Both
  // hold for the background and the children until the final restore.
  if (!s.cutouts.circles.empty()) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, 0, w, h);
    for (const auto& c : s.cutouts.circles) {
      cairo_save(cr);
      cairo_translate(cr, c.x + c.w / 2, c.y + c.h / 2);
      // Maps the unit circle onto the ellipse: a 20 by 40 frame at 10,10 gets centre 20,30 and
      // radii 10 and 20. The lower bound keeps the matrix invertible, since a zero scale would put
      // the cairo context into an error state.
      cairo_scale(cr, std::max(c.w / 2, 0.01), std::max(c.h / 2, 0.01));
      // Without a new sub-path the arc would be joined by a line to the current point.
      cairo_new_sub_path(cr);
      cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
      cairo_restore(cr);
    }
    cairo_clip(cr);
  }
  // The theme's colour wins over a set one and is looked up at each draw, so it follows a theme
  // change.
  if (s.theme_background) {
    const GdkRGBA theme = look::window_colour(widget);
    gdk_cairo_set_source_rgba(cr, &theme);
    cairo_paint(cr);
  } else if (s.background.alpha > 0) {
    gdk_cairo_set_source_rgba(cr, &s.background);
    cairo_paint(cr);
  }
  GTK_WIDGET_CLASS(mph_frame_box_parent_class)->draw(widget, cr);
  cairo_restore(cr);
  return FALSE;
}

// Tab follows the stacking order here instead of GTK's default order; other directions keep the
// default. With children A, B, C and the focus in B, a forward tab tries B's inside, then C, and
// then returns FALSE so that the focus can leave the box.
gboolean focus(GtkWidget* widget, GtkDirectionType direction) {
  auto& s = state_of(widget);
  const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
  if (!s.focus_in_order || !tab) return GTK_WIDGET_CLASS(mph_frame_box_parent_class)->focus(widget, direction);
  std::vector<GtkWidget*> order = s.children;
  if (direction == GTK_DIR_TAB_BACKWARD) std::reverse(order.begin(), order.end());
  auto it = order.begin();
  // The child holding the focus moves it on inside itself first; failing that, the next child takes it.
  if (GtkWidget* current = gtk_container_get_focus_child(GTK_CONTAINER(widget))) {
    it = std::find(order.begin(), order.end(), current);
    if (it == order.end())
      it = order.begin();
    else if (gtk_widget_child_focus(current, direction))
      return TRUE;
    else
      ++it;
  }
  for (; it != order.end(); ++it)
    if (gtk_widget_is_drawable(*it) && gtk_widget_child_focus(*it, direction)) return TRUE;
  return FALSE;
}

void mph_frame_box_class_init(MphFrameBoxClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = preferred_width;
  widget->get_preferred_height = preferred_height;
  widget->size_allocate = size_allocate;
  widget->realize = realize;
  widget->draw = draw;
  widget->focus = focus;
  auto* container = GTK_CONTAINER_CLASS(klass);
  container->add = add;
  container->remove = remove;
  container->forall = forall;
  gtk_container_class_handle_border_width(container);
}

}  // namespace

// The state already exists here, since g_object_new runs init. The result is a floating reference
// that the first container to add it takes over.
GtkWidget* frame_box_new(bool windowed) {
  auto* box = static_cast<MphFrameBox*>(g_object_new(mph_frame_box_get_type(), nullptr));
  box->state->windowed = windowed;
  gtk_widget_set_has_window(GTK_WIDGET(box), windowed);
  return GTK_WIDGET(box);
}

bool is_frame_box(GtkWidget* widget) { return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, mph_frame_box_get_type()); }

void frame_box_set_layout(GtkWidget* box, FrameLayout layout) { state_of(box).layout = std::move(layout); }

void frame_box_add(GtkWidget* box, GtkWidget* child) { gtk_container_add(GTK_CONTAINER(box), child); }

// Raises the windows of `widget`, its own or, without one, those of its children, above their siblings.
void raise_windows(GtkWidget* widget, gpointer = nullptr) {
  // An unrealized widget has no window to raise yet.
  if (!gtk_widget_get_realized(widget)) return;
  if (gtk_widget_get_has_window(widget)) {
    gdk_window_raise(gtk_widget_get_window(widget));
    return;
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), raise_windows, nullptr);
}

void frame_box_insert_below(GtkWidget* box, GtkWidget* child, GtkWidget* sibling) {
  auto& s = state_of(box);
  const auto it = std::find(s.children.begin(), s.children.end(), sibling);
  if (it == s.children.end()) return frame_box_add(box, child);
  // Kept as an index because the insertion invalidates the iterators. Putting n below b in a, b, c
  // gives a, n, b, c with index 1, so b and then c are raised, which keeps their order.
  const auto at = s.children.insert(it, child) - s.children.begin();
  gtk_widget_set_parent(child, box);
  // A window made for the child now lies above its siblings' windows: the ones stacked above it go back up.
  const auto above = s.children;
  for (auto i = above.begin() + at + 1; i != above.end(); ++i) raise_windows(*i);
}

void frame_box_set_focus_in_order(GtkWidget* box) { state_of(box).focus_in_order = true; }

void frame_box_raise(GtkWidget* box, GtkWidget* child) {
  GtkWidget* parent = gtk_widget_get_parent(child);
  // Already on top: taking it out and back would needlessly drop its frame and its windows.
  if (parent == box && !state_of(box).children.empty() && state_of(box).children.back() == child) return;
  const bool visible = gtk_widget_get_visible(child);
  // Removal drops the parent's reference, which may be the last one, so the child is held across
  // the move. Removal from a frame box also forgets the child's frame, so it must be placed again
  // before the next allocation or it stays unmapped.
  g_object_ref(child);
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), child);
  frame_box_add(box, child);
  gtk_widget_set_visible(child, visible);
  g_object_unref(child);
}

// Only records the frame and queues no resize; it takes effect at the next allocation, which is
// why the layout callback is the natural place to call it.
void frame_box_place(GtkWidget* box, GtkWidget* child, const Rect& frame) { state_of(box).frames[child] = frame; }

Rect frame_box_frame(GtkWidget* box, GtkWidget* child) {
  const auto& frames = state_of(box).frames;
  const auto it = frames.find(child);
  return it == frames.end() ? Rect{} : it->second;
}

void frame_box_set_minimum(GtkWidget* box, int width, int height) {
  auto& s = state_of(box);
  s.min_width = width;
  s.min_height = height;
  gtk_widget_queue_resize(box);
}

void frame_box_set_cutouts(GtkWidget* box, const Cutouts& cutouts) {
  state_of(box).cutouts = cutouts;
  apply_input_shape(box);
  gtk_widget_queue_draw(box);
}

const Cutouts& frame_box_cutouts(GtkWidget* box) { return state_of(box).cutouts; }

// Clears the theme flag, so the later of this call and the theme one decides. A colour with zero
// alpha paints nothing.
void frame_box_set_background(GtkWidget* box, const GdkRGBA& colour) {
  state_of(box).background = colour;
  state_of(box).theme_background = false;
  gtk_widget_queue_draw(box);
}

void frame_box_use_theme_background(GtkWidget* box) {
  state_of(box).theme_background = true;
  gtk_widget_queue_draw(box);
}

}  // namespace mph::editor::gtk
