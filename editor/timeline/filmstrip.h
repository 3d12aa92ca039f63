// The trim timeline's filmstrip: ten frames of a video at even steps of its duration, decoded on a worker
// thread with FFmpeg's libraries and scaled to the timeline's height. A new load bumps the generation, and
// frames of an earlier load are dropped when they reach the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mph::editor::timeline {

constexpr std::size_t kFilmstripFrames = 10;
// All frames of one strip together stay within this many bytes.
constexpr std::size_t kFilmstripBytes = 8u << 20;

// One frame in cairo's ARGB32 layout (premultiplied, native byte order); empty while its frame is missing.
struct Thumbnail {
  int width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> pixels;
  bool empty() const { return pixels.empty(); }
};

// Decodes the strip of `path` for a `duration` in seconds at `height` pixels, calling `deliver` with each frame's
// index as it is made; `cancelled` is asked between frames and during reads. Gives false when the file has no
// video that decodes. Runs on any thread.
bool decode_filmstrip(const std::string& path, double duration, int height, const std::function<bool()>& cancelled,
                      const std::function<void(std::size_t, Thumbnail)>& deliver);

class Filmstrip {
 public:
  // Runs work on the main thread later (the widget posts to the GLib main loop).
  using Post = std::function<void(std::function<void()>)>;
  explicit Filmstrip(Post post);
  ~Filmstrip();
  Filmstrip(const Filmstrip&) = delete;
  Filmstrip& operator=(const Filmstrip&) = delete;

  // Starts loading (none, or a zero duration, only stops and empties the strip).
  void load(const std::optional<std::string>& path, double duration, int height);
  // Told on the main thread after a frame of the current load arrived.
  std::function<void()> changed;
  const std::vector<Thumbnail>& thumbnails() const { return thumbnails_; }
  std::uint64_t generation() const { return generation_; }

 private:
  void stop();
  Post post_;
  std::vector<Thumbnail> thumbnails_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
  // Cleared by the destructor, so frames still on their way to the main thread find no strip to fill.
  std::shared_ptr<Filmstrip*> self_;
  std::thread worker_;
};

}  // namespace mph::editor::timeline
