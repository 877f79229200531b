// The page has one route: the folder the bundle was served from. Every other
// address gets the error view. The folder is found from where the entry
// module itself was loaded, so the page works under any origin and prefix.

export type Route = { kind: "page" } | { kind: "error"; status: number; message: string };

const NOT_FOUND: Route = { kind: "error", status: 404, message: "Not Found" };

function decodePath(path: string): string {
  // A custom scheme's bare origin ("valdrenhof://localhost") has an empty path.
  if (path === "") return "/";
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

/**
 * `documentUrl` is the address the document was opened at; `baseUrl` the
 * bundle's folder (ending in "/"). Query and fragment never matter.
 */
export function routeFor(documentUrl: string, baseUrl: string): Route {
  const doc = new URL(documentUrl);
  const base = new URL(baseUrl);
  // Compared by parts: a custom scheme's origin serialises as "null" for every host.
  if (doc.protocol !== base.protocol || doc.host !== base.host) return NOT_FOUND;
  const docPath = decodePath(doc.pathname);
  const basePath = decodePath(base.pathname);
  if (!docPath.startsWith(basePath)) return NOT_FOUND;
  const rest = docPath.slice(basePath.length);
  return rest === "" || rest === "index.html" ? { kind: "page" } : NOT_FOUND;
}
