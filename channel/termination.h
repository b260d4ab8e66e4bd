#pragma once
// Requests from outside the protocol to end the host: on POSIX systems the
// signals SIGTERM (a browser that lets go of its host sends it), SIGINT and
// SIGHUP (a terminal). A request ends the request loop the way end of input
// does, so every device is closed as at any other end and the exit status is 0.
//
// Waits on the standard streams and on devices give up once a request is in
// (see stream_io.h; the platform's HID layer does the same for its reads).

// Takes over the termination signals. Main thread only, before any other
// thread starts: threads started later inherit what this sets up.
void installTerminationHandling();

// The name of the signal that asked the host to end ("SIGTERM"), or null
// while none has. Any thread.
const char* terminationRequest();
