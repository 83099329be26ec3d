#pragma once
// The one answer of a bridge request, safe to copy and to call from any thread.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace rowlark::shell {

class Reply {
 public:
  using Sender = std::function<void(bool ok, std::string json)>;  // main thread only
  using Poster = std::function<void(std::function<void()>)>;  // runs a function on the main thread

  // The text a request is answered with when every copy of its Reply is gone unanswered.
  static constexpr const char* kDroppedText = "the request ended without an answer";

  Reply(Sender sender, Poster poster, std::thread::id main_thread);

  // The first call answers (ok with the JSON text of the value, or a failure whose JSON is
  // the error); later calls do nothing. Off the main thread the answer is posted there.
  void operator()(bool ok, std::string json) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace rowlark::shell
