// Shared state objects, one per type, created once at start-up and handed to every command body.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace mph::desktop {

class StateRegistry {
 public:
  // A second object of one type is our own mistake, not a user's: stop at once.
  void add(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(mutex_);
    if (!states_.emplace(type, std::move(state)).second) {
      std::fprintf(stderr, "state for type '%s' is already managed\n", type.name());
      std::abort();
    }
  }

  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) {
      std::fprintf(stderr, "state for type '%s' is not managed\n", typeid(T).name());
      std::abort();
    }
    return *static_cast<T*>(found->second.get());
  }

  template <class T>
  bool has() {
    std::lock_guard lock(mutex_);
    return states_.count(std::type_index(typeid(T))) > 0;
  }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace mph::desktop
