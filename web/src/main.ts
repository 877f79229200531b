import "./styles/app.css";
import { buildStamp } from "./config";
import { ProgressPage } from "./ui/progress-page";

document.documentElement.dataset.build = buildStamp;

new ProgressPage().mount(document.body);
