import { afterEach, describe, expect, it, vi } from "vitest";

describe("entry", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it.each([
    ["/", ["DIV app-window"]],
    ["/index.html", ["DIV app-window"]],
  ])("at %s shows %j", async (path, shown) => {
    vi.useFakeTimers();
    vi.resetModules();
    (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL(`http://localhost:3000${path}`);
    await import("../src/main");
    const body = [...document.body.children].map((e) => `${e.tagName} ${e.className || e.textContent}`);
    expect(body).toEqual(shown);
  });
});
