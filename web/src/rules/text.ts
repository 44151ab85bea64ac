// Text helpers shared by the rules: the native side's notion of white space and of characters.

const LEADING_WS = /^\p{White_Space}+/u;
const TRAILING_WS = /\p{White_Space}+$/u;

// Trims characters with the Unicode White_Space property, as the native side does.
export function trimUnicode(text: string): string {
  return text.replace(LEADING_WS, "").replace(TRAILING_WS, "");
}

// Keeps the first n code points (not UTF-16 units), so a cut never splits a surrogate pair.
export function firstCodePoints(text: string, n: number): string {
  let out = "";
  let count = 0;
  for (const ch of text) {
    if (count === n) break;
    out += ch;
    count += 1;
  }
  return out;
}

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

// Bytes of a code point in UTF-8; a lone surrogate counts as U+FFFD, as it reaches the native side.
function utf8Bytes(ch: string): number {
  const cp = ch.codePointAt(0)!;
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

// The longest run of whole leading code points whose UTF-8 form fits in maxBytes bytes.
export function firstCodePointsWithinBytes(text: string, maxBytes: number): string {
  let out = "";
  let bytes = 0;
  for (const ch of text) {
    bytes += utf8Bytes(ch);
    if (bytes > maxBytes) break;
    out += ch;
  }
  return out;
}
