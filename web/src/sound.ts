// The click sound: a short tick synthesised into an audio buffer once, played at a gain of 0.35.

const GAIN = 0.35;
const DURATION_S = 0.045;

let context: AudioContext | null = null;
let buffer: AudioBuffer | null = null;
let loading: Promise<AudioBuffer | null> | null = null;

function audioContext(): AudioContext | null {
  if (!context) {
    const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctor) return null;
    context = new Ctor();
  }
  return context;
}

// A decaying two-tone tick with a little noise at the attack.
function synthesise(ctx: AudioContext): AudioBuffer {
  const rate = ctx.sampleRate;
  const length = Math.floor(rate * DURATION_S);
  const buf = ctx.createBuffer(1, length, rate);
  const data = buf.getChannelData(0);
  let seed = 12345;
  for (let i = 0; i < length; i++) {
    const t = i / rate;
    const env = Math.exp(-t * 140);
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const noise = (seed / 0x7fffffff - 0.5) * Math.exp(-t * 900);
    data[i] = env * (0.6 * Math.sin(2 * Math.PI * 2100 * t) + 0.3 * Math.sin(2 * Math.PI * 3400 * t)) + 0.5 * noise;
  }
  return buf;
}

function load(): Promise<AudioBuffer | null> {
  if (buffer) return Promise.resolve(buffer);
  if (!loading) {
    loading = Promise.resolve()
      .then(() => {
        const ctx = audioContext();
        buffer = ctx ? synthesise(ctx) : null;
        return buffer;
      })
      .catch(() => null)
      .finally(() => {
        loading = null;
      });
  }
  return loading;
}

function start(buf: AudioBuffer): void {
  const ctx = audioContext();
  if (!ctx) return;
  const play = () => {
    try {
      const src = ctx.createBufferSource();
      src.buffer = buf;
      const gain = ctx.createGain();
      gain.gain.value = GAIN;
      src.connect(gain).connect(ctx.destination);
      src.start();
    } catch {
      // no sound
    }
  };
  if (ctx.state === "suspended") {
    ctx.resume().then(play, () => undefined);
  } else {
    play();
  }
}

export function playClick(): void {
  try {
    if (buffer) {
      start(buffer);
      return;
    }
    load().then((b) => b && start(b), () => undefined);
  } catch {
    // no sound
  }
}

const CLICKABLE =
  'button, input[type="checkbox"], input[type="radio"], select, [role="button"], [role="radio"], [role="switch"]';

function isDisabled(el: Element): boolean {
  return (el as HTMLButtonElement).disabled === true || el.getAttribute("aria-disabled") === "true";
}

export function installClickSound(): void {
  load().catch(() => undefined);
  window.addEventListener(
    "click",
    (e) => {
      const target = e.target instanceof Element ? e.target.closest(CLICKABLE) : null;
      if (target && !isDisabled(target)) playClick();
    },
    true,
  );
  window.addEventListener(
    "pointerdown",
    () => {
      load()
        .then(() => context?.resume())
        .catch(() => undefined);
    },
    { capture: true, once: true },
  );
}
