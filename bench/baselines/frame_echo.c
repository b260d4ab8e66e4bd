/* The C baseline of the message channel: the least a native-messaging host
 * can do. Frames (a 4-byte native-order length, then the body) are read
 * through stdio's input buffer, and each is answered at once with one frame,
 * written and flushed before the next is read. No JSON: the reply is the
 * request's body. Ends at end of input, on a zero length or a length above
 * 1 MiB. */
#include <stdint.h>
#include <stdio.h>

int main(void) {
  static char body[1 << 20];
  uint32_t length;
  while (fread(&length, sizeof length, 1, stdin) == 1 && length > 0 && length <= sizeof body) {
    if (fread(body, 1, length, stdin) != length) break;
    fwrite(&length, sizeof length, 1, stdout);
    fwrite(body, 1, length, stdout);
    if (fflush(stdout) != 0) break;
  }
  return 0;
}
