/*
 * Routes named events between the page and native code. Page listeners are recorded as an id
 * mapped to an event name, and emit only returns their ids for the caller to deliver to. Native
 * listeners are called inside emit. A payload sent with HoldUntilListened while the event has no
 * listener of either kind waits in a per-event queue capped at kMaxHeld. The first listen or
 * listen_native on that event takes the whole queue.
 */
#include "shell/events.h"

namespace rowlark::shell {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> EventHub::listen(const std::string& event, ListenerId id) {
  // Listening again with the same id replaces its event.
  page_listeners_[id] = event;
  std::vector<std::string> released;
  if (auto held = held_.find(event); held != held_.end()) {
    // Held payloads are handed over in emission order for the caller to send, and erased so they
    // go out only once.
    released.assign(held->second.begin(), held->second.end());
    held_.erase(held);
  }
  return released;
}

void EventHub::unlisten(ListenerId id) { page_listeners_.erase(id); }

// Native listeners and held payloads are kept.
void EventHub::forget_page() { page_listeners_.clear(); }

void EventHub::listen_native(const std::string& event, NativeListener listener) {
  std::vector<std::string> released;
  if (auto held = held_.find(event); held != held_.end()) {
    released.assign(held->second.begin(), held->second.end());
    held_.erase(held);
  }
  native_listeners_[event].push_back(listener);
  // The listener is registered before the replay, so if it emits this event the payload reaches it
  // instead of being held.
  for (const auto& payload : released) listener(payload);
}

std::vector<EventHub::ListenerId> EventHub::emit(const std::string& event,
                                                 const std::string& payload, Delivery delivery) {
  std::vector<ListenerId> targets;
  for (const auto& [id, name] : page_listeners_) {
    if (name == event) targets.push_back(id);
  }
  // Copied: a listener may register another one while it runs.
  std::vector<NativeListener> natives;
  if (auto found = native_listeners_.find(event); found != native_listeners_.end()) {
    natives = found->second;
  }
  for (const auto& listener : natives) listener(payload);
  if (targets.empty() && natives.empty() && delivery == Delivery::HoldUntilListened) {
    auto& queue = held_[event];
    // A full queue drops its oldest payload.
    if (queue.size() == kMaxHeld) queue.pop_front();
    queue.push_back(payload);
  }
  return targets;
}

bool EventHub::has_page_listener(const std::string& event) const {
  for (const auto& [id, name] : page_listeners_) {
    if (name == event) return true;
  }
  return false;
}

}  // namespace rowlark::shell
