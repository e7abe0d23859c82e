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
// and the destruction read nothing of it before the acquire. The posting
// thread may also be the one that frees it, when its own reference inside
// invokeMethod is the last: the call releases once done, so that the end
// comes after it. The ordering is keyed on this very call object, so it
// covers this hand-over and nothing else.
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
    done();
  }

 private:
  void received() {
#ifdef ROZIR_QUEUED_CALL_TSAN
    __tsan_acquire(this);
#endif
  }
  void done() {
#ifdef ROZIR_QUEUED_CALL_TSAN
    __tsan_release(this);
#endif
  }
  F fn;
};

// A slot functor for a connection from another thread's signal to an object of
// this thread. Qt calls it here, but may free it on the emitting thread: one
// that still held the connection when this thread cut it drops the last
// reference, ordered by Qt's reference count, which the sanitizer cannot see.
// In the TSan build each call releases on the functor when it is done and the
// destruction acquires, so only this functor's own end is ordered.
template <typename F>
class CrossThreadSlot {
 public:
  explicit CrossThreadSlot(F f) : fn(std::move(f)) {}
  CrossThreadSlot(CrossThreadSlot &&other) noexcept(std::is_nothrow_move_constructible_v<F>) : fn(std::move(other.fn)) {
    done();
  }
  CrossThreadSlot(const CrossThreadSlot &) = delete;
  CrossThreadSlot &operator=(const CrossThreadSlot &) = delete;
  CrossThreadSlot &operator=(CrossThreadSlot &&) = delete;
  ~CrossThreadSlot() { received(); }

  // Declared to take only what `fn` takes, so that Qt, which counts how many of
  // a signal's arguments a functor takes, passes no more.
  template <typename... Args>
  auto operator()(Args &&...args) -> decltype(std::declval<F &>()(std::forward<Args>(args)...), void()) {
    received();
    fn(std::forward<Args>(args)...);
    done();
  }

 private:
  void received() {
#ifdef ROZIR_QUEUED_CALL_TSAN
    __tsan_acquire(this);
#endif
  }
  void done() {
#ifdef ROZIR_QUEUED_CALL_TSAN
    __tsan_release(this);
#endif
  }
  F fn;
};

}  // namespace queued_call_detail

// Wraps a lambda connected to a signal that another thread emits; see
// CrossThreadSlot.
template <typename F>
queued_call_detail::CrossThreadSlot<std::decay_t<F>> crossThreadSlot(F &&f) {
  return queued_call_detail::CrossThreadSlot<std::decay_t<F>>(std::decay_t<F>(std::forward<F>(f)));
}

namespace queued_call_detail {

// A functor that calls `slot` on `receiver` with exactly the slot's own
// parameters: Qt then passes the first of the signal's arguments and never
// touches the others (a private signal's tag is no object at all).
template <typename Receiver, typename Slot, typename... Params>
auto slotCaller(Receiver *receiver, Slot slot, QtPrivate::List<Params...>) {
  return [receiver, slot](Params... args) { (receiver->*slot)(std::forward<Params>(args)...); };
}

}  // namespace queued_call_detail

// Connects `signal`, which another thread emits, to the member function `slot`
// of `receiver`, an object of this thread, through a cross-thread slot: Qt may
// free a link that this thread made, called or cut on the emitting thread, when
// the link was cut during an emission (see CrossThreadSlot). As with Qt's own
// connect, the slot may take fewer arguments than the signal.
template <typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection connectAcross(const Sender *sender, Signal signal, Receiver *receiver, Slot slot) {
  using Params = typename QtPrivate::FunctionPointer<Slot>::Arguments;
  return QObject::connect(sender, signal, receiver,
                          crossThreadSlot(queued_call_detail::slotCaller(receiver, slot, Params())));
}

// Runs `f` on the thread of `context`, later, from its event loop; dropped
// when `context` is destroyed first.
template <typename F>
void postQueuedCall(QObject *context, F &&f) {
  using Fn = std::decay_t<F>;
  QMetaObject::invokeMethod(context, queued_call_detail::HandedOver<Fn>(Fn(std::forward<F>(f))), Qt::QueuedConnection);
}
