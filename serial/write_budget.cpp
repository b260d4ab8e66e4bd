#include "serial/write_budget.h"

std::atomic<std::size_t> WriteBudget::process_{0};

namespace {

// Adds `bytes` unless the total would pass `limit`. Releases may run at the
// same time on I/O threads; they only make room.
bool reserveWithin(std::atomic<std::size_t>& total, std::size_t bytes, std::size_t limit) {
  std::size_t current = total.load();
  do {
    if (bytes > limit || current > limit - bytes) return false;
  } while (!total.compare_exchange_weak(current, current + bytes));
  return true;
}

}  // namespace

bool WriteBudget::reserve(std::size_t bytes) {
  if (!reserveWithin(port_, bytes, kBytesPerPort)) return false;
  if (!reserveWithin(process_, bytes, kBytesPerProcess)) {
    port_ -= bytes;
    return false;
  }
  return true;
}

void WriteBudget::release(std::size_t bytes) {
  port_ -= bytes;
  process_ -= bytes;
}
