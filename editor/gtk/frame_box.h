// A container that places each child at a frame its owner computes: the owner's layout function runs on every
// allocation and calls `mph_frame_box_place` for the children it shows. With its own window the box can be cut:
// the excluded rectangles, ellipses and reveal strip are neither drawn nor take the pointer.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "editor/gtk/layout.h"

namespace mph::editor::gtk {

// Called with the box's width and height on every allocation.
using FrameLayout = std::function<void(double width, double height)>;

GtkWidget* frame_box_new(bool windowed = false);
bool is_frame_box(GtkWidget* widget);
void frame_box_set_layout(GtkWidget* box, FrameLayout layout);
// Adds `child` on top of the box's other children.
void frame_box_add(GtkWidget* box, GtkWidget* child);
// Adds `child` directly below `sibling`, one of the box's children (on top when it is none of them).
void frame_box_insert_below(GtkWidget* box, GtkWidget* child, GtkWidget* sibling);
// Puts `child` on top of the box's other children, taking it out of the container that holds it now.
void frame_box_raise(GtkWidget* box, GtkWidget* child);
// The frame of `child` in top-left coordinates of the box; a child never placed is allocated nothing.
void frame_box_place(GtkWidget* box, GtkWidget* child, const Rect& frame);
Rect frame_box_frame(GtkWidget* box, GtkWidget* child);
// Tab and Shift+Tab visit the box's children in the order they were added, wherever they are placed (the
// toolkit's own order goes by the middle of each child, top to bottom).
void frame_box_set_focus_in_order(GtkWidget* box);
// The size the box asks for.
void frame_box_set_minimum(GtkWidget* box, int width, int height);
// Cut-outs, in the box's own top-left coordinates (windowed boxes only).
void frame_box_set_cutouts(GtkWidget* box, const Cutouts& cutouts);
const Cutouts& frame_box_cutouts(GtkWidget* box);
// A windowed box paints this colour under its children (alpha 0: nothing).
void frame_box_set_background(GtkWidget* box, const GdkRGBA& colour);
// Paints the theme's window background under the children, looked up at each draw, so a light or dark theme
// (and a change between them while the window is open) gives the colour the theme's texts are made for.
void frame_box_use_theme_background(GtkWidget* box);

}  // namespace mph::editor::gtk
