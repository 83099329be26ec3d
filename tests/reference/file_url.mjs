// Reads a JSON array of URL texts on standard input and prints, for each, whether the
// WHATWG URL parser accepts it and the local path it names as hex bytes (null when none):
// host null, empty or "localhost", a path that is a list starting with "/", percent-decoded,
// and a "/" after a trailing drive letter.
import { parseURL, serializePath, percentDecodeString } from "whatwg-url";

let input = "";
process.stdin.setEncoding("utf8");
for await (const chunk of process.stdin) input += chunk;

const results = JSON.parse(input).map((text) => {
  const url = parseURL(text);
  if (url === null) return { valid: false, path: null };
  const localHost = url.host === null || url.host === "" || url.host === "localhost";
  if (!localHost || typeof url.path === "string" || url.path.length === 0) {
    return { valid: true, path: null };
  }
  let bytes = Buffer.from(percentDecodeString(serializePath(url)));
  // A path ending in a drive letter ("/C:") gets a trailing "/".
  const n = bytes.length;
  const isLetter = (b) => (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a);
  if (n > 2 && isLetter(bytes[n - 2]) && (bytes[n - 1] === 0x3a || bytes[n - 1] === 0x7c)) {
    bytes = Buffer.concat([bytes, Buffer.from("/")]);
  }
  return { valid: true, path: bytes.toString("hex") };
});
process.stdout.write(JSON.stringify(results));
