// A loopback plain-HTTP server inside the test process: each path answers with the raw response text it
// was given (status line, headers and body as written), or holds the connection open until the kit goes.
// Requests are counted per path.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Listens on a loopback port and answers each connection on a thread of its own. The acceptor
// thread starts a worker per client, which reads one request head, counts its path, sends the text
// set for it and closes. Routes and counts are shared with the test's thread under one mutex,
// while the waiting loops watch an atomic stop flag. Destruction raises that flag, joins the
// acceptor, then the workers, and closes the listener last.
class PlainHttpKit {
 public:
  static constexpr const char* kHold = "";  // a route answered with nothing, ever

  PlainHttpKit() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: the port was left at zero, so the system picks a free one at bind, and
    // getsockname then writes it back into the address.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on the loopback");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the listener is ready for the thread to use.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~PlainHttpKit() {
    stop_ = true;
    // Joined before the workers are walked, because the acceptor may still be adding to that
    // vector.
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }
  PlainHttpKit(const PlainHttpKit&) = delete;
  PlainHttpKit& operator=(const PlainHttpKit&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void answer(const std::string& path, std::string response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }
  // A complete response with the body's length.
  static std::string response(int status, const std::string& type, const std::string& body,
                              const std::string& extra_headers = "") {
    // Extra headers must each end in CRLF, as the blank line follows them directly. The length
    // counts bytes: a body of "ok" gives 2.
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" +
           body;
  }

  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Looking up a path not yet requested inserts it with a count of zero.
    return counts_[path];
  }

 private:
  bool wait_readable(int fd) {
    pollfd poll_fd{fd, POLLIN, 0};
    while (!stop_) {
      // The 20 ms limit bounds how long a stop goes unnoticed. A hang-up also counts as readable,
      // and the read that follows then reports it.
      if (::poll(&poll_fd, 1, 20) > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listener_)) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) workers_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string request;
    char buffer[4096];
    // Searches the whole text each time, so an end marker split across two reads is still found.
    while (request.find("\r\n\r\n") == std::string::npos && wait_readable(client)) {
      ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const auto start = request.find(' ');
    const auto end = start == std::string::npos ? start : request.find(' ', start + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the two characters "/a". A query
    // string stays part of the path.
    const std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    std::string reply;
    {
      // Covers the count and the copy of the reply but not the sending, so a slow client can't
      // hold up the others. The count is already raised when the client gets its answer.
      std::lock_guard lock(mutex_);
      ++counts_[path];
      auto found = routes_.find(path);
      reply = found == routes_.end() ? response(404, "text/plain", "none") : found->second;
    }
    if (reply.empty()) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      std::string_view rest = reply;
      while (!rest.empty()) {
        // Without MSG_NOSIGNAL a client that has gone away could end the whole test process with
        // SIGPIPE. A partial send is continued from where it stopped.
        ssize_t put = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (put <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(put));
      }
    }
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only, then joined by the destructor
  std::mutex mutex_;
  std::map<std::string, std::string> routes_;
  std::map<std::string, int> counts_;
};

}  // namespace testing_support
