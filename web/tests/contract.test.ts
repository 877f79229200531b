// @vitest-environment node
// The page and the native side name the same events and commands in two
// languages; a name changed on one side only compiles on both and fails only
// when the program runs. This reads the native declarations as text.
// Likewise the texts and colours of ui/theme.json: each is meant for both
// windows or marked as one window's own, and a stray literal colour in either
// style sheet would slip past the shared palette.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { commandNames, eventNames } from "../src/config";

const repo = join(import.meta.dirname, "../..");

/** `inline constexpr std::string_view NAME = "value";` declarations in `source`. */
function stringConstants(source: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const m of source.matchAll(/constexpr\s+std::string_view\s+(\w+)\s*=\s*"([^"]*)"\s*;/g)) found.set(m[1], m[2]);
  return found;
}

function namespaceBody(source: string, name: string): string {
  const m = new RegExp(`namespace\\s+${name}\\s*\\{([^}]*)\\}`).exec(source);
  expect(m, `namespace ${name}`).not.toBeNull();
  return m![1];
}

const nativeHeader = (path: string) => readFileSync(join(repo, path), "utf8");

describe("names shared with the native side", () => {
  it("the event names match the native event declarations", () => {
    const declared = [
      ...stringConstants(namespaceBody(nativeHeader("src/provision/events.hpp"), "event")).values(),
      ...stringConstants(namespaceBody(nativeHeader("src/provision/failure_kind.hpp"), "event")).values(),
      // The native window listens for the retries by a name of its own.
      stringConstants(nativeHeader("src/native/progress_model.cpp")).get("kRetrying")!,
    ];
    expect([...new Set(declared)].sort()).toEqual(Object.values(eventNames).sort());
    expect(Object.values(eventNames)).toHaveLength(8);
  });

  it("the two command names match the native command handler's", () => {
    const native = stringConstants(nativeHeader("src/app/commands.hpp"));
    expect({ startDownload: native.get("kStartDownload"), closeApp: native.get("kCloseApp") }).toEqual(commandNames);
  });
});

const theme = JSON.parse(readFileSync(join(repo, "ui/theme.json"), "utf8")) as Record<string, Record<string, string>>;
const names = (group: string) => Object.keys(theme[group]).sort();

/** Every file below `dir` (relative to the repository) whose name ends in `suffix`, as one text. */
function sources(dir: string, suffix: string, except: string[] = []): string {
  return readdirSync(join(repo, dir), { recursive: true, encoding: "utf8" })
    .filter((f) => f.endsWith(suffix) && !except.includes(f))
    .map((f) => readFileSync(join(repo, dir, f), "utf8"))
    .join("\n");
}

const used = (source: string, pattern: RegExp) => [...new Set([...source.matchAll(pattern)].map((m) => m[1]))].sort();

describe("texts and colours shared with the native side", () => {
  const pageCode = sources("web/src", ".ts", ["config.ts"]);
  const nativeCode = sources("src/native", ".cpp");
  const pageSheet = readFileSync(join(repo, "web/src/styles/app.css"), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  const nativeSheet = readFileSync(join(repo, "src/native/native.css"), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

  it("every shared text is shown by both windows, the page's own by the page", () => {
    const onPage = used(pageCode, /\btexts\.(\w+)/g);
    const native = used(nativeCode, /\btexts::k(\w+)/g)
      .map((n) => n[0].toLowerCase() + n.slice(1))
      .filter((n) => !(n in theme.meter));
    expect(onPage).toEqual([...names("texts"), ...names("pageTexts")].sort());
    expect(native).toEqual(names("texts"));
  });

  it("every shared colour is painted by both windows, each window's own by that window only", () => {
    const onPage = used(pageSheet, /var\(--([\w-]+)\)/g);
    const native = used(nativeSheet, /@([a-z_]+)/g).map((n) => n.replaceAll("_", "-"));
    expect(onPage).toEqual([...names("colors"), ...names("pageColors")].sort());
    expect(native).toEqual([...names("colors"), ...names("nativeColors")].sort());
  });

  it("neither style sheet writes a colour of its own but a fully transparent one", () => {
    const pageLiterals = [...pageSheet.matchAll(/#[0-9a-f]{3,8}\b/gi)].map((m) => m[0]);
    expect(pageLiterals.filter((c) => !/^#([0-9a-f]{3}0|[0-9a-f]{6}00)$/i.test(c))).toEqual([]);
    expect([...nativeSheet.matchAll(/#[0-9a-f]{3,8}\b|rgba?\(/gi)].map((m) => m[0])).toEqual([]);
  });
});
