#pragma once
// Owning pointers for the GLib-based objects the windows hold.

#include <glib-object.h>

#include <utility>

namespace valdrenhof::gui {

// Holds one reference to a GObject and drops it with g_object_unref.
// adopt() takes over a reference the caller already owns (a "transfer full"
// return); retain() adds one of its own.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  static GObjectPtr retain(T* p) {
    if (p != nullptr) g_object_ref(p);
    return GObjectPtr(p);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  void reset() {
    if (p_ != nullptr) g_object_unref(std::exchange(p_, nullptr));
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A g_malloc'ed C string, released with g_free.
class GCharPtr {
 public:
  explicit GCharPtr(char* p = nullptr) : p_(p) {}
  GCharPtr(GCharPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(p_); }
  const char* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  char* p_;
};

}  // namespace valdrenhof::gui
