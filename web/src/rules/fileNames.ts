// Output file names, by the same rule the generation job uses to write them.

import { firstCodePoints, firstCodePointsWithinBytes, trimUnicode } from "./text";

export const MAX_NAME_CHARS = 60;

// LibreOffice writes ".~lock." + name + "#" beside an output: that name must fit in 255 bytes too.
export const MAX_OUTPUT_NAME_BYTES = 255 - 7 - 1;

const RESERVED = new Set(['"', "*", "/", ":", "<", ">", "?", "\\", "|"]);

export function sanitizeFileName(text: string): string {
  let out = "";
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    out += RESERVED.has(ch) || cp < 0x20 ? "_" : ch;
  }
  return out;
}

// The name part of a file name: sanitised, trimmed, trailing dots and spaces dropped, then cut
// to MAX_NAME_CHARS characters and to whole characters within maxBytes UTF-8 bytes.
export function cleanName(value: string, maxBytes: number = MAX_OUTPUT_NAME_BYTES): string {
  let name = trimUnicode(sanitizeFileName(value));
  let end = name.length;
  while (end > 0 && (name[end - 1] === "." || name[end - 1] === " ")) end -= 1;
  name = name.slice(0, end);
  return firstCodePointsWithinBytes(firstCodePoints(name, MAX_NAME_CHARS), maxBytes);
}

export function rowFileName(seq: number, value: string | null | undefined, ext: string): string {
  const number = String(seq).padStart(3, "0");
  // The number, "_", "." and the extension are ASCII: one byte each. The row's work file carries
  // the same stem with ".fodt", so the longer of the two extensions counts.
  const fixed = number.length + 2 + Math.max(ext.length, "fodt".length);
  const name = cleanName(value ?? "", Math.max(0, MAX_OUTPUT_NAME_BYTES - fixed));
  return name ? `${number}_${name}.${ext}` : `${number}.${ext}`;
}

// The name without its last extension, as detect_existing_files expects it.
export function stripExtension(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? fileName : fileName.slice(0, dot);
}
