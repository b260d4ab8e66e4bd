/* The least a program can do to speak the host's protocol for pushed HID
 * input reports: it reads a hidraw node as the host does and writes every
 * report as a base64 "hidRecv" event in a native-messaging frame, and
 * nothing else of the host's (no command table, no JSON parser, no checks,
 * no queue for a slow page). This is the floor of the protocol for the HID
 * receive figures, as event_relay.c is for serial.
 *
 * Reading as the host does: a thread waits with poll on the node and on a
 * stop eventfd, then reads every report waiting (one read() each, at most 64
 * reports or 64 KiB), and writes their events with one write. Replies and
 * events share one lock, so that frames never interleave.
 *
 * Usage: hid_event_relay
 * Answers every request ["id", [command, ...]] with true, and:
 *   ["hid_open_raw", PATH]  opens PATH (the first time; true or false)
 *   ["hid_recv_start", PATH] starts the events
 *   ["hid_recv_stop", PATH]  stops them; no event follows the reply
 *   ["hid_recv_counts", PATH] answers {"dropped":0,"read":N,"sent":N}, as
 *                           the host does: reports read, events written
 * Ends when standard input ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "frames.h"

enum {
  kMaxReports = 64,
  kMaxBytes = 64 * 1024,
  kLargestReport = 16384,
  kPrefixSize = 512,
};

static int node = -1;
static int stop_fd = -1;
static char prefix[kPrefixSize];  /* ["hidRecv","PATH"," */
static size_t prefix_size;
static pthread_mutex_t output_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned long long reports_read, events_sent; /* under output_lock */

/* One frame per report, appended at `out`; returns its end. */
static char* put_event(char* out, const unsigned char* report, size_t size) {
  char* body = out + 4;
  memcpy(body, prefix, prefix_size);
  size_t text = encode(report, size, body + prefix_size);
  memcpy(body + prefix_size + text, "\"]\n", 3);
  uint32_t length = (uint32_t)(prefix_size + text + 3);
  memcpy(out, &length, 4);
  return body + length;
}

static void* receive(void* unused) {
  (void)unused;
  static unsigned char bytes[kMaxBytes + kLargestReport];
  static size_t ends[kMaxReports];
  static char frames[kMaxReports * (4 + kPrefixSize + 3) + (kMaxBytes + kLargestReport) / 3 * 4 + 4];
  for (;;) {
    struct pollfd ready[2] = {{stop_fd, POLLIN, 0}, {node, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return NULL;
    }
    if (ready[0].revents != 0) return NULL;
    size_t count = 0, used = 0;
    int ended = 0;
    while (count < kMaxReports && used < kMaxBytes) {
      ssize_t got = read(node, bytes + used, kLargestReport);
      if (got > 0) {
        used += (size_t)got;
        ends[count++] = used;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      ended = got < 0 && errno != EAGAIN;
      break;
    }
    char* out = frames;
    for (size_t i = 0, start = 0; i < count; start = ends[i++]) out = put_event(out, bytes + start, ends[i] - start);
    pthread_mutex_lock(&output_lock);
    reports_read += count;
    if (count > 0 && write_all(STDOUT_FILENO, frames, (size_t)(out - frames)) == 0) events_sent += count;
    pthread_mutex_unlock(&output_lock);
    if (ended) return NULL; /* unplugged */
  }
}

/* Element 1 of the call: ["id",["command","PATH",...]] gives PATH. */
static int path_of(const char* request, char* path, size_t size) {
  const char* call = strchr(request, '[');
  call = call ? strchr(call + 1, '[') : NULL;
  const char* name_end = call ? strchr(call + 2, '"') : NULL;
  const char* start = name_end ? strchr(name_end + 1, '"') : NULL;
  const char* end = start ? strchr(start + 1, '"') : NULL;
  if (end == NULL || (size_t)(end - start - 1) >= size) return -1;
  memcpy(path, start + 1, (size_t)(end - start - 1));
  path[end - start - 1] = '\0';
  return 0;
}

static int open_node(const char* request) {
  char path[256];
  if (path_of(request, path, sizeof path) != 0) return -1;
  node = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (node < 0) return -1;
  prefix_size = (size_t)snprintf(prefix, sizeof prefix, "[\"hidRecv\",\"%s\",\"", path);
  return 0;
}

int main(void) {
  make_pairs();
  stop_fd = eventfd(0, EFD_CLOEXEC);
  static char request[65536];
  int receiving = 0;
  pthread_t receiver;
  const char* id;
  int id_size;
  while (read_request(request, sizeof request, &id, &id_size) == 0) {
    const char* result = "true";
    char counts[128];
    if (strstr(request, "\"hid_open_raw\"") != NULL) {
      if (node >= 0 || open_node(request) != 0) result = "false";
    } else if (strstr(request, "\"hid_recv_start\"") != NULL && node >= 0 && !receiving) {
      receiving = pthread_create(&receiver, NULL, receive, NULL) == 0;
    } else if (strstr(request, "\"hid_recv_stop\"") != NULL && receiving) {
      uint64_t one = 1;
      if (write(stop_fd, &one, sizeof one) != sizeof one) return 1;
      pthread_join(receiver, NULL);
      receiving = 0;
      uint64_t taken;
      if (read(stop_fd, &taken, sizeof taken) != sizeof taken) return 1;
    } else if (strstr(request, "\"hid_recv_counts\"") != NULL) {
      pthread_mutex_lock(&output_lock);
      snprintf(counts, sizeof counts, "{\"dropped\":0,\"read\":%llu,\"sent\":%llu}", reports_read, events_sent);
      pthread_mutex_unlock(&output_lock);
      result = counts;
    }
    char reply[256];
    const size_t size = frame_reply(reply, sizeof reply, id, id_size, result);
    pthread_mutex_lock(&output_lock);
    int failed = write_all(STDOUT_FILENO, reply, size);
    pthread_mutex_unlock(&output_lock);
    if (failed) break;
  }
  return 0;
}
