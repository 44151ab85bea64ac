// A theme's swatch: a strip in its surface colour with three chips.

import type { Theme } from "../rules/themes";

export function Swatch({ theme }: { theme: Theme }) {
  return (
    <span class="swatch" style={{ background: theme.surface }} aria-hidden="true">
      {theme.chips.map((c) => (
        <i style={{ background: c }} />
      ))}
    </span>
  );
}
