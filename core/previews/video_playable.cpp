/*
 * Judges a video file by building a GStreamer pipeline, pausing it and waiting until a first frame
 * reaches the appsink. The decoder shows its streams only after looking into the file, so a pad
 * callback links the first video pad to the converter while the calling thread waits on the bus.
 * Success, an error, the end of the stream and the lack of video all arrive there as messages. The
 * callbacks write to a Links on the waiting function's stack, so the pipeline has to be stopped
 * before that function returns.
 */
#include "core/previews/video_playable.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The same bound as the preview tools: a file that takes longer is treated as unplayable.
constexpr auto kLimit = std::chrono::seconds(20);
constexpr const char* kNoVideo = "mph-no-video";

struct Unref {
  void operator()(GstElement* element) const { gst_object_unref(element); }
  void operator()(GstBus* bus) const { gst_object_unref(bus); }
  void operator()(GstMessage* message) const { gst_message_unref(message); }
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
  void operator()(gchar* text) const { g_free(text); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Initialisation is tried once for the whole process, and concurrent first callers wait for it. A
// failure is remembered, so later checks answer false without another try.
bool initialised() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gst_init_check(nullptr, nullptr, nullptr); });
  return ready;
}

struct Links {
  GstElement* convert = nullptr;
  bool linked = false;
};

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  auto* links = static_cast<Links*>(data);
  if (links->linked) return;
  Owned<GstCaps> caps(gst_pad_get_current_caps(pad));
  // A pad may not have settled on its caps yet; the query then tells what it could carry, which is
  // enough to recognise video.
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  if (!caps || gst_caps_get_size(caps.get()) == 0) return;
  const gchar* name = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
  if (!g_str_has_prefix(name, "video/")) return;
  GstPad* sink = gst_element_get_static_pad(links->convert, "sink");
  links->linked = gst_pad_link(pad, sink) == GST_PAD_LINK_OK;
  gst_object_unref(sink);
}

// Without a video stream the pipeline never prerolls; say so at once instead of waiting for the limit.
void on_no_more_pads(GstElement* decoder, gpointer data) {
  if (static_cast<Links*>(data)->linked) return;
  gst_element_post_message(decoder,
                           gst_message_new_application(GST_OBJECT(decoder), gst_structure_new_empty(kNoVideo)));
}

bool first_frame_decodes(const char* path) {
  Owned<gchar> uri(gst_filename_to_uri(path, nullptr));
  if (!uri) return false;
  Owned<GstElement> pipeline(gst_pipeline_new(nullptr));
  GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* scale = gst_element_factory_make("videoscale", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!decoder || !convert || !scale || !sink) {
    for (GstElement* element : {decoder, convert, scale, sink}) {
      // A new element has a floating reference. Sinking it first makes it an ordinary one, so that
      // the unref frees the element.
      if (element) gst_object_unref(gst_object_ref_sink(element));
    }
    return false;
  }
  gst_bin_add_many(GST_BIN(pipeline.get()), decoder, convert, scale, sink, nullptr);
  // RGBA takes four bytes a pixel, so a frame kept by the sink is at most 64 × 64 × 4 = 16,384
  // bytes, whatever the size of the video.
  Owned<GstCaps> small(gst_caps_from_string("video/x-raw,format=RGBA,width=[1,64],height=[1,64]"));
  g_object_set(decoder, "uri", uri.get(), nullptr);
  g_object_set(sink, "caps", small.get(), "sync", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
  if (!gst_element_link_many(convert, scale, sink, nullptr)) return false;
  Links links{convert};
  g_signal_connect(decoder, "pad-added", G_CALLBACK(on_pad_added), &links);
  g_signal_connect(decoder, "no-more-pads", G_CALLBACK(on_no_more_pads), &links);

  bool playable = false;
  if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
    Owned<GstBus> bus(gst_element_get_bus(pipeline.get()));
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (bool waiting = true; waiting;) {
      // The time left is worked out again in each round, so messages that are passed over cannot
      // stretch the limit.
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) break;
      const auto types = static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                                     GST_MESSAGE_APPLICATION);
      Owned<GstMessage> message(gst_bus_timed_pop_filtered(
          bus.get(), static_cast<GstClockTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count()),
          types));
      if (!message) break;
      switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ASYNC_DONE: {
          // No wait is needed: once the state change is done, the sink already holds its preroll
          // frame.
          Owned<GstSample> sample(gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 0));
          playable = sample && gst_sample_get_buffer(sample.get()) != nullptr;
          waiting = false;
          break;
        }
        case GST_MESSAGE_APPLICATION: waiting = !gst_message_has_name(message.get(), kNoVideo); break;
        default: waiting = false; break;
      }
    }
  }
  // Going to NULL stops the streaming threads, which could otherwise still call back into links
  // after it is gone. GStreamer also requires this state before an element is freed.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return playable;
}

}  // namespace

extern "C" bool MPHPreviewVideoPlayable(const char* path) {
  if (path == nullptr || *path == '\0' || !initialised()) return false;
  if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) return false;
  return first_frame_decodes(path);
}
