import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { showWhenPainted } from "../src/ui/first-paint";
import { FakeBridge } from "./support/fake-bridge";

/** A promise the test settles by hand. */
function gate() {
  let open!: () => void;
  let fail!: (reason: unknown) => void;
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

type Gate = ReturnType<typeof gate>;

/** Animation frames that run only when the test says so. */
class Frames {
  private due: FrameRequestCallback[] = [];
  readonly request = (callback: FrameRequestCallback): number => this.due.push(callback);

  run(): void {
    for (const callback of this.due.splice(0)) callback(0);
  }
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

let bridge: FakeBridge;
let frames: Frames;
let faces: Gate[];
let ready: Gate;
let logoDecoded: Gate;
let logo: HTMLImageElement;

const shown = () => bridge.calls.filter((c) => c.kind === "window");

beforeEach(() => {
  bridge = new FakeBridge().install();
  frames = new Frames();
  vi.stubGlobal("requestAnimationFrame", frames.request);
  // Two faces the style sheet declares; the engine loads them only on request.
  faces = [gate(), gate()];
  ready = gate();
  const set = faces.map((face) => ({ load: vi.fn(() => face.promise) }));
  Object.defineProperty(document, "fonts", {
    configurable: true,
    value: { forEach: (each: (face: (typeof set)[number]) => void) => set.forEach(each), ready: ready.promise },
  });
  logoDecoded = gate();
  logo = document.createElement("img");
  logo.decode = () => logoDecoded.promise;
});

afterEach(() => {
  delete (document as { fonts?: unknown }).fonts;
  delete window.__valdrenhof;
});

describe("showing the window after the first complete paint", () => {
  const gates: [string, () => Gate[]][] = [
    ["a face is still loading", () => [faces[1]]],
    ["the engine still loads fonts", () => [ready]],
    ["the logo is not decoded", () => [logoDecoded]],
  ];

  it.each(gates)("waits while %s, however many frames pass", async (_name, held) => {
    const closed = held();
    const done = showWhenPainted([logo]);
    for (const g of [...faces, ready, logoDecoded]) if (!closed.includes(g)) g.open();
    for (let i = 0; i < 5; i++) {
      await settle();
      frames.run();
    }
    expect(shown()).toEqual([]);

    // Only that was missing: two frames later the window is asked for.
    for (const g of closed) g.open();
    await settle();
    frames.run();
    await settle();
    frames.run();
    await done;
    expect(shown()).toEqual([{ kind: "window", op: "show" }]);
  });

  it("asks once, on the second frame after everything is ready", async () => {
    const done = showWhenPainted([logo]);
    for (const g of [...faces, ready, logoDecoded]) g.open();
    await settle();
    expect(shown()).toEqual([]);
    frames.run();
    await settle();
    expect(shown()).toEqual([]);
    frames.run();
    await settle();
    expect(shown()).toEqual([{ kind: "window", op: "show" }]);
    await done;
    frames.run();
    await settle();
    expect(shown()).toHaveLength(1);
  });

  it("does not wait for frames while the window is not shown yet: a hidden page draws none", async () => {
    Object.defineProperty(document, "visibilityState", { configurable: true, value: "hidden" });
    try {
      const done = showWhenPainted([logo]);
      await settle();
      faces.forEach((face) => face.open());
      ready.open();
      await settle();
      expect(shown()).toEqual([]);
      logoDecoded.open();
      await done;
      expect(shown()).toEqual([{ kind: "window", op: "show" }]);
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it("still asks when a face or the logo fails, and swallows a refusal of the shell", async () => {
    bridge.answerWindow(() => Promise.reject("unknown window operation show"));
    const done = showWhenPainted([logo]);
    faces[0].fail(new Error("bad font file"));
    faces[1].open();
    ready.open();
    logoDecoded.fail(new Error("EncodingError"));
    await settle();
    frames.run();
    await settle();
    frames.run();
    await expect(done).resolves.toBeUndefined();
    expect(shown()).toEqual([{ kind: "window", op: "show" }]);
  });
});
