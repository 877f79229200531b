import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, it, vi } from "vitest";
import { ProgressPage } from "../src/ui/progress-page";
import { FakeBridge } from "./support/fake-bridge";

afterEach(() => {
  vi.useRealTimers();
  delete window.__valdrenhof;
});

// A class renamed on one side only leaves an element unstyled or a rule dead;
// neither shows up anywhere but on screen.
it("styles exactly the classes the page puts on its elements", async () => {
  vi.useFakeTimers();
  const bridge = new FakeBridge().install();
  const seen = new Set<string>();
  const collect = () => document.querySelectorAll("[class]").forEach((e) => e.classList.forEach((c) => seen.add(c)));

  document.body.innerHTML = "";
  new ProgressPage().mount(document.body);
  await vi.advanceTimersByTimeAsync(100);
  collect();
  bridge.emit("download-progress", { downloaded: 1, total: 2 });
  collect();
  bridge.emit("failure", { kind: "offline", subject: "" });
  bridge.emit("error", "failed");
  collect();

  // Selectors only: drop comments and every declaration block.
  const selectors = readFileSync(join(import.meta.dirname, "../src/styles/app.css"), "utf8")
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/\{[^{}]*\}/g, "{}");
  const styled = new Set([...selectors.matchAll(/\.([a-z][a-z0-9-]*)/g)].map((m) => m[1]));
  expect([...styled].sort()).toEqual([...seen].sort());
});
