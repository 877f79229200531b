// @vitest-environment node
// The page and the native side name the same events and commands in two
// languages; a name changed on one side only compiles on both and fails only
// when the program runs. This reads the native declarations as text.
import { readFileSync } from "node:fs";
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
  it("the five event names match the native event declarations", () => {
    const native = stringConstants(namespaceBody(nativeHeader("src/provision/events.hpp"), "event"));
    expect([...native.values()].sort()).toEqual(Object.values(eventNames).sort());
    expect(native.size).toBe(5);
  });

  it("the two command names match the native command handler's", () => {
    const native = stringConstants(nativeHeader("src/app/commands.hpp"));
    expect({ startDownload: native.get("kStartDownload"), closeApp: native.get("kCloseApp") }).toEqual(commandNames);
  });
});
