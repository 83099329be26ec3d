// Every bridge request gets exactly one answer, on the main thread.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/reply.h"
#include "shell/task_pool.h"

namespace rowlark::shell {
namespace {

// Records what a Reply sends and what it posts; make() takes the calling thread as the main
// thread.
struct Recorder {
  std::vector<std::string> answers;  // "ok:json" or "error:json"
  // Tasks handed to post are kept here and run by hand, as the main loop would run them.
  std::vector<std::function<void()>> posted;
  Reply make() {
    return Reply(
        [this](bool ok, const std::string& json) {
          answers.push_back((ok ? "ok:" : "error:") + json);
        },
        [this](std::function<void()> f) { posted.push_back(std::move(f)); },
        std::this_thread::get_id());
  }
};

TEST(Reply, TheFirstAnswerWinsAcrossCopies) {
  Recorder recorder;
  {
    Reply reply = recorder.make();
    Reply copy = reply;
    // The copy shares one answered state with the original, so the later call through reply sends
    // nothing.
    copy(true, "1");
    reply(false, "\"late\"");
  }
  EXPECT_EQ(recorder.answers, (std::vector<std::string>{"ok:1"}));
}

TEST(Reply, ARequestDroppedUnansweredIsAnsweredWithAnError) {
  Recorder recorder;
  { Reply reply = recorder.make(); }
  // Leaving the scope unanswered answers once with an error whose JSON is kDroppedText in quotes.
  EXPECT_EQ(recorder.answers,
            (std::vector<std::string>{std::string("error:\"") + Reply::kDroppedText + "\""}));
}

TEST(Reply, AnAnswerFromAnotherThreadIsPostedToTheMainThread) {
  Recorder recorder;
  Reply reply = recorder.make();
  // The join makes sure the worker has posted before the checks; its answer goes through post
  // because its thread is not the one make() recorded.
  std::thread([reply] { reply(true, "\"from worker\""); }).join();
  EXPECT_TRUE(recorder.answers.empty());
  ASSERT_EQ(recorder.posted.size(), 1u);
  recorder.posted[0]();
  EXPECT_EQ(recorder.answers, (std::vector<std::string>{"ok:\"from worker\""}));
}

TEST(TaskPool, RunsTasksOffTheCallingThreadAndFinishesThemBeforeItEnds) {
  std::atomic<int> done{0};
  const auto caller = std::this_thread::get_id();
  // Stays true unless some task runs on the caller's thread.
  std::atomic<bool> off_thread{true};
  {
    TaskPool pool(2);
    for (int i = 0; i < 8; ++i) {
      pool.spawn([&] {
        if (std::this_thread::get_id() == caller) off_thread = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++done;
      });
    }
  }
  // The pool's destructor at the end of the block waits for all 8 tasks, so done is complete here.
  EXPECT_EQ(done, 8);
  EXPECT_TRUE(off_thread);
}

}  // namespace
}  // namespace rowlark::shell
