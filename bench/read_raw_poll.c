/* A page that polls with "read_raw", written in C: what bench/hid_receive.py's
 * polled reader does, one request at a time, without the Python page's own
 * cost. It shows how fast the host lets a page poll, apart from the page.
 *
 * Usage: read_raw_poll HOST NODE COUNT TIMEOUT_MS
 * Starts HOST, opens NODE, prints "ready", then asks
 * ["read_raw", NODE, 64, 100] over and over until COUNT distinct reports have
 * come or none came for TIMEOUT_MS, and prints one line per report as
 * hidraw_read_loop does: its first two 8-byte little-endian numbers (the
 * bench's sequence number and send time) and the CLOCK_MONOTONIC time its
 * reply was read, in nanoseconds. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static int to_host = -1, from_host = -1;
static char input[1 << 16];
static size_t input_start, input_end;

static void write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(to_host, data, size);
    if (written <= 0) exit(1);
    data += written;
    size -= (size_t)written;
  }
}

/* The next frame's body, NUL-terminated; valid until the next call. */
static char* next_frame(uint32_t* length) {
  for (;;) {
    if (input_end - input_start >= 4) {
      memcpy(length, input + input_start, 4);
      if (*length + 5 > sizeof input) exit(1);
      if (input_end - input_start >= 4 + (size_t)*length) {
        char* body = input + input_start + 4;
        input_start += 4 + (size_t)*length;
        return body;
      }
    }
    memmove(input, input + input_start, input_end - input_start);
    input_end -= input_start;
    input_start = 0;
    ssize_t got = read(from_host, input + input_end, sizeof input - 1 - input_end);
    if (got <= 0) exit(1);
    input_end += (size_t)got;
  }
}

/* The result of request `id`: the text after ["@","id", up to "]\n". */
static char* call(const char* request, unsigned id, uint32_t* result_length) {
  char frame[512];
  uint32_t length = (uint32_t)snprintf(frame + 4, sizeof frame - 4, "[\"%u\",%s]", id, request);
  memcpy(frame, &length, 4);
  write_all(frame, 4 + (size_t)length);
  char head[32];
  int head_size = snprintf(head, sizeof head, "[\"@\",\"%u\",", id);
  for (;;) {
    uint32_t body_length;
    char* body = next_frame(&body_length);
    if (body_length > (uint32_t)head_size + 2 && memcmp(body, head, (size_t)head_size) == 0) {
      *result_length = body_length - (uint32_t)head_size - 2;
      return body + head_size;
    }
  }
}

static int decode_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : c == '/' ? 63 : 0;
}

/* The first 16 bytes of the base64 text (24 characters). */
static void decode16(const char* text, unsigned char* out) {
  for (int group = 0; group < 6; ++group) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 6 | (uint32_t)decode_value(text[group * 4 + i]);
    unsigned char bytes[3] = {(unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
    for (int i = 0; i < 3 && group * 3 + i < 16; ++i) out[group * 3 + i] = bytes[i];
  }
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s HOST NODE COUNT TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  const long count = atol(argv[3]);
  const uint64_t idle_ns = (uint64_t)atol(argv[4]) * 1000000u;
  int in[2], out[2];
  if (pipe(in) || pipe(out)) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t host;
  char* host_argv[] = {argv[1], NULL};
  if (posix_spawn(&host, argv[1], &actions, NULL, host_argv, environ) != 0) return 1;
  close(in[0]);
  close(out[1]);
  to_host = in[1];
  from_host = out[0];

  char request[400];
  unsigned id = 0;
  uint32_t length;
  snprintf(request, sizeof request, "[\"hid_open_raw\",\"%s\"]", argv[2]);
  char* result = call(request, ++id, &length);
  if (length != 4 || memcmp(result, "true", 4) != 0) return 1;
  snprintf(request, sizeof request, "[\"read_raw\",\"%s\",64,100]", argv[2]);
  printf("ready\n");
  fflush(stdout);

  static uint64_t sequence[1 << 20], sent_at[1 << 20], read_at[1 << 20];
  long got = 0;
  uint64_t last = UINT64_MAX, idle_since = now_ns();
  while (got < count && got < (1 << 20) && now_ns() - idle_since < idle_ns) {
    result = call(request, ++id, &length);
    uint64_t at = now_ns();
    if (length < 26) continue; /* "" */
    unsigned char report[16];
    decode16(result + 1, report);
    uint64_t number;
    memcpy(&number, report, 8);
    if (number == last) continue; /* nothing new: the previous report again */
    sequence[got] = number;
    memcpy(&sent_at[got], report + 8, 8);
    read_at[got++] = at;
    last = number;
    idle_since = at;
  }
  close(to_host);
  waitpid(host, NULL, 0);
  for (long i = 0; i < got; ++i) {
    printf("%llu %llu %llu\n", (unsigned long long)sequence[i], (unsigned long long)sent_at[i],
           (unsigned long long)read_at[i]);
  }
  return 0;
}
