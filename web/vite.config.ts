import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vitest/config";

// One stamp per build, compiled into the page, which shows it as data-build on
// its root element, so a loaded page can be matched with its build.
// SOURCE_DATE_EPOCH pins it for reproducible builds.
function buildStamp(): string {
  const epoch = process.env.SOURCE_DATE_EPOCH;
  if (epoch && /^\d+$/.test(epoch)) return String(Number(epoch) * 1000);
  return String(Date.now());
}

// The document is loaded from the same place as everything it names; a
// crossorigin mark would only make the style sheet depend on CORS answers.
function plainReferences(): Plugin {
  return {
    name: "valdrenhof-plain-references",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/ crossorigin(?=[\s>])/g, ""),
    },
  };
}

// The palette both windows share lives in ui/theme.json; the page's style
// sheet names its colours as custom properties, declared here ahead of it.
function themeColors(): Plugin {
  const themeFile = fileURLToPath(new URL("../ui/theme.json", import.meta.url));
  return {
    name: "valdrenhof-theme-colors",
    enforce: "pre",
    transform(code, id) {
      if (!id.endsWith("/src/styles/app.css")) return null;
      this.addWatchFile(themeFile);
      const theme = JSON.parse(readFileSync(themeFile, "utf8"));
      const colors: Record<string, string> = { ...theme.colors, ...theme.pageColors };
      const declarations = Object.entries(colors).map(([name, value]) => `  --${name}: ${value};\n`);
      return { code: `:root {\n${declarations.join("")}}\n\n${code}`, map: null };
    },
  };
}

const stamp = buildStamp();
const immutable = "_app/immutable";

export default defineConfig({
  // Relative references only: the page is served from a private scheme in the
  // application and from arbitrary places in tests.
  base: "./",
  define: {
    __BUILD_STAMP__: JSON.stringify(stamp),
  },
  resolve: {
    alias: {
      "@comfortaa": fileURLToPath(new URL("./node_modules/@expo-google-fonts/comfortaa", import.meta.url)),
    },
  },
  plugins: [plainReferences(), themeColors()],
  build: {
    outDir: "../build",
    emptyOutDir: true,
    // The web view is WebKitGTK; a Safari 16 baseline keeps the -webkit-
    // prefixes WebKit still reads for selection and backdrop blur.
    target: ["es2022", "safari16"],
    cssTarget: ["safari16"],
    // Every asset is its own file: the native side serves files, not data URLs.
    assetsInlineLimit: 0,
    // One module graph, loaded at once; no preload helper is needed.
    modulePreload: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: `${immutable}/entry/app.[hash].js`,
        chunkFileNames: `${immutable}/chunks/[name].[hash].js`,
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css"))
            ? `${immutable}/assets/app.[hash][extname]`
            : `${immutable}/assets/[name].[hash][extname]`,
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.ts"],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
