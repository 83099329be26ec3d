// Tasks run below the priority of the thread that started them, and so do the threads a
// task starts: a long task must not take the cores from the window's main loop.

#include "shell/task_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>
#include <utility>

namespace rowlark::shell {
namespace {

int this_threads_priority() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(TaskPool, TasksAndTheThreadsTheyStartRunBelowTheCallersPriority) {
  const int caller = this_threads_priority();
  std::promise<std::pair<int, int>> seen;
  {
    TaskPool pool;
    pool.spawn([&seen] {
      int inner = 0;
      std::thread([&inner] { inner = this_threads_priority(); }).join();
      seen.set_value({this_threads_priority(), inner});
    });
  }
  const auto [task, started] = seen.get_future().get();
  const int expected = std::min(caller + TaskPool::kLowerPriority, 19);
  EXPECT_EQ(task, expected);
  EXPECT_EQ(started, expected);
  EXPECT_EQ(this_threads_priority(), caller);  // the caller's own stays
}

}  // namespace
}  // namespace rowlark::shell
