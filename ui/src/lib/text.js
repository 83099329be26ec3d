// Shortening of file names and folders for display.

/**
 * The text itself when it has at most `max` UTF-16 code units; otherwise its first
 * max − tail − 1 units, "…" and its last `tail` units (`max` units in all).
 */
export function middleEllipsis(text, max = 40, tail = 16) {
  if (text.length <= max) return text;
  return text.slice(0, Math.max(0, max - tail - 1)) + "…" + text.slice(text.length - tail);
}

const HOME = /^(?:\/(?:Users|home)\/[^/]+|[A-Z]:\\Users\\[^\\]+)/;

/**
 * The folder of a path for display: the part before its last "/" or "\" (empty when there is
 * none, or when it is the first character), with a leading home folder shown as "~".
 */
export function shortenDir(path) {
  const last = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (last <= 0) return "";
  return path.slice(0, last).replace(HOME, "~");
}

/** The last piece of a path split at every "/" and every "\". */
export function baseName(path) {
  return path.split(/[/\\]/).pop();
}
