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
    ["/", "app-window", null],
    ["/nowhere", null, ["404", "Not Found"]],
  ])("at %s shows the page or the bare error view", async (path, pageClass, errorView) => {
    vi.useFakeTimers();
    vi.resetModules();
    window.happyDOM.setURL(`http://localhost:3000${path}`);
    document.body.innerHTML = "";
    await import("../src/main");
    expect(document.querySelector(".app-window")?.className ?? null).toBe(pageClass);
    const bare = errorView && [...document.body.children].map((e) => `${e.tagName}`);
    if (errorView) {
      expect(bare).toEqual(["H1", "P"]);
      expect([...document.body.children].map((e) => e.textContent)).toEqual(errorView);
    }
  });
});
