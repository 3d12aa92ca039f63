/*
 * Runs one decoding thread at a time and passes its frames to the main thread through `post_`. A
 * load joins the old worker, bumps the generation and sizes the empty slots before a new worker
 * starts. Each posted frame then looks for a living strip and its own generation.
 */
#include "editor/timeline/filmstrip.h"

#include <utility>

namespace mph::editor::timeline {

Filmstrip::Filmstrip(Post post) : post_(std::move(post)), self_(std::make_shared<Filmstrip*>(this)) {}

Filmstrip::~Filmstrip() {
  *self_ = nullptr;
  stop();
}

void Filmstrip::stop() {
  if (cancel_) cancel_->store(true);
  if (worker_.joinable()) worker_.join();
  cancel_.reset();
}

void Filmstrip::load(const std::optional<std::string>& path, double duration, int height) {
  stop();
  ++generation_;
  thumbnails_.clear();
  if (!path || !(duration > 0) || height <= 0) {
    if (changed) changed();
    return;
  }
  thumbnails_.resize(kFilmstripFrames);
  if (changed) changed();
  // A fresh flag for each worker, shared with it, so cancelling one load cannot touch the next.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  worker_ = std::thread([path = *path, duration, height, cancel = cancel_, post = post_, generation = generation_,
                         self = std::weak_ptr<Filmstrip*>(self_)] {
    const std::function<bool()> cancelled = [&cancel] { return cancel->load(); };
    decode_filmstrip(path, duration, height, cancelled, [&](std::size_t i, Thumbnail t) {
      // A `std::function` must be copyable, so the frame travels by shared pointer.
      auto frame = std::make_shared<Thumbnail>(std::move(t));
      post([self, generation, i, frame] {
        const auto alive = self.lock();
        if (!alive || !*alive) return;
        Filmstrip& strip = **alive;
        if (strip.generation_ != generation || i >= strip.thumbnails_.size()) return;
        strip.thumbnails_[i] = std::move(*frame);
        if (strip.changed) strip.changed();
      });
    });
  });
}

}  // namespace mph::editor::timeline
