#pragma once

// Reference counting for the device's objects, with Direct3D's rules: Create and Get hand out a
// reference, Release drops one, the object goes at zero.

#include <atomic>
#include <cstdint>
#include <utility>

namespace mv::gfx::gles {

// Holds one reference to an object with AddRef/Release.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) object_->Release();
  }
  // Takes over a reference the caller already owns.
  static Ref Adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const Ref& other) const { return object_ == other.object_; }
  // Hands a new reference out through an out-pointer, as Get... calls do.
  template <typename U>
  void CopyTo(U** out) const {
    if (object_) object_->AddRef();
    *out = object_;
  }

 private:
  T* object_ = nullptr;
};

// An object that counts its own references.
template <typename Interface>
class Counted : public Interface {
 public:
  std::uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  std::uint32_t Release() override {
    std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~Counted() override = default;

 private:
  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace mv::gfx::gles
