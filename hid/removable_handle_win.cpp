#include "hid/removable_handle_win.h"

#include <chrono>

std::shared_ptr<RemovableHandle> RemovableHandle::make(WinHandle handle) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return nullptr;
  return std::shared_ptr<RemovableHandle>(new RemovableHandle(std::move(handle), event));
}

RemovableHandle::RemovableHandle(WinHandle handle, HANDLE removalEvent)
    : handle_(std::move(handle)), removalEvent_(removalEvent) {}

void RemovableHandle::watchForRemoval() {
  const std::weak_ptr<RemovableHandle> self = shared_from_this();
  // Exclusive: a removal told at once waits until watch_ is there.
  std::unique_lock<std::shared_timed_mutex> lock(mutex_);
  watch_.emplace(handle_.get(), [self] {
    if (const std::shared_ptr<RemovableHandle> handle = self.lock()) handle->closeForRemoval();
  });
}

RemovableHandle::Use RemovableHandle::use() {
  Use use;
  // A removal under way is not held up by new uses: they get no handle.
  if (removing_.load()) return use;
  use.lock_ = std::shared_lock<std::shared_timed_mutex>(mutex_);
  if (removing_.load() || !handle_.valid()) {
    use.lock_ = std::shared_lock<std::shared_timed_mutex>();
    return use;
  }
  use.handle_ = handle_.get();
  return use;
}

void RemovableHandle::closeForRemoval() {
  removing_ = true;
  SetEvent(removalEvent_.get());
  {
    // Every transfer on the handle, whichever thread started it: waits end
    // on the event, and transfers left pending between two reads end here.
    std::shared_lock<std::shared_timed_mutex> lock(mutex_);
    if (handle_.valid()) CancelIoEx(handle_.get(), nullptr);
  }
  std::unique_lock<std::shared_timed_mutex> lock(mutex_, std::chrono::milliseconds(kUsesEndWaitMs));
  // A use that did not end in time keeps the handle open: the removal then
  // fails, as it would have without us.
  if (!lock.owns_lock()) return;
  if (watch_) watch_->release();  // before the handle closes
  handle_.reset();
}

bool RemovableHandle::closed() {
  std::shared_lock<std::shared_timed_mutex> lock(mutex_);
  return !handle_.valid();
}

void RemovableHandle::close() {
  if (watch_) watch_->release();
  std::unique_lock<std::shared_timed_mutex> lock(mutex_);
  handle_.reset();
}
