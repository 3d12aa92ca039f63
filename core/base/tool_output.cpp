/*
 * Turns the raw bytes of a running tool into valid UTF-8 lines. A StderrCollector thread reads a
 * descriptor to its end, keeps the raw bytes for join() and feeds each chunk to a LineSplitter,
 * which calls back with one trimmed, non-empty line at a time. RepeatedLineFilter takes whole
 * lines and passes on only the first of those warnings that differ just in their addresses. The
 * splitter and the filter both need a final end(), which hands out what they still hold.
 */
#include "core/base/tool_output.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <thread>

namespace mph {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid character starting at text[i]: 0 when invalid, -1 when cut off by the end.
int char_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  int extra;
  unsigned min_value;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, so they count as invalid.
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    min_value = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    min_value = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    min_value = 0x10000;
  } else {
    return 0;
  }
  unsigned value = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    // Cut off only if the bytes so far are acceptable: E2 82 gives -1, while E0 80 is already
    // refused at its second byte.
    if (i + k >= text.size()) return -1;
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
    // Reject overlong forms, surrogates and values past U+10FFFF as early as they show.
    if (k == 1) {
      if (extra == 2 && c == 0xE0 && next < 0xA0) return 0;
      if (extra == 2 && c == 0xED && next > 0x9F) return 0;
      if (extra == 3 && c == 0xF0 && next < 0x90) return 0;
      if (extra == 3 && c == 0xF4 && next > 0x8F) return 0;
    }
  }
  return value >= min_value ? extra + 1 : 0;
}

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int length = char_length(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      // A cut-off character is treated like an invalid one, byte by byte: a final E2 82 becomes
      // two marks.
      out.append(kReplacement);
      ++i;
    }
  }
  return out;
}

void LineSplitter::feed(std::string_view chunk) {
  std::string bytes = std::move(pending_);
  pending_.clear();
  bytes.append(chunk);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    // A "\r\n" ends the line twice, but the second flush finds it empty and hands on nothing. A
    // lone "\r" ends a line too.
    if (c == '\n' || c == '\r') {
      flush_line();
      ++i;
      continue;
    }
    const int length = char_length(bytes, i);
    if (length < 0) {
      // The unfinished character waits here, at most three bytes, and is put in front of the next
      // chunk.
      pending_ = bytes.substr(i);
      return;
    }
    if (length == 0) {
      line_.append(kReplacement);
      ++i;
    } else {
      line_.append(bytes, i, static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
    }
  }
}

void LineSplitter::end() {
  if (!pending_.empty()) {
    line_.append(utf8_lossy(pending_));
    pending_.clear();
  }
  flush_line();
}

void LineSplitter::flush_line() {
  std::size_t first = 0, last = line_.size();
  while (first < last && blank(static_cast<unsigned char>(line_[first]))) ++first;
  while (last > first && blank(static_cast<unsigned char>(line_[last - 1]))) --last;
  if (last > first) on_line_(line_.substr(first, last - first));
  line_.clear();
}

// Lives on the heap so that the thread's pointer to it stays valid when the collector is moved.
struct StderrCollector::State {
  std::string bytes;
  std::thread thread;
};

// Takes over fd: the thread closes it after the last read. The callback runs on that thread, not
// on the caller's.
StderrCollector::StderrCollector(int fd, std::function<void(const std::string&)> on_line)
    : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->thread = std::thread([fd, state, on_line = std::move(on_line)] {
    LineSplitter lines(on_line);
    char buffer[1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a read error ends reading quietly
      state->bytes.append(buffer, static_cast<std::size_t>(n));
      lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    lines.end();
    ::close(fd);
  });
}

StderrCollector::StderrCollector(StderrCollector&&) noexcept = default;

StderrCollector::~StderrCollector() {
  // A moved-from collector has no state; otherwise the destructor blocks until reading has ended.
  if (state_ && state_->thread.joinable()) state_->thread.join();
}

std::string StderrCollector::join() {
  if (state_->thread.joinable()) state_->thread.join();
  // The thread has ended by now, so the bytes can be taken without a lock.
  return std::move(state_->bytes);
}

namespace {

// "[swscaler @ 0x55d0c1a2b340] [swscaler @ 0x55d0c1a3c000] text" without its addresses, or nothing for a
// line of another shape.
std::optional<std::string> part_warning(const std::string& line) {
  constexpr std::string_view kAt = " @ 0x";
  if (!line.starts_with('[') || line.find(kAt) == std::string::npos) return std::nullopt;
  std::string key;
  std::size_t from = 0;
  for (auto at = line.find(kAt); at != std::string::npos; at = line.find(kAt, from)) {
    key.append(line, from, at - from);
    from = at + kAt.size();
    while (from < line.size() && std::isxdigit(static_cast<unsigned char>(line[from])) != 0) ++from;
  }
  key.append(line, from);
  return key;
}

}  // namespace

void RepeatedLineFilter::feed(const std::string& line) {
  const auto key = part_warning(line);
  if (!key) {
    on_line_(line);
    return;
  }
  for (auto& [known, repeats] : seen_) {
    if (known == *key) {
      ++repeats;
      return;
    }
  }
  // The count holds the repeats beyond the first line, which passes on with its addresses: three
  // arrivals give "came 2 more times" in end().
  seen_.emplace_back(*key, 0);
  on_line_(line);
}

void RepeatedLineFilter::end() {
  for (const auto& [known, repeats] : seen_) {
    if (repeats > 0) on_line_("(the line \"" + known + "\" came " + std::to_string(repeats) + " more times)");
  }
  seen_.clear();
}

}  // namespace mph
