// Small line icons drawn with SVG paths.

import type { JSX } from "preact";

const PATHS: Record<string, string> = {
  palette: "M12 3a9 9 0 1 0 0 18c1.1 0 1.6-.8 1.6-1.6 0-.5-.2-.8-.4-1.1-.3-.3-.4-.6-.4-1 0-.9.7-1.6 1.6-1.6H16a5 5 0 0 0 5-5c0-4.1-4-7.7-9-7.7zM7.5 12.5a1.3 1.3 0 1 1 0-2.6 1.3 1.3 0 0 1 0 2.6zm2.5-4a1.3 1.3 0 1 1 0-2.6 1.3 1.3 0 0 1 0 2.6zm4 0a1.3 1.3 0 1 1 0-2.6 1.3 1.3 0 0 1 0 2.6zm2.5 4a1.3 1.3 0 1 1 0-2.6 1.3 1.3 0 0 1 0 2.6z",
  gear: "M12 15.5a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7zm7.4-2.5.1-1-.1-1 2-1.6-2-3.4-2.4 1a7 7 0 0 0-1.7-1L15 3.5h-4l-.3 2.5a7 7 0 0 0-1.7 1l-2.4-1-2 3.4 2 1.6-.1 1 .1 1-2 1.6 2 3.4 2.4-1c.5.4 1.1.7 1.7 1l.3 2.5h4l.3-2.5c.6-.3 1.2-.6 1.7-1l2.4 1 2-3.4z",
  back: "M15 5l-7 7 7 7",
  alert: "M12 3 2 20h20L12 3zm0 6v5m0 3v.5",
  printer: "M7 8V3h10v5M6 17H4v-7h16v7h-2M7 14h10v7H7z",
  check: "M5 12.5l4.5 4.5L19 7.5",
  cross: "M6 6l12 12M18 6 6 18",
  refresh: "M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5",
  server: "M4 4h16v6H4zM4 14h16v6H4zM8 7h.01M8 17h.01",
  folder: "M3 6h6l2 2h10v11H3z",
  file: "M6 3h8l4 4v14H6zM14 3v4h4",
  locate: "M3 6h6l2 2h10v11H3zM12 11v5m-2.5-2.5h5",
  clock: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zm0 4v5l3 2",
  spark: "M12 3v4M12 17v4M3 12h4M17 12h4",
};

export function Icon({ name, class: cls }: { name: string; class?: string }): JSX.Element {
  return (
    <svg class={`icon ${cls ?? ""}`} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={PATHS[name] ?? ""} />
    </svg>
  );
}

export function Logo(): JSX.Element {
  return (
    <svg class="logo" viewBox="0 0 32 32" role="img" aria-label="汇单通">
      <rect x="5" y="6" width="22" height="4" rx="2" />
      <rect x="5" y="12" width="16" height="4" rx="2" />
      <rect x="5" y="18" width="19" height="4" rx="2" />
      <rect x="5" y="24" width="12" height="4" rx="2" />
    </svg>
  );
}
