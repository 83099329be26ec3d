// Files that reach the page as "open-file": the desktop's open requests and the command line.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/opened_files.h"

namespace rowlark::lib {
namespace {

using Clock = std::chrono::steady_clock;

// Records what the program emits instead of sending it.
class RecordingApp : public shell::AppHandle {
 public:
  // One emitted event, with the time it was emitted so the delayed-launch test can measure the
  // wait.
  struct Sent {
    std::string event;
    std::string payload;
    shell::Delivery delivery;
    Clock::time_point at;
  };

  // Returning nullopt reports the emit as having gone through.
  std::optional<std::string> emit(const std::string& event, const std::string& json_payload,
                                  shell::Delivery delivery) override {
    // emit can run on launch_file_thread's thread while the test reads sent() on its own.
    std::lock_guard lock(mutex_);
    sent_.push_back({event, json_payload, delivery, Clock::now()});
    return std::nullopt;
  }
  void listen(const std::string&, std::function<void(const std::string&)>) override {}

  // Returns a copy made under the lock, so callers can iterate without holding it.
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The payloads of "open-file", in order, as one text: "/a.csv|/b.csv".
  std::string opened() {
    std::string out;
    for (const auto& sent : sent()) {
      EXPECT_EQ(sent.event, "open-file");
      EXPECT_EQ(sent.delivery, shell::Delivery::HoldUntilListened);
      // Each payload is a JSON string; parsing gives back the path before it is joined.
      out += (out.empty() ? "" : "|") + shell::Json::parse(sent.payload).get<std::string>();
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

TEST(OnDeepLink, SendsEachLocalFileInOrderAndSkipsTheRest) {
  struct Case {
    const char* payload;
    const char* opened;
  };
  // A non-file scheme such as foo: still yields its path; file URLs for a host other than
  // localhost are skipped.
  const Case cases[] = {
      {R"(["file:///home/ann/a.csv","https://example.com/b.csv"])", "/home/ann/a.csv"},
      {R"(["file:///my%20data.csv"])", "/my data.csv"},
      {R"(["file:///1.csv","file:///2.csv","file:///3.csv"])", "/1.csv|/2.csv|/3.csv"},
      {R"(["foo:/x/y.csv"])", "/x/y.csv"},
      {R"(["file://localhost/l.csv","file://server/s.csv"])", "/l.csv"},
      // A path that is not UTF-8 goes as its file URL, which the page hands back as it is.
      {R"(["file:///bad%FF.csv","file:///ok.csv"])", "file:///bad%FF.csv|/ok.csv"},
      {R"(["file:///b%61d%ff%20x.csv"])", "file:///bad%FF%20x.csv"},
      // So is one whose path would hold a NUL byte (the page would open /a.csv).
      {R"(["file:///a.csv%00.txt","file:///ok.csv"])", "/ok.csv"},
      {R"(["mailto:ann@example.com"])", ""},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    on_deep_link(app, c.payload);
    EXPECT_EQ(app.opened(), c.opened) << c.payload;
  }
}

TEST(OnDeepLink, IgnoresThePayloadWholeUnlessItIsAnArrayOfUrls) {
  for (const char* payload : {
           R"(["file:///a.csv","not a url"])",
           R"(["file:///a.csv",7])",
           R"("file:///a.csv")",
           R"({"url":"file:///a.csv"})",
           R"(["file:///a.csv"] trailing)",
           R"(["file:///a.csv")",
           "",
       }) {
    RecordingApp app;
    on_deep_link(app, payload);
    EXPECT_TRUE(app.sent().empty()) << payload;
  }
}

TEST(EmitOpenFile, SendsTextAsItIsAndOtherBytesAsTheirFileUrl) {
  RecordingApp app;
  // Both calls are expected to return false.
  EXPECT_FALSE(emit_open_file(app, "rel/dir/\"q\" \xC3\xA9.csv"));
  EXPECT_FALSE(emit_open_file(app, "/data/caf\xE9 %41.csv"));
  ASSERT_EQ(app.sent().size(), 2u);
  EXPECT_EQ(app.sent()[0].payload, R"("rel/dir/\"q\" é.csv")");
  // The non-UTF-8 byte becomes %E9, the space %20, and the literal % becomes %25, so "%41" is not
  // read back as a letter.
  EXPECT_EQ(app.sent()[1].payload, R"("file:///data/caf%E9%20%2541.csv")");
}

TEST(LaunchFileThread, SendsTheArgumentUnchangedOnceAfter800ms) {
  auto app = std::make_shared<RecordingApp>();
  const auto start = Clock::now();
  // The thread gets its own copy of the shared pointer, so the recorder lives as long as the
  // thread needs it.
  std::thread thread(launch_file_thread, app, std::string("./Data Files/../x.CSV"));
  // At 600 ms, before the 800 ms delay, nothing may have been sent yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(app->sent().empty());
  thread.join();
  const auto sent = app->sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(sent[0].at - start);
  // The upper bound of 1500 ms allows for scheduling slack while still ruling out a much longer
  // wait.
  EXPECT_GE(waited.count(), 800);
  EXPECT_LT(waited.count(), 1500);
  EXPECT_EQ(app->opened(), "./Data Files/../x.CSV");
}

}  // namespace
}  // namespace rowlark::lib
