/* pty_relay's receiving half, speaking the host's protocol: what arrives on
 * a pseudo-terminal leaves as "serialRecv" events, base64 in JSON in
 * native-messaging frames. It reads as the host does: a read that brings
 * 1 KiB or more reads on as far as TIOCINQ says the line's buffer reaches,
 * up to 16 KiB, and the whole goes out as one event. This is the floor of
 * the protocol for the serial receive figure: the relay's work plus the
 * encoding and a third more bytes for the reader to decode, and nothing of
 * the host's own (no command table, no JSON parser, no checks, no locks).
 *
 * Usage: event_relay
 * Answers every request with true; the first request that names a
 * "serial_open_raw" port opens it raw, and the next request starts the
 * events. Ends when standard input ends. */
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "frames.h"

enum { kReadSize = 8192, kBusyRead = 1024, kMaxChunk = 16384 };

static int line = -1;
static char prefix[512];
static size_t prefix_size;

static void* receive(void* unused) {
  (void)unused;
  static unsigned char bytes[kMaxChunk];
  static char frame[4 + sizeof prefix + kMaxChunk / 3 * 4 + 8];
  memcpy(frame + 4, prefix, prefix_size);
  for (;;) {
    ssize_t got = read(line, bytes, kReadSize);
    if (got <= 0) return NULL;
    int waiting = 0;
    while (got >= kBusyRead && got < kMaxChunk && ioctl(line, TIOCINQ, &waiting) == 0 && waiting > 0) {
      size_t want = (size_t)waiting < (size_t)(kMaxChunk - got) ? (size_t)waiting : (size_t)(kMaxChunk - got);
      ssize_t more = read(line, bytes + got, want);
      if (more <= 0) break;
      got += more;
    }
    size_t text = encode(bytes, (size_t)got, frame + 4 + prefix_size);
    memcpy(frame + 4 + prefix_size + text, "\"]\n", 3);
    uint32_t length = (uint32_t)(prefix_size + text + 3);
    memcpy(frame, &length, 4);
    if (write_all(STDOUT_FILENO, frame, 4 + length) != 0) return NULL;
  }
}

/* The port named in ["id",["serial_open_raw","PATH",...]], opened raw. */
static int open_port(const char* request) {
  const char* name = strstr(request, "\"serial_open_raw\",\"");
  if (name == NULL) return 0;
  name += strlen("\"serial_open_raw\",\"");
  const char* end = strchr(name, '"');
  if (end == NULL || (size_t)(end - name) > 256) return -1;
  char path[257];
  memcpy(path, name, (size_t)(end - name));
  path[end - name] = '\0';
  line = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios settings;
  if (line < 0 || tcgetattr(line, &settings) != 0) return -1;
  cfmakeraw(&settings);
  tcsetattr(line, TCSANOW, &settings);
  prefix_size = (size_t)snprintf(prefix, sizeof prefix, "[\"serialRecv\",\"%s\",\"", path);
  return 1;
}

int main(void) {
  make_pairs();
  static char request[65536];
  int receiving = 0;
  pthread_t receiver;
  const char* id;
  int id_size;
  while (read_request(request, sizeof request, &id, &id_size) == 0) {
    char reply[128];
    const size_t size = frame_reply(reply, sizeof reply, id, id_size, "true");
    int opened = line < 0 ? open_port(request) : 0;
    if (opened < 0) return 1;
    if (write_all(STDOUT_FILENO, reply, size) != 0) break;
    if (opened == 0 && line >= 0 && !receiving) {
      receiving = pthread_create(&receiver, NULL, receive, NULL) == 0;
    }
  }
  return 0;
}
