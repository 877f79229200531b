import "./styles/app.css";
import { buildStamp } from "./config";
import { routeFor } from "./route";
import { renderErrorView } from "./ui/error-view";
import { showWhenPainted } from "./ui/first-paint";
import { ProgressPage } from "./ui/progress-page";

// The built entry lives in _app/immutable/entry/, three folders below the
// bundle's root; the development server serves the sources from its root.
const base = __BUNDLED__ ? new URL(/* @vite-ignore */ "../../../", import.meta.url) : new URL("/", location.href);

document.documentElement.dataset.build = buildStamp;

const route = routeFor(location.href, base.href);
if (route.kind === "page") {
  new ProgressPage().mount(document.body);
} else {
  renderErrorView(document.body, route.status, route.message);
  void showWhenPainted();
}
