#pragma once
// Ending, for good, the reads of a thread that waits inside read(2) on a
// descriptor. The descriptor is replaced (dup2) by the read end of an empty
// pipe without a writer, and the thread gets a signal whose handler does
// nothing: a read already waiting is interrupted, and its restart
// (SA_RESTART) finds the empty pipe, as does any later read. Both return 0.
// This costs the reads nothing: no poll before each one, no extra descriptor
// to wait on.

#include <pthread.h>

// Installs the wake signal's handler and makes the empty pipe, once for the
// process; later calls answer as the first did. False when either fails.
bool prepareReadWake();

// The calling thread takes the wake signal from now on. A thread that is to
// be woken calls it itself: a starter may hand the program a mask that blocks
// every signal, and threads inherit it.
bool acceptReadWake();

// Ends the reads of `fd` by `reader` as described above. `fd` stays open (on
// the empty pipe) until its owner closes it; `reader` must not have been
// joined. Only after prepareReadWake() returned true.
void endReads(int fd, pthread_t reader);
