/* Measures one figure of one program over real pipes and pseudo-terminals,
 * and prints it as one number. bench/compare.py runs it for the host and for
 * the C baselines alternately; the driver itself knows nothing of rounds.
 *
 * Usage: driver FIGURE SIZE -- PROGRAM [ARGS...]
 *
 *   pipelined N      "version" requests written back to back by one thread,
 *                    replies read by another; prints requests per second.
 *   roundtrip N      one request at a time; prints the median round trip, us.
 *   startup N        start the program, send one request, read its reply;
 *                    prints the median of N starts, ms.
 *   exit-pipes-wall N  the same, but the input is closed once the reply has
 *                    come, and the clock stops when the program has ended.
 *   exit-file-wall N, exit-file-cpu N, exit-file-faults N
 *                    start-up as a tool outside sees it (perf stat PROGRAM
 *                    < request > /dev/null): standard input a file holding
 *                    one request, output /dev/null, until the program has
 *                    ended; the median of N starts of the wall time (ms),
 *                    of the CPU time, user and system, from wait4 (ms), or
 *                    of the page faults, minor and major.
 *   serial-recv MB   MB written into a pty; the program passes them on
 *                    ("serialRecv" events, or raw); prints payload MB/s.
 *   serial-send MB   MB handed to the program ("serial_send_raw" requests of
 *                    48 KiB, or raw) and read from the pty; prints MB/s.
 *   event-latency N  one byte into the pty until the program's output for it
 *                    is read, N times; prints the median, us.
 *   memory PORTS     peak resident memory (VmHWM, kB) once the program has
 *                    answered one request and, with PORTS > 0, had PORTS
 *                    ports receiving 1 MB each.
 *
 * A program is taken for the host when its name ends in "KorvaneDeviceHost"
 * (or "event_relay", which speaks the protocol for serial-recv only); then
 * the serial figures speak the protocol (the pty's name goes in
 * "serial_open_raw"). Otherwise it is a baseline: frame_echo for the
 * channel figures, pty_relay (the pty's name as its last argument) for the
 * serial ones. Every byte that comes back is checked; a wrong one ends the driver
 * with status 1. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int ends_with(const char* text, const char* end) {
  size_t size = strlen(text), end_size = strlen(end);
  return size >= end_size && strcmp(text + size - end_size, end) == 0;
}

static const char kVersion[] = "[\"1\",[\"version\"]]";
static const char kVersionReply[] = "[\"@\",\"1\",\"2.1.2.1\"]\n";
enum { kSendChunk = 48 * 1024, kWindow = 4 << 20 };

static void fail(const char* what) {
  fprintf(stderr, "driver: %s\n", what);
  exit(1);
}

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int compare_doubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, size_t count) {
  qsort(values, count, sizeof *values, compare_doubles);
  return values[count / 2];
}

static void write_all(int fd, const void* data, size_t size) {
  const char* bytes = data;
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write failed");
    bytes += written;
    size -= (size_t)written;
  }
}

/* ---- the program under test ---- */

typedef struct {
  pid_t pid;
  int input;   /* its standard input */
  int output;  /* its standard output */
  int log;     /* its standard error, or -1 (then /dev/null) */
} program_t;

static char** program_argv;
static int is_host;

static program_t start_program(char** argv, int keep_log) {
  int in[2], out[2], err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || (keep_log && pipe2(err, O_CLOEXEC))) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (keep_log) {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  program_t program = {0, in[1], out[0], err[0]};
  if (posix_spawn(&program.pid, argv[0], &actions, NULL, argv, environ) != 0) fail("cannot start the program");
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (keep_log) close(err[1]);
  return program;
}

static void end_program(program_t* program) {
  if (program->input >= 0) close(program->input);
  int status;
  waitpid(program->pid, &status, 0);
  close(program->output);
  if (program->log >= 0) close(program->log);
}

/* ---- frames ---- */

static size_t put_frame(char* out, const char* body, uint32_t length) {
  memcpy(out, &length, 4);
  memcpy(out + 4, body, length);
  return 4 + (size_t)length;
}

static void send_frame(int fd, const char* body, size_t length) {
  char* frame = malloc(length + 4);
  write_all(fd, frame, put_frame(frame, body, (uint32_t)length));
  free(frame);
}

/* Reads from a descriptor through a buffer; hands out whole frames. */
typedef struct {
  int fd;
  char* buffer;
  size_t capacity, start, end;
} reader_t;

static reader_t make_reader(int fd) {
  reader_t reader = {fd, malloc(4 << 20), 4 << 20, 0, 0};
  return reader;
}

static void fill(reader_t* reader, size_t wanted) {
  if (reader->start + wanted > reader->capacity) {
    memmove(reader->buffer, reader->buffer + reader->start, reader->end - reader->start);
    reader->end -= reader->start;
    reader->start = 0;
  }
  while (reader->end - reader->start < wanted) {
    ssize_t got = read(reader->fd, reader->buffer + reader->end, reader->capacity - reader->end);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fail("the program's output ended");
    reader->end += (size_t)got;
  }
}

/* The next frame's body; valid until the next call. */
static const char* next_frame(reader_t* reader, uint32_t* length) {
  fill(reader, 4);
  memcpy(length, reader->buffer + reader->start, 4);
  fill(reader, 4 + (size_t)*length);
  const char* body = reader->buffer + reader->start + 4;
  reader->start += 4 + (size_t)*length;
  return body;
}

/* A reply to kVersion: the host's, or the echo's. */
static void check_reply(const char* body, uint32_t length) {
  int host_reply = length == sizeof kVersionReply - 1 && memcmp(body, kVersionReply, length) == 0;
  int echo = length == sizeof kVersion - 1 && memcmp(body, kVersion, length) == 0;
  if (!host_reply && !echo) fail("unexpected reply");
}

/* The host's reply to request `id`, skipping events; returns the result's text. */
static const char* host_call(program_t* host, reader_t* reader, const char* request, const char* id) {
  send_frame(host->input, request, strlen(request));
  char prefix[64];
  snprintf(prefix, sizeof prefix, "[\"@\",\"%s\",", id);
  for (;;) {
    uint32_t length;
    const char* body = next_frame(reader, &length);
    if (length > strlen(prefix) && memcmp(body, prefix, strlen(prefix)) == 0) return body + strlen(prefix);
  }
}

/* ---- channel figures ---- */

typedef struct {
  int fd;
  const char* data;
  size_t size;
} writer_job_t;

static void* write_job(void* argument) {
  writer_job_t* job = argument;
  for (size_t done = 0; done < job->size; done += 65536) {
    size_t piece = job->size - done < 65536 ? job->size - done : 65536;
    write_all(job->fd, job->data + done, piece);
  }
  return NULL;
}

static double pipelined(long count) {
  size_t frame_size = 4 + sizeof kVersion - 1;
  char* requests = malloc(frame_size * (size_t)count);
  for (long i = 0; i < count; ++i) put_frame(requests + (size_t)i * frame_size, kVersion, sizeof kVersion - 1);
  program_t program = start_program(program_argv, 0);
  reader_t reader = make_reader(program.output);
  /* One request first: the program's start-up is not part of this figure. */
  send_frame(program.input, kVersion, sizeof kVersion - 1);
  uint32_t length;
  const char* body = next_frame(&reader, &length);
  check_reply(body, length);

  writer_job_t job = {program.input, requests, frame_size * (size_t)count};
  pthread_t writer;
  double start = now_s();
  pthread_create(&writer, NULL, write_job, &job);
  for (long i = 0; i < count; ++i) {
    body = next_frame(&reader, &length);
    check_reply(body, length);
  }
  double elapsed = now_s() - start;
  pthread_join(writer, NULL);
  end_program(&program);
  free(requests);
  free(reader.buffer);
  return (double)count / elapsed;
}

static double roundtrip(long count) {
  program_t program = start_program(program_argv, 0);
  reader_t reader = make_reader(program.output);
  char frame[64];
  size_t frame_size = put_frame(frame, kVersion, sizeof kVersion - 1);
  double* times = malloc(sizeof(double) * (size_t)count);
  for (long i = -count / 10; i < count; ++i) { /* the first tenth warms up */
    double start = now_s();
    write_all(program.input, frame, frame_size);
    uint32_t length;
    const char* body = next_frame(&reader, &length);
    if (i >= 0) times[i] = now_s() - start;
    check_reply(body, length);
  }
  double result = median(times, (size_t)count) * 1e6;
  end_program(&program);
  free(times);
  free(reader.buffer);
  return result;
}

static double startup(long count) {
  char frame[64];
  size_t frame_size = put_frame(frame, kVersion, sizeof kVersion - 1);
  double* times = malloc(sizeof(double) * (size_t)count);
  for (long i = 0; i < count; ++i) {
    double start = now_s();
    program_t program = start_program(program_argv, 0);
    write_all(program.input, frame, frame_size);
    reader_t reader = make_reader(program.output);
    uint32_t length;
    const char* body = next_frame(&reader, &length);
    times[i] = now_s() - start;
    check_reply(body, length);
    end_program(&program);
    free(reader.buffer);
  }
  double result = median(times, (size_t)count) * 1e3;
  free(times);
  return result;
}

/* Start-up measured from outside, to the program's end rather than to its
 * reply. "file": standard input is a file holding one request, standard
 * output /dev/null (as `perf stat PROGRAM < request > /dev/null` runs it);
 * "pipes": as startup, but the input is closed once the reply has come and
 * the clock stops when the program has ended. */
typedef enum { kExitWall, kExitCpu, kExitFaults } exit_measure_t;

static double start_to_exit(long count, int from_file, exit_measure_t measure) {
  char frame[64];
  size_t frame_size = put_frame(frame, kVersion, sizeof kVersion - 1);
  char path[] = "/tmp/korvane-bench-request-XXXXXX";
  int request = mkstemp(path);
  if (request < 0) fail("cannot make the request file");
  write_all(request, frame, frame_size);
  close(request);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, path, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  double* values = malloc(sizeof(double) * (size_t)count);
  for (long i = 0; i < count; ++i) {
    double start = now_s();
    pid_t pid;
    if (from_file) {
      if (posix_spawn(&pid, program_argv[0], &actions, NULL, program_argv, environ) != 0) {
        fail("cannot start the program");
      }
    } else {
      program_t program = start_program(program_argv, 0);
      write_all(program.input, frame, frame_size);
      reader_t reader = make_reader(program.output);
      uint32_t length;
      const char* body = next_frame(&reader, &length);
      check_reply(body, length);
      free(reader.buffer);
      close(program.input);
      close(program.output);
      pid = program.pid;
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail("the program did not end well");
    }
    double wall = now_s() - start;
    if (measure == kExitWall) {
      values[i] = wall * 1e3;
    } else if (measure == kExitCpu) {
      values[i] = ((double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec) * 1e3 +
                  ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) / 1e3;
    } else {
      values[i] = (double)(usage.ru_minflt + usage.ru_majflt);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  unlink(path);
  double result = median(values, (size_t)count);
  free(values);
  return result;
}

/* ---- serial figures ---- */

typedef struct {
  int master;
  char path[128];
} pty_t;

static pty_t open_pty(void) {
  pty_t pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0 || grantpt(pty.master) || unlockpt(pty.master) ||
      ptsname_r(pty.master, pty.path, sizeof pty.path)) {
    fail("no pseudo-terminal");
  }
  /* Raw before anything is written, whoever opens the far end first. */
  int slave = open(pty.path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios settings;
  if (slave < 0 || tcgetattr(slave, &settings)) fail("cannot set up the pseudo-terminal");
  cfmakeraw(&settings);
  tcsetattr(slave, TCSANOW, &settings);
  close(slave);
  return pty;
}

/* The payload: the same pseudo-random bytes for every program. */
static unsigned char* payload(size_t size) {
  unsigned char* bytes = malloc(size);
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = (unsigned char)state;
  }
  return bytes;
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static size_t encode(const unsigned char* in, size_t size, char* out) {
  char* start = out;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8 | in[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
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

/* Whole groups of four characters through one table per position, so that
 * the driver's own decoding costs little beside the program it measures. */
static size_t decode(const char* in, size_t size, unsigned char* out) {
  static int32_t table[4][256];
  if (table[0]['A'] == 0) {
    for (int position = 0; position < 4; ++position) {
      for (int c = 0; c < 256; ++c) table[position][c] = -1;
      for (int i = 0; i < 64; ++i) table[position][(unsigned char)kAlphabet[i]] = i << (18 - 6 * position);
    }
  }
  while (size > 0 && in[size - 1] == '=') --size;
  size_t count = 0, i = 0;
  for (; i + 4 <= size; i += 4) {
    int32_t a = table[0][(unsigned char)in[i]], b = table[1][(unsigned char)in[i + 1]];
    int32_t c = table[2][(unsigned char)in[i + 2]], d = table[3][(unsigned char)in[i + 3]];
    if ((a | b | c | d) < 0) fail("not base64");
    uint32_t value = (uint32_t)(a | b | c | d);
    out[count++] = (unsigned char)(value >> 16);
    out[count++] = (unsigned char)(value >> 8);
    out[count++] = (unsigned char)value;
  }
  unsigned bits = 0, value = 0;
  for (; i < size; ++i) {
    int32_t sextet = table[3][(unsigned char)in[i]];
    if (sextet < 0) fail("not base64");
    value = value << 6 | (unsigned)sextet;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[count++] = (unsigned char)(value >> bits);
    }
  }
  return count;
}

typedef struct {
  program_t program;
  reader_t reader;
  pty_t pty;
  char event_prefix[192];
} port_session_t;

/* Starts the program with one pty as its port, receiving. */
static port_session_t start_port_session(void) {
  port_session_t session;
  session.pty = open_pty();
  if (is_host) {
    session.program = start_program(program_argv, 0);
    session.reader = make_reader(session.program.output);
    char request[512];
    snprintf(request, sizeof request, "[\"o\",[\"serial_open_raw\",\"%s\",{\"ctsFlowControl\":0}]]", session.pty.path);
    if (strncmp(host_call(&session.program, &session.reader, request, "o"), "true", 4) != 0) {
      fail("serial_open_raw failed");
    }
    snprintf(request, sizeof request, "[\"r\",[\"serial_recv_start\",\"%s\"]]", session.pty.path);
    host_call(&session.program, &session.reader, request, "r");
    snprintf(session.event_prefix, sizeof session.event_prefix, "[\"serialRecv\",\"%s\",\"", session.pty.path);
  } else {
    int argc = 0;
    while (program_argv[argc]) ++argc;
    char** argv = calloc((size_t)argc + 2, sizeof *argv);
    memcpy(argv, program_argv, sizeof *argv * (size_t)argc);
    argv[argc] = session.pty.path;
    session.program = start_program(argv, 1);
    free(argv);
    session.reader = make_reader(session.program.output);
    char ready[16] = {0};
    if (read(session.program.log, ready, sizeof ready - 1) <= 0 || strncmp(ready, "ready", 5) != 0) {
      fail("the relay did not start");
    }
  }
  return session;
}

static void end_port_session(port_session_t* session) {
  end_program(&session->program);
  close(session->pty.master);
  free(session->reader.buffer);
}

/* The payload bytes of the next output of the program: one event's, or
 * whatever the relay wrote. Returns their count; `out` holds them. */
static size_t next_received(port_session_t* session, unsigned char* out) {
  reader_t* reader = &session->reader;
  if (!is_host) {
    if (reader->end == reader->start) fill(reader, 1);
    size_t count = reader->end - reader->start;
    memcpy(out, reader->buffer + reader->start, count);
    reader->start = reader->end = 0;
    return count;
  }
  for (;;) {
    uint32_t length;
    const char* body = next_frame(reader, &length);
    size_t prefix = strlen(session->event_prefix);
    if (length >= prefix + 3 && memcmp(body, session->event_prefix, prefix) == 0) {
      return decode(body + prefix, length - prefix - 3, out);
    }
    if (memcmp(body, "[\"@\"", 4) != 0) fail("unexpected event");
  }
}

static double serial_receive(long megabytes) {
  size_t size = (size_t)megabytes << 20;
  unsigned char* sent = payload(size);
  unsigned char* got = malloc(1 << 20);
  port_session_t session = start_port_session();
  writer_job_t job = {session.pty.master, (const char*)sent, size};
  pthread_t writer;
  double start = now_s();
  pthread_create(&writer, NULL, write_job, &job);
  for (size_t received = 0; received < size;) {
    size_t count = next_received(&session, got);
    if (received + count > size || memcmp(got, sent + received, count) != 0) fail("wrong bytes received");
    received += count;
  }
  double elapsed = now_s() - start;
  pthread_join(writer, NULL);
  end_port_session(&session);
  free(sent);
  free(got);
  return (double)size / elapsed / 1e6;
}

typedef struct {
  port_session_t* session;
  const unsigned char* data;
  size_t size;
  volatile size_t received;
  double done;
} send_job_t;

static void* read_pty(void* argument) {
  send_job_t* job = argument;
  static unsigned char buffer[1 << 16];
  size_t received = 0;
  while (received < job->size) {
    ssize_t got = read(job->session->pty.master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fail("the pty ended");
    if (received + (size_t)got > job->size || memcmp(buffer, job->data + received, (size_t)got) != 0) {
      fail("wrong bytes sent");
    }
    received += (size_t)got;
    __atomic_store_n(&job->received, received, __ATOMIC_RELEASE);
  }
  job->done = now_s();
  return NULL;
}

/* Replies to the sends must be read, or the host's output fills. */
static void* drain_replies(void* argument) {
  send_job_t* job = argument;
  char buffer[65536];
  while (read(job->session->program.output, buffer, sizeof buffer) > 0) {
  }
  return NULL;
}

static double serial_send(long megabytes) {
  size_t size = (size_t)megabytes << 20;
  unsigned char* data = payload(size);
  port_session_t session = start_port_session();
  send_job_t job = {&session, data, size, 0, 0};
  pthread_t reader, drainer;
  char* frame = malloc(kSendChunk * 2 + 512);
  int prefix = 0;
  if (is_host) {
    prefix = snprintf(frame + 4, 512, "[\"s\",[\"serial_send_raw\",\"%s\",\"", session.pty.path);
    pthread_create(&drainer, NULL, drain_replies, &job);
  }
  double start = now_s();
  pthread_create(&reader, NULL, read_pty, &job);
  for (size_t sent = 0; sent < size;) {
    size_t chunk = size - sent < kSendChunk ? size - sent : kSendChunk;
    /* At most kWindow bytes under way, far below the host's per-port limit. */
    while (sent - __atomic_load_n(&job.received, __ATOMIC_ACQUIRE) > kWindow) usleep(100);
    if (is_host) {
      size_t text = encode(data + sent, chunk, frame + 4 + prefix);
      memcpy(frame + 4 + prefix + text, "\"]]", 3);
      uint32_t length = (uint32_t)(prefix + text + 3);
      memcpy(frame, &length, 4);
      write_all(session.program.input, frame, 4 + (size_t)length);
    } else {
      write_all(session.program.input, data + sent, chunk);
    }
    sent += chunk;
  }
  pthread_join(reader, NULL);
  double elapsed = job.done - start;
  close(session.program.input);  /* the host ends, and the drainer with it */
  session.program.input = -1;
  if (is_host) pthread_join(drainer, NULL);
  end_port_session(&session);
  free(frame);
  free(data);
  return (double)size / elapsed / 1e6;
}

static double event_latency(long count) {
  port_session_t session = start_port_session();
  unsigned char got[1 << 16];
  double* times = malloc(sizeof(double) * (size_t)count);
  for (long i = -count / 10; i < count; ++i) {
    unsigned char byte = (unsigned char)i;
    double start = now_s();
    write_all(session.pty.master, &byte, 1);
    if (next_received(&session, got) != 1 || got[0] != byte) fail("wrong byte received");
    if (i >= 0) times[i] = now_s() - start;
  }
  double result = median(times, (size_t)count) * 1e6;
  end_port_session(&session);
  free(times);
  return result;
}

/* ---- memory ---- */

static long peak_resident_kb(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* status = fopen(path, "r");
  long kb = -1;
  while (status && fgets(line, sizeof line, status)) {
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
  }
  if (status) fclose(status);
  return kb;
}

typedef struct {
  pty_t* ptys;
  long count;
  size_t per_port;
} flood_job_t;

static void* flood_ports(void* argument) {
  flood_job_t* job = argument;
  unsigned char* data = payload(16384);
  for (size_t done = 0; done < job->per_port; done += 16384) {
    for (long i = 0; i < job->count; ++i) write_all(job->ptys[i].master, data, 16384);
  }
  free(data);
  return NULL;
}

static double memory(long ports) {
  program_t program = start_program(program_argv, 0);
  reader_t reader = make_reader(program.output);
  send_frame(program.input, kVersion, sizeof kVersion - 1);
  uint32_t length;
  next_frame(&reader, &length);
  if (ports > 0 && is_host) {
    pty_t* ptys = calloc((size_t)ports, sizeof *ptys);
    char request[512], id[32];
    for (long i = 0; i < ports; ++i) {
      ptys[i] = open_pty();
      snprintf(id, sizeof id, "o%ld", i);
      snprintf(request, sizeof request, "[\"%s\",[\"serial_open_raw\",\"%s\",{\"ctsFlowControl\":0}]]", id,
               ptys[i].path);
      if (strncmp(host_call(&program, &reader, request, id), "true", 4) != 0) fail("serial_open_raw failed");
      snprintf(id, sizeof id, "r%ld", i);
      snprintf(request, sizeof request, "[\"%s\",[\"serial_recv_start\",\"%s\"]]", id, ptys[i].path);
      host_call(&program, &reader, request, id);
    }
    flood_job_t job = {ptys, ports, 1 << 20};
    pthread_t writer;
    pthread_create(&writer, NULL, flood_ports, &job);
    unsigned char* got = malloc(1 << 20);
    size_t total = (size_t)ports << 20, received = 0;
    while (received < total) {
      const char* body = next_frame(&reader, &length);
      const char* data = memchr(body + 15, '"', length - 15); /* the end of the port's name */
      if (memcmp(body, "[\"serialRecv\",", 14) != 0 || data == NULL) fail("unexpected frame");
      received += decode(data + 3, length - (size_t)(data + 3 - body) - 3, got);
    }
    pthread_join(writer, NULL);
    free(got);
    long kb = peak_resident_kb(program.pid);
    end_program(&program);
    for (long i = 0; i < ports; ++i) close(ptys[i].master);
    free(ptys);
    free(reader.buffer);
    return (double)kb;
  }
  long kb = peak_resident_kb(program.pid);
  end_program(&program);
  free(reader.buffer);
  return (double)kb;
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: %s FIGURE SIZE -- PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const char* figure = argv[1];
  long size = atol(argv[2]);
  program_argv = argv + 4;
  is_host = ends_with(argv[4], "KorvaneDeviceHost") || ends_with(argv[4], "event_relay");
  double result;
  if (strcmp(figure, "pipelined") == 0) {
    result = pipelined(size);
  } else if (strcmp(figure, "roundtrip") == 0) {
    result = roundtrip(size);
  } else if (strcmp(figure, "startup") == 0) {
    result = startup(size);
  } else if (strcmp(figure, "exit-file-wall") == 0) {
    result = start_to_exit(size, 1, kExitWall);
  } else if (strcmp(figure, "exit-file-cpu") == 0) {
    result = start_to_exit(size, 1, kExitCpu);
  } else if (strcmp(figure, "exit-file-faults") == 0) {
    result = start_to_exit(size, 1, kExitFaults);
  } else if (strcmp(figure, "exit-pipes-wall") == 0) {
    result = start_to_exit(size, 0, kExitWall);
  } else if (strcmp(figure, "serial-recv") == 0) {
    result = serial_receive(size);
  } else if (strcmp(figure, "serial-send") == 0) {
    result = serial_send(size);
  } else if (strcmp(figure, "event-latency") == 0) {
    result = event_latency(size);
  } else if (strcmp(figure, "memory") == 0) {
    result = memory(size);
  } else {
    fprintf(stderr, "unknown figure %s\n", figure);
    return 2;
  }
  printf("%.6g\n", result);
  return 0;
}
