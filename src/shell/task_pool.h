#pragma once
// Worker threads for tasks that may block (a dialog waiting for the user) or run long (a
// search over every row), started on first use and kept for the rest of the run. They run
// below the priority of the thread that made the pool (kLowerPriority nice steps), and so
// do the threads their tasks start.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rowlark::shell {

class TaskPool {
 public:
  static constexpr int kLowerPriority = 5;

  explicit TaskPool(size_t max_workers = 4) : max_workers_(max_workers) {}
  ~TaskPool();  // runs the queued tasks to their end, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; a new worker starts when every worker is busy and fewer than the
  // maximum run. Throws, leaving nothing queued, when no worker exists and none can be
  // started (std::bad_alloc, std::system_error).
  void spawn(std::function<void()> task);

 private:
  void work();

  size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace rowlark::shell
