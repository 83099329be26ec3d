// Keys of the page's modal dialogs: while one is shown, the keys it answers do only that.

/**
 * A window keydown handler that, while isVisible() holds, runs handlers[event.key] with the
 * key's default action prevented and its travel stopped; other keys are left alone.
 */
export function dialogKeydown(isVisible, handlers) {
  return (event) => {
    const handler = handlers[event.key];
    if (!isVisible() || !handler) return;
    event.preventDefault();
    event.stopPropagation();
    handler();
  };
}
