// Reads a JSON array of URL texts on standard input and prints, for each, whether the
// WHATWG URL parser accepts it and the local path it names as hex bytes (null when none):
// host null, empty or "localhost", a path that is a list starting with "/", percent-decoded.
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
  const bytes = percentDecodeString(serializePath(url));
  return { valid: true, path: Buffer.from(bytes).toString("hex") };
});
process.stdout.write(JSON.stringify(results));
