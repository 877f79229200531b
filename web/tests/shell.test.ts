import { afterEach, describe, expect, it } from "vitest";
import { DRAG_ATTRIBUTE, invoke, listen, minimizeWindow, showWindow, unlisten, type EventMessage } from "../src/shell";
import { FakeBridge } from "./support/fake-bridge";

afterEach(() => {
  delete window.__valdrenhof;
});

describe("shell wrapper over the injected bridge", () => {
  it("passes commands through and returns the reply or the rejection text unchanged", async () => {
    const bridge = new FakeBridge()
      .answer("start_download", () => Promise.resolve(null))
      .answer("nope", () => Promise.reject("unknown command nope"))
      .install();
    await expect(invoke("start_download")).resolves.toBeNull();
    await expect(invoke("nope")).rejects.toBe("unknown command nope");
    expect(bridge.calls[0]).toEqual({ kind: "invoke", command: "start_download", args: {} });
  });

  it("resolves listen with the id and hands events to the handler", async () => {
    const bridge = new FakeBridge().install();
    const seen: EventMessage[] = [];
    const id = await listen("download-progress", (m) => seen.push(m));
    bridge.emit("download-progress", { downloaded: 1, total: 2 });
    expect(seen).toEqual([{ event: "download-progress", id, payload: { downloaded: 1, total: 2 } }]);
    await unlisten("download-progress", id);
    expect(bridge.calls.at(-1)).toEqual({ kind: "unlisten", event: "download-progress", id });
  });

  it.each([
    ["minimizeWindow", minimizeWindow, "minimize"],
    ["showWindow", showWindow, "show"],
  ] as const)("%s asks for the window operation %s", async (_name, call, op) => {
    const bridge = new FakeBridge().install();
    await call();
    expect(bridge.calls).toEqual([{ kind: "window", op }]);
  });

  it("uses the plain drag attribute", () => {
    expect(DRAG_ATTRIBUTE).toBe("data-window-drag");
  });

  const calls: [string, () => Promise<unknown>][] = [
    ["invoke", () => invoke("start_download")],
    ["listen", () => listen("error", () => {})],
    ["unlisten", () => unlisten("error", 1)],
    ["minimizeWindow", () => minimizeWindow()],
    ["showWindow", () => showWindow()],
  ];

  it.each(calls)("%s rejects with a text instead of throwing when there is no bridge", async (_name, call) => {
    let result: Promise<unknown> | undefined;
    expect(() => (result = call())).not.toThrow();
    await expect(result).rejects.toBe("the native shell is not available");
  });

  it.each(calls)("%s turns a bridge that throws into a rejection", async (_name, call) => {
    const boom = () => {
      throw new Error("broken bridge");
    };
    window.__valdrenhof = { invoke: boom, listen: boom, unlisten: boom, window: boom };
    let result: Promise<unknown> | undefined;
    expect(() => (result = call())).not.toThrow();
    await expect(result).rejects.toThrow("broken bridge");
  });
});
