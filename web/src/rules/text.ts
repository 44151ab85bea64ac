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
