// File bytes a page posts to our own scheme ahead of the command message that names them by token: the
// script-message channel would copy them several times over in the web process, a request body does not.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mph::desktop {

// Where on our origin a page posts the bytes: "<kUploadPath><token>?offset=<o>&total=<t>".
inline constexpr std::string_view kUploadPath = "/__quorvex_upload__/";

struct UploadPart {
  std::string token;
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
};

// The part a request's path and query name; none when they are not an upload's (the token must be a
// random UUID as the page makes them, the offset and total plain numbers, the offset within the total).
std::optional<UploadPart> upload_part(std::string_view path, std::string_view query);

struct Upload;

// A part that came before the ones ahead of it had been read. It is read once the bytes before it are all
// there; let go before then (the upload broke or went), it answers its request as refused.
class WaitingPart {
 public:
  virtual ~WaitingPart() = default;
  virtual void read(const std::shared_ptr<Upload>& upload) = 0;
};

// One token's bytes while its parts arrive. A page may post several parts at once; they are read one
// after the other, in the order of their offsets, each at the end of what arrived before it.
struct Upload {
  static constexpr std::size_t kMostWaiting = 16;

  Upload() = default;
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;
  ~Upload();

  std::vector<std::uint8_t> bytes;
  std::uint64_t total = 0;
  bool receiving = false;  // a part is being read
  bool broken = false;     // a part failed or ran past the total: the bytes are never handed out
  std::chrono::steady_clock::time_point touched;
  std::map<std::uint64_t, std::unique_ptr<WaitingPart>> waiting;  // by offset
  int file = -1;  // a written upload's file until its bytes are read from it (closed with the upload)

  // Adds what a part's body read so far; false (and broken) when it runs past the total.
  bool append(const std::uint8_t* data, std::size_t size);
  // The part's body has been read to its end (or could not be: the upload is then broken).
  void end_part(bool read, std::chrono::steady_clock::time_point now);
  // The waiting part whose turn has come, marked as being read; none while it has not arrived. A part
  // that would overlap what arrived breaks the upload, and a broken upload lets all its waiting parts go.
  std::unique_ptr<WaitingPart> next_part();
  void wait(std::uint64_t offset, std::unique_ptr<WaitingPart> part) { waiting.emplace(offset, std::move(part)); }
  bool complete() const { return !receiving && !broken && waiting.empty() && bytes.size() == total; }
};

// The uploads of one window. A token is good once, only here, and for a short while after its last part,
// so that a page cannot pile up bytes nobody claims.
class Uploads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kKept{60};

  struct Begun {
    std::shared_ptr<Upload> upload;  // none: the part does not fit (the upload is then dropped)
    bool now = false;                // read the part at once; else hand it to the upload's wait()
  };

  // Takes a part: the first, at offset 0, makes the token's upload (room for the whole total at once); a
  // later one must carry the same total and start at or after the end of what arrived, at an offset no
  // other waiting part has. It is read at once when it starts at that end and no other part is being read,
  // else it waits. None when the part does not fit (the upload is then dropped), too many wait, or the
  // total cannot be held.
  Begun begin(const UploadPart& part, Clock::time_point now);
  // An upload the page's web process writes itself, into a file the application made for it as large as
  // the total: kept under a token of the application's, taking the file. False when the token is taken or
  // the total cannot be held (the file is then closed).
  bool begin_written(const std::string& token, std::uint64_t total, int file, Clock::time_point now);
  // The page is done writing: a descriptor of the upload's file of the caller's own, to read and close,
  // and the total; none when the token is no written upload waiting for its bytes.
  std::optional<std::pair<int, std::uint64_t>> written(std::string_view token, Clock::time_point now);
  // The bytes read from that file: the upload is complete with them, or let go when they are not all of
  // it. False when the upload went meanwhile or broke.
  bool fill(std::string_view token, std::vector<std::uint8_t> bytes, Clock::time_point now);
  // The whole of a token's bytes, once; none when the token is unknown, expired or its bytes incomplete.
  std::optional<std::vector<std::uint8_t>> claim(std::string_view token, Clock::time_point now);
  void drop(std::string_view token);
  // Forgets the uploads left alone for longer than kKept.
  void sweep(Clock::time_point now);
  void clear();
  bool empty() const { return uploads_.empty(); }

 private:
  std::map<std::string, std::shared_ptr<Upload>, std::less<>> uploads_;
};

}  // namespace mph::desktop
