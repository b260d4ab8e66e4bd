#pragma once

// How long a test waits for something that should come: a reply, an event,
// a log line, bytes on a line. Generous, because the suites run beside a
// virtual machine and sanitizer builds on two loaded cores, and a wait that
// succeeds returns as soon as its answer is there. Checks that something
// does NOT come pass their own short timeouts.
constexpr int kReplyWaitMs = 30000;
