// sips, in the two forms the converter sends: "-s format png -z H W in --out out" (re-encode as PNG and
// resample) and "-z H W in --out out" (resample, keeping the format). The image is resampled to exactly
// H x W whatever its shape; an icon entry must have the size its name states. Anything else is refused, so a
// caller that expects more of sips hears so instead of getting a file it did not ask for.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int kLargestSide = 16384;

int refuse(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

bool read_side(std::string_view text, int& side) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kLargestSide) return false;
  side = value;
  return true;
}

// The format a resampled image is written in when none was asked for: the one it was read in, where the
// pixbuf savers have it.
std::string saver_for(const char* path) {
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path, nullptr, nullptr);
  if (format == nullptr) return "png";
  gchar* name = gdk_pixbuf_format_get_name(format);
  std::string chosen = name != nullptr ? name : "png";
  g_free(name);
  if (chosen != "jpeg" && chosen != "png" && chosen != "bmp" && chosen != "tiff") chosen = "png";
  return chosen;
}

}  // namespace

int main(int argc, char** argv) {
  std::string format;
  int at = 1;
  if (argc == 10 && std::string_view(argv[1]) == "-s" && std::string_view(argv[2]) == "format") {
    format = argv[3];
    if (format != "png") return refuse("unsupported format " + format);
    at = 4;
  } else if (argc != 7) {
    return refuse("unsupported arguments; expected [-s format png] -z <height> <width> <input> --out <output>");
  }
  int height = 0;
  int width = 0;
  if (std::string_view(argv[at]) != "-z" || !read_side(argv[at + 1], height) || !read_side(argv[at + 2], width) ||
      std::string_view(argv[at + 4]) != "--out") {
    return refuse("unsupported arguments; expected [-s format png] -z <height> <width> <input> --out <output>");
  }
  const char* input = argv[at + 3];
  const char* output = argv[at + 5];

  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(input, &error);
  if (source == nullptr) {
    const std::string reason = error != nullptr ? error->message : "unreadable image";
    g_clear_error(&error);
    return refuse(std::string("cannot read ") + input + ": " + reason);
  }
  // Camera orientation is part of what the user sees.
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(source);
  g_object_unref(source);
  if (format.empty()) format = saver_for(input);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(upright, width, height, GDK_INTERP_HYPER);
  g_object_unref(upright);
  if (scaled == nullptr) return refuse("not enough memory to resample the image");
  const gboolean saved = gdk_pixbuf_save(scaled, output, format.c_str(), &error, nullptr);
  g_object_unref(scaled);
  if (!saved) {
    const std::string reason = error != nullptr ? error->message : "write failed";
    g_clear_error(&error);
    return refuse(std::string("cannot write ") + output + ": " + reason);
  }
  return 0;
}
