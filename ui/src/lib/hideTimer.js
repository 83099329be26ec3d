// The undo toast's pending hide: set when the toast becomes visible, cancelled when it is
// hidden; nothing else restarts it. Being told again that it is visible, while the count
// runs, leaves the count running.

export function createHideTimer(ms, hide) {
  let pending = null;
  const cancel = () => {
    clearTimeout(pending);
    pending = null;
  };
  return {
    visibilityChanged(visible) {
      if (!visible) return cancel();
      if (pending !== null) return;
      pending = setTimeout(() => {
        pending = null;
        hide();
      }, ms);
    },
    cancel,
  };
}
