// friendlyError: the one normaliser that every error text shown on the page passes through.

export const NETWORK_FAILED = "网络连接失败，请检查网络后重试";
export const GENERIC_FAILED = "操作失败，请稍后重试";

// Short words count only as whole words: a path such as /srv/ssl/a.docx or timeout.xlsx is not
// a network failure. Path characters and a dot inside a name do not end a word.
const WORD_START = String.raw`(?<![A-Za-z0-9_./\\-])`;
const WORD_END = String.raw`(?![A-Za-z0-9_/\\-])(?!\.\S)`;

function word(body: string): string {
  return `${WORD_START}(?:${body})${WORD_END}`;
}

// OpenSSL writes its names with underscores (SSL_connect, SSL_ERROR_SYSCALL), so "_" ends these
// words too; a token that holds a path or a file name (my_ssl_key/a.pdf, tls_notes.docx) still
// does not count.
function underscoreWord(body: string): string {
  return String.raw`(?<![/\\]\S*)(?<![A-Za-z0-9./\\-])(?:${body})(?![A-Za-z0-9/\\-])(?!\S*[./\\]\S)`;
}

const NETWORK = new RegExp(
  [
    "error sending request",
    "error trying to connect",
    String.raw`failed to (?:lookup|resolve|connect)`,
    word(String.raw`dns[ -]?error`),
    String.raw`connection (?:refused|reset|closed|aborted)`,
    word(String.raw`time[d]?\s?-?out`),
    String.raw`network\s?(?:error|unreachable)`,
    word(String.raw`(?:lib)?curl`),
    "certificate",
    underscoreWord("ssl"),
    underscoreWord("tls"),
  ].join("|"),
  "i",
);

const ADDRESS = /\(?(?:https?|ftp|wss?|file):\/\/[^\s)]*/gi;
const HOST = /\b(?:[A-Za-z0-9_-]+\.)+(?:cn|com|net|org|io|dev|local|internal)(?::\d+)?\b/gi;
const FOR_URL = /\bfor url\b/gi;

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err === null || err === undefined) return "";
  if (typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

export function friendlyError(err: unknown): string {
  const text = errorText(err);
  if (NETWORK.test(text)) return NETWORK_FAILED;
  const cleaned = text
    .replace(ADDRESS, " ")
    .replace(HOST, " ")
    .replace(FOR_URL, " ")
    .replace(/\s{2,}/g, " ")
    .trim();
  return cleaned === "" ? GENERIC_FAILED : cleaned;
}
