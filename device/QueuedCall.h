// Hands a call to the thread of a QObject through its event queue.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ROZIR_QUEUED_CALL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROZIR_QUEUED_CALL_TSAN 1
#endif
#endif

#ifdef ROZIR_QUEUED_CALL_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace queued_call_detail {

// The functor as Qt stores it in the posted call. Qt's event queue orders the
// posting thread's writes before the call on the receiving thread, but under a
// lock inside Qt that the thread sanitizer cannot see. In the TSan build the
// functor tells it so itself: the move into Qt's call object is the last thing
// the posting thread writes there (Qt's own fields come first), and the call
// and the destruction on the receiving thread read nothing of it before the
// acquire. The ordering is keyed on this very call object, so it covers this
// hand-over and nothing else.
template <typename F>
class HandedOver {
 public:
  explicit HandedOver(F f) : fn(std::move(f)) {}
  HandedOver(HandedOver &&other) noexcept(std::is_nothrow_move_constructible_v<F>) : fn(std::move(other.fn)) {
#ifdef ROZIR_QUEUED_CALL_TSAN
    __tsan_release(this);
#endif
  }
  HandedOver(const HandedOver &) = delete;
  HandedOver &operator=(const HandedOver &) = delete;
  HandedOver &operator=(HandedOver &&) = delete;
  ~HandedOver() { received(); }

  void operator()() {
    received();
    fn();
  }

 private:
  void received() {
#ifdef ROZIR_QUEUED_CALL_TSAN
    __tsan_acquire(this);
#endif
  }
  F fn;
};

}  // namespace queued_call_detail

// Runs `f` on the thread of `context`, later, from its event loop; dropped
// when `context` is destroyed first.
template <typename F>
void postQueuedCall(QObject *context, F &&f) {
  using Fn = std::decay_t<F>;
  QMetaObject::invokeMethod(context, queued_call_detail::HandedOver<Fn>(Fn(std::forward<F>(f))),
                            Qt::QueuedConnection);
}
