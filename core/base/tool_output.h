// Reading what outside tools print: lossy UTF-8 decoding and the standard-error collector that turns a
// tool's diagnostics into lines while it runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mph {

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Splits a byte stream into trimmed, non-blank lines ended by "\n" or "\r". A character split between
// two chunks is kept whole.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(const std::string&)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view chunk);
  void end();  // hands over a last line without a line end

 private:
  void flush_line();
  std::function<void(const std::string&)> on_line_;
  std::string pending_;  // bytes of an incomplete character at the end of the last chunk
  std::string line_;
};

// A thread that drains a standard-error pipe in chunks of at most 1024 bytes, so that lines reach the
// handler while the tool runs, and keeps every byte. Owns the descriptor and closes it.
class StderrCollector {
 public:
  StderrCollector(int fd, std::function<void(const std::string&)> on_line);
  StderrCollector(StderrCollector&&) noexcept;
  ~StderrCollector();
  // Waits for the end of the stream; all bytes read.
  std::string join();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Passes a tool's log lines on, each warning of a part of the tool (a line that begins "[name @ 0x…]")
// only the first time: its repeats, told apart from it by no more than the part's address, are counted
// and said once at the end, as "(the line … came N more times)".
class RepeatedLineFilter {
 public:
  explicit RepeatedLineFilter(std::function<void(const std::string&)> on_line) : on_line_(std::move(on_line)) {}
  void feed(const std::string& line);
  void end();

 private:
  std::function<void(const std::string&)> on_line_;
  std::vector<std::pair<std::string, std::size_t>> seen_;  // the line without its address, and its repeats
};

}  // namespace mph
