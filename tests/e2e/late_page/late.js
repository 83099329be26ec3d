// Starts listening for "open-file" only after the delay the host was given, as a page on
// a slow machine would. A file of its own: the page's policy runs no inline script.
window.__late = { received: [], listenedAt: null };
const shell = window.__rowlark_shell__;
shell.invoke("listen_delay", {}).then((delay) =>
  setTimeout(() => {
    window.__late.listenedAt = Date.now();
    shell.listen("open-file", (event) => window.__late.received.push({ payload: event.payload, at: Date.now() }));
  }, delay),
);
