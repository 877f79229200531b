// @vitest-environment node
// Builds the page into a temporary folder and checks what the native side
// embeds and serves: names, relative references, the stamp, pictures, fonts.
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { inflateSync } from "node:zlib";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const web = join(import.meta.dirname, "..");
const repo = join(web, "..");
const fontPackage = join(web, "node_modules/@expo-google-fonts/comfortaa");
const EPOCH = "1787708693";

let out: string;
let files: string[];

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(out, path)];
  });
}

const read = (path: string) => readFileSync(join(out, path));
const text = (path: string) => read(path).toString("utf8");

interface Png {
  width: number;
  height: number;
  bitDepth: number;
  colorType: number;
  firstPixel: number[];
}

function png(bytes: Buffer): Png {
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  const idat: Buffer[] = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("ascii", at + 4, at + 8);
    if (type === "IDAT") idat.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  // Whatever the first row's filter, its first pixel has no neighbours to
  // predict from, so it is stored as it is.
  const raw = inflateSync(Buffer.concat(idat));
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    bitDepth: bytes[24],
    colorType: bytes[25],
    firstPixel: [...raw.subarray(1, 5)],
  };
}

const RGBA = 6;
const HASHED = /\.[A-Za-z0-9_-]{8}\.[a-z]+$/;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "valdrenhof-page-"));
  // The test runner's NODE_ENV=test stays set on purpose: the bundle must not
  // depend on it.
  const saved = { SOURCE_DATE_EPOCH: process.env.SOURCE_DATE_EPOCH };
  process.env.SOURCE_DATE_EPOCH = EPOCH;
  try {
    await build({ root: web, logLevel: "silent", build: { outDir: out, emptyOutDir: true } });
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
  files = walk(out).sort();
}, 120_000);

afterAll(() => {
  if (out) rmSync(out, { recursive: true, force: true });
});

describe("built bundle", () => {
  it("has an entry document that names everything by relative paths that exist", () => {
    const html = text("index.html");
    const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    expect(refs.length).toBeGreaterThanOrEqual(3);
    for (const ref of refs) {
      expect(ref, ref).toMatch(/^\.\//);
      expect(files, ref).toContain(ref.slice(2));
    }
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<link rel="icon" href="./favicon.png"');
    expect(html).toContain('content="width=device-width, initial-scale=1"');
    expect(html).toContain("<title>Valdrenhof</title>");
    expect(html).toMatch(/<script type="module" src="\.\/_app\/immutable\/entry\/[^"]+\.js">/);
  });

  it("puts hashed module scripts and exactly one style sheet under _app/immutable", () => {
    const scripts = files.filter((f) => f.endsWith(".js"));
    const sheets = files.filter((f) => f.endsWith(".css"));
    expect(scripts.length).toBeGreaterThanOrEqual(1);
    expect(sheets).toHaveLength(1);
    for (const f of [...scripts, ...sheets]) {
      expect(f).toMatch(/^_app\/immutable\/(entry|chunks|assets)\//);
      expect(f).toMatch(HASHED);
    }
    expect(text("index.html")).toContain(`href="./${sheets[0]}"`);
  });

  it("refers to nothing by an absolute path or address from scripts and styles", () => {
    for (const f of files.filter((f) => /\.(js|css)$/.test(f))) {
      const body = text(f);
      expect(body, f).not.toMatch(/url\(\s*["']?\//);
      expect(body, f).not.toMatch(/["'`]\/_app\//);
      const addresses = [...body.matchAll(/https?:\/\/[^\s"'`)]+/g)].map((m) => m[0]);
      expect(addresses.filter((a) => a !== "http://www.w3.org/2000/svg"), f).toEqual([]);
    }
  });

  it("compiles the build stamp into the page's code", () => {
    const stamp = String(Number(EPOCH) * 1000);
    const entry = files.find((f) => f.startsWith("_app/immutable/entry/"))!;
    expect(text(entry)).toMatch(new RegExp(`["'\`]${stamp}["'\`]`));
  });

  it.each([
    ["favicon.png", 256, 256],
    ["logo", 454, 450],
    ["logo-glow", 232, 231],
  ])("carries %s as an 8-bit RGBA picture of %ix%i with a transparent corner", (name, width, height) => {
    const file = name.endsWith(".png") ? name : files.find((f) => f.startsWith(`_app/immutable/assets/${name}.`) && f.endsWith(".png"));
    expect(file).toBeDefined();
    expect(png(read(file!))).toEqual({ width, height, bitDepth: 8, colorType: RGBA, firstPixel: [0, 0, 0, 0] });
  });

  it("declares the four Comfortaa weights, each from its own file as shipped", () => {
    const css = text(files.find((f) => f.endsWith(".css"))!);
    const faces = [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => m[1]);
    const declared = faces.map((face) => ({
      family: /font-family:\s*([^;]+)/.exec(face)?.[1],
      weight: /font-weight:\s*(\d+)/.exec(face)?.[1],
      display: /font-display:\s*(\w+)/.exec(face)?.[1],
      file: /url\(\s*["']?\.\/([^"')]+)/.exec(face)?.[1],
    }));
    const expected: [string, string][] = [
      ["400", "400Regular/Comfortaa_400Regular.ttf"],
      ["500", "500Medium/Comfortaa_500Medium.ttf"],
      ["600", "600SemiBold/Comfortaa_600SemiBold.ttf"],
      ["700", "700Bold/Comfortaa_700Bold.ttf"],
    ];
    expect(declared.map((d) => d.weight)).toEqual(expected.map(([w]) => w));
    for (const [i, [, source]] of expected.entries()) {
      const face = declared[i];
      expect(face.family).toBe("Comfortaa");
      // The window shows only once the page painted in these faces.
      expect(face.display).toBe("block");
      const shipped = readFileSync(join(fontPackage, source));
      const bundled = read(join("_app/immutable/assets", face.file!));
      expect(bundled.equals(shipped), `${face.weight} is ${source}`).toBe(true);
      expect(bundled.includes(Buffer.from("Version 3.105", "utf16le").swap16())).toBe(true);
    }
    expect(files.filter((f) => f.endsWith(".ttf"))).toHaveLength(4);
  });

  it("keeps the font licence in the repository and in the bundle", () => {
    const licence = readFileSync(join(fontPackage, "LICENSE_FONT"), "utf8");
    expect(licence).toContain("SIL OPEN FONT LICENSE Version 1.1");
    expect(readFileSync(join(web, "public/licenses/Comfortaa-OFL.txt"), "utf8")).toBe(licence);
    expect(text("licenses/Comfortaa-OFL.txt")).toBe(licence);
  });
});

describe("packaging icons", () => {
  it.each([32, 64, 128, 256, 512])("the %i px icon is an 8-bit RGBA square of that size", (size) => {
    const picture = png(readFileSync(join(repo, `icons/${size}x${size}.png`)));
    expect(picture).toMatchObject({ width: size, height: size, bitDepth: 8, colorType: RGBA });
  });

  it("uses the 256 icon as the document icon", () => {
    expect(readFileSync(join(web, "public/favicon.png")).equals(readFileSync(join(repo, "icons/256x256.png")))).toBe(true);
  });
});
