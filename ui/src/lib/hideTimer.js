// The undo toast's pending hide: set when the toast becomes visible, cancelled when it is
// hidden; nothing else restarts it.

export function createHideTimer(ms, hide) {
  let pending = null;
  const cancel = () => {
    clearTimeout(pending);
    pending = null;
  };
  return {
    visibilityChanged(visible) {
      cancel();
      if (visible) {
        pending = setTimeout(() => {
          pending = null;
          hide();
        }, ms);
      }
    },
    cancel,
  };
}
