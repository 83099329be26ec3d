// Paths and file names as the page shows them: shortened to fit, and a path the engine sent as
// a file URL decoded for reading.

/**
 * The text itself when it has at most `max` UTF-16 code units; otherwise its first
 * max − tail − 1 units, "…" and its last `tail` units (`max` units in all).
 */
export function middleEllipsis(text, max = 40, tail = 16) {
  if (text.length <= max) return text;
  return text.slice(0, Math.max(0, max - tail - 1)) + "…" + text.slice(text.length - tail);
}

/**
 * A path as the user reads it. The engine sends a path whose name is not UTF-8 as the file URL
 * of its bytes ("file:///data/caf%E9.csv"), to be handed back unchanged; shown, its bytes are
 * decoded with U+FFFD for each one that is no character. Every other text is itself.
 */
export function displayPath(path) {
  if (!path.startsWith("file:///")) return path;
  const rest = path.slice("file://".length);
  const bytes = [];
  for (let i = 0; i < rest.length; i++) {
    const escape = rest[i] === "%" && /^[0-9a-fA-F]{2}$/.test(rest.slice(i + 1, i + 3));
    if (escape) {
      bytes.push(parseInt(rest.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(...new TextEncoder().encode(rest[i]));
    }
  }
  const data = new Uint8Array(bytes);
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(data);
    return path; // text after all: a path of its own that only looks like a URL
  } catch {
    return new TextDecoder("utf-8").decode(data);
  }
}

const HOME = /^(?:\/(?:Users|home)\/[^/]+|[A-Z]:\\Users\\[^\\]+)/;

/**
 * The folder of a path for display: the part before its last "/" or "\" (empty when there is
 * none, or when it is the first character), with a leading home folder shown as "~".
 */
export function shortenDir(shownPath) {
  const path = displayPath(shownPath);
  const last = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (last <= 0) return "";
  return path.slice(0, last).replace(HOME, "~");
}

/** The last piece of a path split at every "/" and every "\". */
export function baseName(path) {
  return displayPath(path).split(/[/\\]/).pop();
}
