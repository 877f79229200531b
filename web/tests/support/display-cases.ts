// The table of display cases both windows' tests check (ui/display-cases.json):
// these tests run it against the page, the native ones against the C++ meter
// and display rules, so neither side can drift from the other unnoticed.
// Read as JSON text, so a -0 in it stays -0.
import { readFileSync } from "node:fs";
import { join } from "node:path";

export interface MeterCall {
  at: number;
  downloaded?: number;
  /** A reset of the meter at that time instead of a report. */
  reset?: boolean;
  speed?: string;
  percentage?: number;
  why?: string;
}

export interface MeterRun {
  name: string;
  total?: number;
  /** Whether the run's first report (nothing yet) arrives at the start; by default it does. */
  reportAtStart?: boolean;
  calls: MeterCall[];
}

export type SpeedFormName = "value" | "neutral" | "error";

export interface DisplayCase {
  name: string;
  /** Whether the start routine has run; by default it has. */
  start?: boolean;
  steps: { at: number; event: string; payload: unknown }[];
  shows: {
    status: string;
    speed: [form: SpeedFormName, value: string, unit: string];
    percent: string;
    total: string;
    /** The fill's width in percent. */
    bar: number;
    /** The banner's text; empty: no banner and no error forms. */
    error: string;
    /** The sentence above the banner's text; missing or empty: none. */
    hint?: string;
  };
  closes?: boolean;
}

export interface DisplayCases {
  meterRuns: MeterRun[];
  speedTexts: [value: number, text: string][];
  totalLabels: [total: number, label: string][];
  percentages: { cases: [done: number, total: number, percentage: number][] };
  display: { cases: DisplayCase[] };
}

export const displayCases: DisplayCases = JSON.parse(
  readFileSync(join(import.meta.dirname, "../../../ui/display-cases.json"), "utf8"),
);
