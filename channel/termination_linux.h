#pragma once
// For the POSIX waits of this platform (poll): a descriptor that becomes
// readable when a termination request is in, and stays readable from then on.
// -1 (which poll ignores) before installTerminationHandling or where it was
// never called, as in tests that run the host inside their own process.

int terminationWaitDescriptor();

// The request that terminationRequest() has already seen, or null: no system
// call, for a reader that waits inside read() and must not pay one per read.
// A wait that finds the descriptor above readable records the request with
// terminationRequest(), so that the next read does not begin.
const char* knownTerminationRequest();
