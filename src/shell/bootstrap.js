// Injected by the shell at document start in the top frame: the page's side of the bridge.
// Every call is one JSON message; every reply is JSON text (never script) that says ok
// with the value, or the error, which the promise rejects with unchanged.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.rowlark;
  if (!channel || window.__rowlark_shell__) return;

  const handlers = new Map();
  let nextHandlerId = 1;

  const call = (kind, name, args) =>
    channel.postMessage(JSON.stringify({ kind, name, args: args === undefined ? {} : args }))
      .then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      });

  const shell = Object.freeze({
    invoke: (command, args) => call("command", command, args),
    operation: (identifier, args) => call("shell", identifier, args),
    // The handler is in place before the shell learns of it, so an event the shell held
    // for this listener cannot overtake the registration.
    async listen(event, handler) {
      const id = nextHandlerId++;
      handlers.set(id, handler);
      try {
        await call("shell", "event.listen", { event, handler: id });
      } catch (error) {
        handlers.delete(id);
        throw error;
      }
      return () => {
        if (!handlers.delete(id)) return Promise.resolve();
        return call("shell", "event.unlisten", { event, handler: id });
      };
    },
    // Called by the shell with JSON texts: the listener ids and the payload.
    deliver(event, ids, payload) {
      const value = JSON.parse(payload);
      for (const id of JSON.parse(ids)) {
        const handler = handlers.get(id);
        if (!handler) continue;
        try {
          handler({ event, id, payload: value });
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
  Object.defineProperty(window, "__rowlark_shell__", { value: shell });
})();
