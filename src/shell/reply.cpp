#include "shell/reply.h"

#include <atomic>

namespace rowlark::shell {

struct Reply::State {
  Sender sender;
  Poster poster;
  std::thread::id main_thread;
  std::atomic<bool> answered{false};

  void send(bool ok, std::string json) {
    if (answered.exchange(true)) return;
    if (std::this_thread::get_id() == main_thread) {
      sender(ok, std::move(json));
    } else {
      poster(
          [sender = sender, ok, json = std::move(json)]() mutable { sender(ok, std::move(json)); });
    }
  }

  ~State() {
    // Every request is answered on every path: the page would otherwise see its call
    // resolve to undefined with no error at all.
    send(false, std::string("\"") + kDroppedText + "\"");
  }
};

Reply::Reply(Sender sender, Poster poster, std::thread::id main_thread)
    : state_(std::make_shared<State>()) {
  state_->sender = std::move(sender);
  state_->poster = std::move(poster);
  state_->main_thread = main_thread;
}

void Reply::operator()(bool ok, std::string json) const { state_->send(ok, std::move(json)); }

}  // namespace rowlark::shell
