#include "shell/task_pool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>

namespace rowlark::shell {

namespace {

// A task (a search over every row, say) may keep every core busy, and the threads it
// starts inherit its priority: below the window's, the main loop and the web view keep
// painting while it runs, and the task still has every core nobody else needs.
void lower_this_threads_priority() {
  const id_t thread = static_cast<id_t>(gettid());
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  setpriority(PRIO_PROCESS, thread, std::min(current + TaskPool::kLowerPriority, 19));
}

}  // namespace

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && workers_.size() < max_workers_) {
      try {
        workers_.emplace_back([this] { work(); });
        pthread_setname_np(workers_.back().native_handle(), "task-worker");
      } catch (...) {
        // Without a worker the task would never run: the caller learns that it did not
        // start. With one, the task waits for it.
        if (workers_.empty()) {
          queue_.pop_back();
          throw;
        }
      }
    }
  }
  wake_.notify_one();
}

void TaskPool::work() {
  lower_this_threads_priority();  // on Linux a priority is a thread's own
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace rowlark::shell
