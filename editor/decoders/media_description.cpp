// The description is made the way the program makes it before it would start an output, so that a probe
// costs a few milliseconds instead of a whole program's start.
#include "editor/decoders/media_description.h"

#include <cstdarg>
#include <string>

#include "editor/decoders/av_handles.h"
#include "editor/decoders/decoders.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace mph::editor::decoders {
namespace {

// The text a description on this thread collects; none elsewhere, where FFmpeg writes as it always does.
struct Capture {
  std::string text;
  int print_prefix = 1;
};
thread_local Capture* capture = nullptr;

void collect(void* context, int level, const char* format, va_list args) {
  if (capture == nullptr) return av_log_default_callback(context, level, format, args);
  // The program's own level: information and above, without the verbose and debugging lines.
  if (level > AV_LOG_INFO) return;
  char line[2048];
  va_list copy;
  va_copy(copy, args);
  const int size = av_log_format_line2(context, level, format, copy, line, sizeof line, &capture->print_prefix);
  va_end(copy);
  if (size < 0) return;
  if (static_cast<std::size_t>(size) < sizeof line) {
    capture->text += line;
    return;
  }
  std::string longer(static_cast<std::size_t>(size) + 1, '\0');
  int prefix = 1;
  av_log_format_line2(context, level, format, args, longer.data(), static_cast<int>(longer.size()), &prefix);
  longer.resize(static_cast<std::size_t>(size));
  capture->text += longer;
}

// Collects what FFmpeg writes on this thread while it lives.
class Collecting {
 public:
  // Installed again for each description: a library loaded later (the players' FFmpeg plug-in) puts its own
  // callback in place, and a description would then collect nothing.
  Collecting() {
    av_log_set_callback(collect);
    capture = &own_;
  }
  ~Collecting() { capture = nullptr; }
  Collecting(const Collecting&) = delete;
  Collecting& operator=(const Collecting&) = delete;

  std::string& text() { return own_.text; }
  void add(const std::string& more) { own_.text += more; }

 private:
  Capture own_;
};

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Audio whose file names only a channel count gets that count's usual layout, as the program gives its
// inputs before it describes them, with the program's note of it.
void guess_channel_layouts(const AVFormatContext& input) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    AVCodecParameters* stream = input.streams[i]->codecpar;
    if (stream->codec_type != AVMEDIA_TYPE_AUDIO || stream->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) continue;
    av_channel_layout_default(&stream->ch_layout, stream->ch_layout.nb_channels);
    if (stream->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) continue;
    char name[256] = {};
    av_channel_layout_describe(&stream->ch_layout, name, sizeof name);
    av_log(nullptr, AV_LOG_WARNING, "Guessed Channel Layout for Input Stream #0.%u : %s\n", i, name);
  }
}

}  // namespace

Result<std::string> describe_media(const std::string& path, const std::string& format) {
  const AVInputFormat* forced = nullptr;
  if (!format.empty()) {
    forced = av_find_input_format(format.c_str());
    if (forced == nullptr) return fail(FailureKind::InvalidArgument, "FFmpeg has no input format " + format);
  }
  Collecting collected;
  AVDictionary* options = nullptr;
  // As the program opens an input: every program of a transport stream is searched for its streams.
  av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  AVFormatContext* opened = nullptr;
  const int open = avformat_open_input(&opened, path.c_str(), forced, &options);
  av_dict_free(&options);
  // A file these libraries cannot open is left to the program, which may be another build that can.
  if (open < 0) return fail(FailureKind::Failed, path + ": " + error_text(open));
  const Input input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) {
    if (input->nb_streams == 0) return fail(FailureKind::Failed, path + ": could not find codec parameters");
    collected.add(path + ": could not find codec parameters\n");
  }
  guess_channel_layouts(*input);
  av_dump_format(input.get(), 0, path.c_str(), 0);
  return std::move(collected.text());
}

}  // namespace mph::editor::decoders
