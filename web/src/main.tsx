// Boot: the click sound, the saved theme before the first paint, then the page.

import { render } from "preact";
import { readSavedTheme, themeAttribute } from "./rules/themes";
import { installClickSound } from "./sound";
import { App } from "./view/App";
import "./styles.css";

installClickSound();
try {
  const attr = themeAttribute(readSavedTheme(window.localStorage));
  if (attr) document.documentElement.setAttribute("data-theme", attr);
} catch {
  // storage unavailable: the default theme applies
}
render(<App />, document.getElementById("app")!);
