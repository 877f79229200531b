import { afterEach, describe, expect, it, vi } from "vitest";
import { routeFor } from "../src/route";

describe("routeFor", () => {
  const app = "valdrenhof://localhost/";
  const served = "http://127.0.0.1:41234/bundle/";
  it.each([
    [app, app, "page"],
    ["valdrenhof://localhost", app, "page"],
    ["valdrenhof://localhost/index.html?x=1#top", app, "page"],
    ["valdrenhof://localhost/%69ndex.html", app, "page"],
    ["valdrenhof://localhost/Index.html", app, "error"],
    ["valdrenhof://localhost/settings", app, "error"],
    ["valdrenhof://otherhost/", app, "error"],
    [served, served, "page"],
    [`${served}index.html`, served, "page"],
    [`${served}missing`, served, "error"],
    ["http://127.0.0.1:41234/", served, "error"],
    ["http://127.0.0.1:41235/bundle/", served, "error"],
  ])("%s under %s is the %s view", (doc, base, kind) => {
    expect(routeFor(doc, base).kind).toBe(kind);
  });

  it("reports a missing page as 404 Not Found", () => {
    expect(routeFor(`${app}nowhere`, app)).toEqual({ kind: "error", status: 404, message: "Not Found" });
  });
});

describe("entry", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it.each([
    ["/", ["DIV app-window"]],
    ["/index.html", ["DIV app-window"]],
    ["/nowhere", ["H1 404", "P Not Found"]],
  ])("at %s shows %j", async (path, shown) => {
    vi.useFakeTimers();
    vi.resetModules();
    (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL(`http://localhost:3000${path}`);
    await import("../src/main");
    const body = [...document.body.children].map((e) => `${e.tagName} ${e.className || e.textContent}`);
    expect(body).toEqual(shown);
  });
});
