/*
 * Collects uploaded bytes under a token until a command claims them once. Bytes arrive either as
 * request parts, which begin admits and append, end_part and next_part put together in offset
 * order, or through a file, which goes through begin_written, written and fill. Uploads are held
 * by shared pointer, so a reader may still hold one after it has left the map; the broken flag
 * tells that reader to stop. Most calls that take a time first sweep out uploads left idle too
 * long.
 */
#include "platform/desktop/uploads.h"

#include <unistd.h>

#include <charconv>
#include <new>
#include <stdexcept>

namespace mph::desktop {
namespace {

// The shape of crypto.randomUUID(): 8-4-4-4-12 lower-case hexadecimal digits.
bool is_token(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() == '+') return std::nullopt;
  // The whole text must be digits: "12x" stops early and a value beyond 64 bits reports an error,
  // and both are refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An upload nobody will claim: the part being read, if any, ends in vain and the waiting ones are refused.
void let_go(Upload& upload) {
  // The flag makes the next append return false to whoever still reads a part; clearing the map
  // destroys the waiting parts, which is how their requests get refused.
  upload.broken = true;
  upload.waiting.clear();
}

}  // namespace

std::optional<UploadPart> upload_part(std::string_view path, std::string_view query) {
  if (!path.starts_with(kUploadPath)) return std::nullopt;
  UploadPart part;
  part.token = std::string(path.substr(kUploadPath.size()));
  if (!is_token(part.token)) return std::nullopt;
  std::optional<std::uint64_t> offset, total;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = pair.substr(0, eq);
    std::optional<std::uint64_t>* target = key == "offset" ? &offset : key == "total" ? &total : nullptr;
    // An unknown name or a second "offset" or "total" refuses the whole query.
    if (!target || *target) return std::nullopt;
    *target = number(pair.substr(eq + 1));
    if (!*target) return std::nullopt;
  }
  if (!offset || !total || *offset > *total) return std::nullopt;
  part.offset = *offset;
  part.total = *total;
  return part;
}

Upload::~Upload() {
  if (file >= 0) ::close(file);
}

bool Upload::append(const std::uint8_t* data, std::size_t size) {
  // Compared by subtraction because a sum could wrap; the bytes held never exceed the total. With
  // a total of 10 and 8 held, 3 more break the upload.
  if (broken || size > total - bytes.size()) {
    broken = true;
    return false;
  }
  bytes.insert(bytes.end(), data, data + size);
  return true;
}

void Upload::end_part(bool read, std::chrono::steady_clock::time_point now) {
  receiving = false;
  if (!read) broken = true;
  touched = now;
}

std::unique_ptr<WaitingPart> Upload::next_part() {
  // The map is ordered, so its first entry has the lowest offset. With 6 bytes arrived, a part
  // waiting at 4 overlaps and breaks the upload, while one at 8 just waits for the gap to fill.
  if (!broken && !waiting.empty() && waiting.begin()->first < bytes.size()) broken = true;
  if (broken) {
    waiting.clear();
    return nullptr;
  }
  auto found = waiting.find(bytes.size());
  if (receiving || found == waiting.end()) return nullptr;
  auto part = std::move(found->second);
  waiting.erase(found);
  receiving = true;
  return part;
}

Uploads::Begun Uploads::begin(const UploadPart& part, Clock::time_point now) {
  sweep(now);
  auto found = uploads_.find(part.token);
  std::shared_ptr<Upload> upload;
  if (found == uploads_.end()) {
    if (part.offset != 0) return {};
    upload = std::make_shared<Upload>();
    upload->total = part.total;
    try {
      upload->bytes.reserve(part.total);
    } catch (const std::bad_alloc&) {
      return {};
    } catch (const std::length_error&) {
      return {};
    }
    uploads_.emplace(part.token, upload);
  } else {
    upload = found->second;
    // Offset 0 is refused here because the part that created the upload already took it, even if
    // none of its bytes have arrived yet.
    if (upload->broken || upload->total != part.total || part.offset == 0 || part.offset < upload->bytes.size() ||
        upload->waiting.contains(part.offset) || upload->waiting.size() >= Upload::kMostWaiting) {
      let_go(*upload);
      uploads_.erase(found);
      return {};
    }
  }
  upload->touched = now;
  if (upload->receiving || part.offset != upload->bytes.size()) return {std::move(upload), false};
  // Marked before returning, so another part that begins meanwhile waits instead of being read
  // alongside this one.
  upload->receiving = true;
  return {std::move(upload), true};
}

bool Uploads::begin_written(const std::string& token, std::uint64_t total, int file, Clock::time_point now) {
  sweep(now);
  // The upload owns the descriptor before any check, so each early return closes it through the
  // destructor.
  auto upload = std::make_shared<Upload>();
  upload->file = file;
  if (!is_token(token) || uploads_.contains(token)) return false;
  upload->total = total;
  try {
    upload->bytes.reserve(total);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  upload->receiving = true;  // until its bytes are read from the file
  upload->touched = now;
  uploads_.emplace(token, std::move(upload));
  return true;
}

std::optional<std::pair<int, std::uint64_t>> Uploads::written(std::string_view token, Clock::time_point now) {
  sweep(now);
  auto found = uploads_.find(token);
  if (found == uploads_.end() || found->second->file < 0 || found->second->broken) return std::nullopt;
  // The duplicate stays open for the caller even if the upload is swept and its own descriptor
  // closed during the read.
  const int own = ::dup(found->second->file);
  if (own < 0) return std::nullopt;
  found->second->touched = now;
  return std::pair{own, found->second->total};
}

// Does not sweep first, so a long read is not expired by the very call that delivers it.
bool Uploads::fill(std::string_view token, std::vector<std::uint8_t> bytes, Clock::time_point now) {
  auto found = uploads_.find(token);
  if (found == uploads_.end() || found->second->file < 0 || found->second->broken) return false;
  auto& upload = *found->second;
  ::close(std::exchange(upload.file, -1));
  if (bytes.size() != upload.total) {
    let_go(upload);
    uploads_.erase(found);
    return false;
  }
  upload.bytes = std::move(bytes);
  upload.receiving = false;
  upload.touched = now;
  return true;
}

std::optional<std::vector<std::uint8_t>> Uploads::claim(std::string_view token, Clock::time_point now) {
  sweep(now);
  auto found = uploads_.find(token);
  if (found == uploads_.end()) return std::nullopt;
  auto upload = std::move(found->second);
  // Erased before the completeness check: a claim uses up the token even when it fails.
  uploads_.erase(found);
  if (!upload->complete()) {
    let_go(*upload);
    return std::nullopt;
  }
  return std::move(upload->bytes);
}

void Uploads::drop(std::string_view token) {
  if (auto found = uploads_.find(token); found != uploads_.end()) {
    let_go(*found->second);
    uploads_.erase(found);
  }
}

void Uploads::sweep(Clock::time_point now) {
  std::erase_if(uploads_, [now](const auto& entry) {
    // An upload idle for exactly kKept stays; only a longer gap removes it.
    if (now - entry.second->touched <= kKept) return false;
    let_go(*entry.second);
    return true;
  });
}

void Uploads::clear() {
  for (auto& [token, upload] : uploads_) let_go(*upload);
  uploads_.clear();
}

}  // namespace mph::desktop
