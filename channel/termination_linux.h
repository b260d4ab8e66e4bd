#pragma once
// For the POSIX waits of this platform (poll): a descriptor that becomes
// readable when a termination request is in, and stays readable from then on.
// -1 (which poll ignores) before installTerminationHandling or where it was
// never called, as in tests that run the host inside their own process.

int terminationWaitDescriptor();
