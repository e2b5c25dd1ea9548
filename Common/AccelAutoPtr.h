// Sole owner of one object. The deleter is fixed where the pointer is handed
// over, so the owner can be destroyed where the object's type is incomplete
// (the socket owns its relay ciphers without every user of the socket
// seeing the cipher library).
#pragma once

namespace Accel {

template <class T>
class auto_ptr {
 public:
  auto_ptr() = default;
  ~auto_ptr() { reset(); }
  auto_ptr(const auto_ptr&) = delete;
  auto_ptr& operator=(const auto_ptr&) = delete;

  void reset() {
    if (m_object) m_delete(m_object);
    m_object = nullptr;
  }
  void reset(T* object) {
    reset();
    m_object = object;
    m_delete = [](T* owned) { delete owned; };
  }
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
  void (*m_delete)(T*) = nullptr;
};

}  // namespace Accel
