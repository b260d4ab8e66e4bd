/* The C baseline of a serial port: bytes copied raw between a
 * pseudo-terminal and the program's standard streams, as a program without
 * JSON or base64 would. A thread per direction: pty -> standard output in
 * reads of up to 8192 bytes (the host's read size), standard input -> pty.
 *
 * Usage: pty_relay PTY_PATH
 * Writes "ready" to standard error once the line is open and raw. Ends when
 * standard input ends. */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

static int line;

static int write_all(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, (size_t)size);
    if (written <= 0) return -1;
    data += written;
    size -= written;
  }
  return 0;
}

static void* receive(void* unused) {
  (void)unused;
  static char buffer[8192];
  for (;;) {
    ssize_t got = read(line, buffer, sizeof buffer);
    if (got <= 0 || write_all(STDOUT_FILENO, buffer, got) != 0) return NULL;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PTY_PATH\n", argv[0]);
    return 2;
  }
  line = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios settings;
  if (line < 0 || tcgetattr(line, &settings) != 0) {
    perror(argv[1]);
    return 1;
  }
  cfmakeraw(&settings);
  tcsetattr(line, TCSANOW, &settings);
  pthread_t receiver;
  pthread_create(&receiver, NULL, receive, NULL);
  fprintf(stderr, "ready\n");

  static char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0 || write_all(line, buffer, got) != 0) break;
  }
  return 0;
}
