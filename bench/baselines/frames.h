/* What the C baselines that speak the host's protocol share: reading and
 * writing whole buffers, and base64 through a table of character pairs, as
 * the host encodes. Included by one program each: everything is static. */
#ifndef KORVANE_BENCH_FRAMES_H
#define KORVANE_BENCH_FRAMES_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static char pairs[4096][2]; /* every 12 bits as two characters */

static int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return -1;
    data += written;
    size -= (size_t)written;
  }
  return 0;
}

static int read_all(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t got = read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    data += got;
    size -= (size_t)got;
  }
  return 0;
}

/* The next request frame from standard input into `request`, ended by a
 * NUL, and its id: the first JSON string, quotes and all, `*id_size` long.
 * -1 at the end of input, and for a frame too long or without an id. */
static int read_request(char* request, size_t size, const char** id, int* id_size) {
  uint32_t length;
  if (read_all(STDIN_FILENO, (char*)&length, 4) != 0 || length >= size) return -1;
  if (read_all(STDIN_FILENO, request, length) != 0) return -1;
  request[length] = '\0';
  const char* start = strchr(request, '"');
  const char* end = start ? strchr(start + 1, '"') : NULL;
  if (end == NULL || end - start > 64) return -1;
  *id = start;
  *id_size = (int)(end - start + 1);
  return 0;
}

/* The reply ["@",id,result] as a frame in `out`; returns its whole size. */
static size_t frame_reply(char* out, size_t size, const char* id, int id_size, const char* result) {
  int text = snprintf(out + 4, size - 4, "[\"@\",%.*s,%s]\n", id_size, id, result);
  uint32_t length = (uint32_t)text;
  memcpy(out, &length, 4);
  return 4 + (size_t)text;
}

static void make_pairs(void) {
  for (int v = 0; v < 4096; ++v) {
    pairs[v][0] = kAlphabet[v >> 6];
    pairs[v][1] = kAlphabet[v & 63];
  }
}

/* Three bytes at a time, through the table of character pairs. */
static size_t encode(const unsigned char* in, size_t size, char* out) {
  char* start = out;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8 | in[i + 2];
    memcpy(out, pairs[v >> 12], 2);
    memcpy(out + 2, pairs[v & 4095], 2);
    out += 4;
  }
  if (size - i == 1) {
    unsigned v = (unsigned)in[i] << 16;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (size - i == 2) {
    unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = '=';
  }
  return (size_t)(out - start);
}

#endif
