// The filmstrip's frames through FFmpeg's libraries: part of the decoders module, which the application loads
// beside its start-up rather than before it.
#include "editor/timeline/filmstrip.h"

#include "editor/decoders/av_handles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace mph::editor::timeline {

namespace {

struct ScaleFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using decoders::Frame;

// FFmpeg polls this during blocking reads, and a non-zero answer abandons the read. The pointer
// must lead to the caller's std::function, which therefore has to outlive the format context.
int interrupted(void* cancelled) { return (*static_cast<const std::function<bool()>*>(cancelled))() ? 1 : 0; }

// The turn a player applies to the picture, clockwise in quarter turns, from the stream's display matrix.
int quarter_turns(const AVStream* stream) {
  const auto* matrix =
      reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  // FFmpeg gives the angle counter-clockwise, so the sign is flipped. It is NaN for a matrix that
  // cannot be inverted, which counts as no turn.
  const double degrees = -av_display_rotation_get(matrix);
  if (!std::isfinite(degrees)) return 0;
  // The second modulo brings negative turns into 0 to 3: -90 degrees rounds to -1, and (-1 + 4) %
  // 4 is 3.
  return ((static_cast<int>(std::lround(degrees / 90)) % 4) + 4) % 4;
}

// Expects 0 to 3 clockwise quarter turns of four-byte pixels. Each source pixel is copied to its
// turned place; in a picture 4 wide and 2 high, the top left pixel goes to column 1, row 0 for one
// turn and to column 0, row 3 for three.
Thumbnail turned(Thumbnail in, int turns) {
  if (turns == 0) return in;
  Thumbnail out;
  out.width = turns == 2 ? in.width : in.height;
  out.height = turns == 2 ? in.height : in.width;
  out.stride = out.width * 4;
  out.pixels.resize(static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(out.height));
  const auto offset = [](int row, int stride, int column) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(column) * 4;
  };
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      int tx = x, ty = y;
      if (turns == 1) {
        tx = in.height - 1 - y;
        ty = x;
      } else if (turns == 2) {
        tx = in.width - 1 - x;
        ty = in.height - 1 - y;
      } else {
        tx = y;
        ty = in.width - 1 - x;
      }
      std::copy_n(&in.pixels[offset(y, in.stride, x)], 4, &out.pixels[offset(ty, out.stride, tx)]);
    }
  return out;
}

}  // namespace

// Seeks to evenly spaced times, decodes forward from each to a frame close enough, and hands it
// over scaled and turned under its slot number. A slot without a usable frame is skipped, so
// delivered numbers can have gaps.
bool decode_filmstrip(const std::string& path, double duration, int height, const std::function<bool()>& cancelled,
                      const std::function<void(std::size_t, Thumbnail)>& deliver) {
  // Written as a negation so that a NaN duration is refused too.
  if (height <= 0 || !(duration > 0) || !std::isfinite(duration)) return false;
  AVFormatContext* opened = avformat_alloc_context();
  if (!opened) return false;
  // Set before opening, so that a cancel also interrupts the opening and probing of the file.
  opened->interrupt_callback = {interrupted, const_cast<std::function<bool()>*>(&cancelled)};
  // On failure FFmpeg frees the context itself, so the owning handle is made only afterwards.
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return false;
  const decoders::Input format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) return false;
  // The demuxer may then drop the packets of other streams instead of returning them.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  AVStream* stream = format->streams[index];
  const decoders::Codec decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return false;
  // hardware_concurrency() may answer 0, which the clamp raises to one thread.
  decoder->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return false;

  // The shown size: square pixels, turned as the player turns the picture.
  const int turns = quarter_turns(stream);
  const AVRational sar = stream->codecpar->sample_aspect_ratio;
  // Stored pixels may not be square: 1440 by 1080 with a 4:3 pixel shape is shown 1920 wide. An
  // unset shape counts as square.
  double shown_w = stream->codecpar->width * (sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0);
  double shown_h = stream->codecpar->height;
  if (shown_w <= 0 || shown_h <= 0) return false;
  if (turns % 2) std::swap(shown_w, shown_h);
  double out_h = height, out_w = std::max(1.0, std::round(height * shown_w / shown_h));
  // Each picture gets an equal share of the strip's bytes. Both sides shrink by the square root of
  // the excess, which keeps the proportions: at twice the budget each side is multiplied by about
  // 0.71.
  const double budget = static_cast<double>(kFilmstripBytes) / kFilmstripFrames;
  if (out_w * out_h * 4 > budget) {
    const double shrink = std::sqrt(budget / (out_w * out_h * 4));
    out_w = std::max(1.0, std::floor(out_w * shrink));
    out_h = std::max(1.0, std::floor(out_h * shrink));
  }
  // Scaled before the turn, so a quarter turn scales to the swapped size.
  const int scaled_w = static_cast<int>(turns % 2 ? out_h : out_w);
  const int scaled_h = static_cast<int>(turns % 2 ? out_w : out_h);
  constexpr AVPixelFormat kCairo = std::endian::native == std::endian::little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;

  std::unique_ptr<SwsContext, ScaleFreer> scaler;
  // The cached context is reused while the frame's size and format stay the same and is replaced
  // when they change. That call takes over the old context and may free it, hence release() before
  // it and reset() after.
  auto thumbnail_of = [&](const AVFrame* frame) -> std::optional<Thumbnail> {
    SwsContext* s =
        sws_getCachedContext(scaler.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                             scaled_w, scaled_h, kCairo, SWS_BILINEAR, nullptr, nullptr, nullptr);
    scaler.reset(s);
    if (!s) return std::nullopt;
    Thumbnail t{scaled_w, scaled_h, scaled_w * 4, {}};
    t.pixels.resize(static_cast<std::size_t>(t.stride) * static_cast<std::size_t>(scaled_h));
    std::uint8_t* planes[4] = {t.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {t.stride, 0, 0, 0};
    if (sws_scale(s, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return std::nullopt;
    return turned(std::move(t), turns);
  };

  // Stream timestamps need not begin at zero. With a start of 900 and a time base of 1/90000, a
  // target of 2 seconds becomes stamp 180900.
  const double base = stream->start_time != AV_NOPTS_VALUE ? static_cast<double>(stream->start_time) : 0.0;
  const double time_base = av_q2d(stream->time_base);
  // A frame this little before the target is accepted. For a 60 second file that is 0.6 seconds,
  // so a target of 30 takes the first frame at or after 29.4.
  const double tolerance = std::max(duration / 100, 0.1);
  const decoders::Packet packet(av_packet_alloc());
  const Frame frame(av_frame_alloc()), last(av_frame_alloc());
  if (!packet || !frame || !last) return false;
  bool any = false;

  for (std::size_t i = 0; i < kFilmstripFrames && !cancelled(); ++i) {
    const double target = static_cast<double>(i) * duration / kFilmstripFrames;
    const auto stamp = static_cast<std::int64_t>(std::llround(base + target / time_base));
    // A failed seek is tolerated for the first slot only, where reading can go on from the current
    // position.
    if (av_seek_frame(format.get(), index, stamp, AVSEEK_FLAG_BACKWARD) < 0 && i > 0) break;
    // Drops frames left from the previous position and ends any draining, after which the decoder
    // accepts packets again.
    avcodec_flush_buffers(decoder.get());
    av_frame_unref(last.get());
    const double wanted = target - tolerance;
    bool found = false, draining = false;
    // Frames far before the wanted time are skipped where the codec allows, as only the references matter.
    auto take = [&]() {
      while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
        const std::int64_t pts = frame->best_effort_timestamp;
        const double t = pts == AV_NOPTS_VALUE ? target : (static_cast<double>(pts) - base) * time_base;
        if (t >= wanted) return true;
        av_frame_unref(last.get());
        av_frame_move_ref(last.get(), frame.get());
      }
      return false;
    };
    while (!found && !cancelled()) {
      if (!draining) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read < 0) {
          draining = true;
          // An empty packet tells the decoder that the input is over, so it releases the frames it
          // still holds back.
          avcodec_send_packet(decoder.get(), nullptr);
        } else if (packet->stream_index == index) {
          const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
          // One more tolerance is left before the wanted time: with 29.4 wanted and a tolerance of
          // 0.6, non-reference frames are skipped only before 28.8.
          const bool early =
              pts != AV_NOPTS_VALUE && (static_cast<double>(pts) - base) * time_base < wanted - tolerance;
          decoder->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
          avcodec_send_packet(decoder.get(), packet.get());
          av_packet_unref(packet.get());
        } else {
          av_packet_unref(packet.get());
          continue;
        }
      }
      found = take();
      if (draining && !found) break;
    }
    if (cancelled()) break;
    // An unreferenced frame has no data pointer, which is how an empty `last` is recognised.
    const AVFrame* chosen = found ? frame.get() : (last->data[0] ? last.get() : nullptr);
    if (chosen) {
      if (auto t = thumbnail_of(chosen)) {
        deliver(i, std::move(*t));
        any = true;
      }
    }
    av_frame_unref(frame.get());
  }
  // True once at least one picture was delivered, even if a cancel then cut the strip short.
  return any;
}

}  // namespace mph::editor::timeline
