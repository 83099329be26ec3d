// Reference decoder for the engine's decode tests: the WHATWG Encoding Standard as
// implemented by @exodus/bytes.
//
// Reads a JSON request from standard input:
//   {"decode": [{"encoding": "windows-1252" | "utf-16le" | "utf-16be", "hex": "..."}],
//    "utf8": ["hex", ...]}
// and writes the answer to standard output:
//   {"decode": [{"ok": bool, "text_hex": "<UTF-8 of the decoded text>"}], "utf8": [bool]}
// "ok" is false when decoding replaced a malformed sequence; text_hex is then the
// replaced text, for diagnosis only. The decode is the standard's "decode" hook: a
// byte-order mark selects its own encoding and is removed.
import { readFileSync } from 'node:fs';
import { getBOMEncoding, legacyHookDecode, TextDecoder } from '@exodus/bytes/encoding.js';

const request = JSON.parse(readFileSync(0, 'utf8'));
const bytesOf = (hex) => Uint8Array.from(Buffer.from(hex, 'hex'));
const decodesFatally = (encoding, bytes) => {
  try {
    new TextDecoder(encoding, { fatal: true, ignoreBOM: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
};

const decode = (request.decode ?? []).map(({ encoding, hex }) => {
  const bytes = bytesOf(hex);
  const sniffed = getBOMEncoding(bytes);
  const markLength = sniffed === 'utf-8' ? 3 : sniffed ? 2 : 0;
  const ok = decodesFatally(sniffed ?? encoding, bytes.subarray(markLength));
  const text = legacyHookDecode(bytes, encoding);
  return { ok, text_hex: Buffer.from(text, 'utf8').toString('hex') };
});
const utf8 = (request.utf8 ?? []).map((hex) => decodesFatally('utf-8', bytesOf(hex)));

process.stdout.write(JSON.stringify({ decode, utf8 }) + '\n');
