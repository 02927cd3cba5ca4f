#pragma once

// Holds one reference of a device object (texture, surface, buffer, device) and gives it back
// when it goes, so an early return never leaks a reference and a reload never forgets one.
//
// Creation and every Get... call hand out a reference: pass out() to them.

#include <utility>

namespace mv::gfx {

template <typename T>
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Held() { reset(); }

  void reset() {
    if (object_) object_->Release();
    object_ = nullptr;
  }
  // Drops what is held and gives the slot to a call that hands out a reference.
  T** out() {
    reset();
    return &object_;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace mv::gfx
