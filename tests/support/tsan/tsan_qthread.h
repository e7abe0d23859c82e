// The thread-end ordering the TSan build teaches the sanitizer (see
// tsan_qthread_hooks.cpp).
#pragma once

namespace rozir_tsan {

// Right after a QThread is constructed, before its owner connects anything:
// `finished` releases on the thread object on the ending thread, a queued acquire
// reaches the object's own thread ahead of every queued slot the owner connects
// later (a results handler run on the GUI thread), and the thread, once started,
// releases again as Qt finishes it, past the owner's own `finished` slots.
void watchThreadEnd(void *thread);

// Right before each start: puts back what a wildcard disconnect of the thread's
// signals removed. Returns what afterThreadStart() needs.
unsigned beforeThreadStart(void *thread);

// Right after each start: waits (bounded) until the new thread carries its mark.
void afterThreadStart(void *thread, unsigned marksBefore);

// Whether the caller runs on that QThread.
bool isCurrentThread(void *thread);

}  // namespace rozir_tsan
