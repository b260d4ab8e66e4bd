/* The baseline of bench/hid_receive.py: the least a program can do to take
 * input reports from a hidraw node, a blocking read() per report.
 *
 * Usage: hidraw_read_loop NODE COUNT TIMEOUT_MS
 * Reads until COUNT reports have come or none came for TIMEOUT_MS, and
 * prints one line per report: its first two 8-byte little-endian numbers
 * (the bench's sequence number and send time) and the CLOCK_MONOTONIC time
 * it was read, in nanoseconds. The bench does the arithmetic. */
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s NODE COUNT TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  const long count = atol(argv[2]);
  const int timeout_ms = atoi(argv[3]);
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  /* Ready before the bench starts sending. */
  printf("ready\n");
  fflush(stdout);

  static uint64_t sequence[1 << 20];
  static uint64_t sent_at[1 << 20];
  static uint64_t read_at[1 << 20];
  long got = 0;
  unsigned char report[16384];
  while (got < count && got < (1 << 20)) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) break;
    ssize_t n = read(fd, report, sizeof report);
    if (n < 16) break;
    read_at[got] = now_ns();
    memcpy(&sequence[got], report, 8);
    memcpy(&sent_at[got], report + 8, 8);
    ++got;
  }
  /* Printing after the loop keeps stdio out of the timing. */
  for (long i = 0; i < got; ++i)
    printf("%llu %llu %llu\n", (unsigned long long)sequence[i], (unsigned long long)sent_at[i],
           (unsigned long long)read_at[i]);
  close(fd);
  return 0;
}
