import { describe, expect, it } from "vitest";
import { pageConfig } from "../src/config";
import { SpeedMeter } from "../src/meter/speed-meter";
import { displayCases } from "./support/display-cases";

const T = 1_700_000_000_000;

/**
 * A meter on a clock the test moves by hand; reset at T like the page does,
 * and the run's first report (nothing yet) arriving at T too unless told not.
 */
function meterAt(reportAtStart = true) {
  const clock = { now: T };
  const meter = new SpeedMeter(pageConfig.download.speedSamples, () => clock.now);
  meter.reset();
  if (reportAtStart) meter.update(0, 0);
  return {
    meter,
    clock,
    at(ms: number, downloaded: number, total: number) {
      clock.now = T + ms;
      return meter.update(downloaded, total);
    },
  };
}

describe("SpeedMeter.update", () => {
  // Each run: reports (or a reset) at times after the start, and the texts
  // the meter gives back where the table names them.
  it.each(displayCases.meterRuns.map((run) => [run.name, run] as const))("%s", (_name, run) => {
    const m = meterAt(run.reportAtStart ?? true);
    for (const call of run.calls) {
      const where = `call at T+${call.at}${call.why ? ` (${call.why})` : ""}`;
      if (call.reset) {
        m.clock.now = T + call.at;
        m.meter.reset();
        continue;
      }
      const reading = m.at(call.at, call.downloaded!, run.total ?? 0);
      if (call.speed !== undefined) expect(reading.speed, where).toBe(call.speed);
      if (call.percentage !== undefined) expect(reading.percentage, where).toBe(call.percentage);
    }
  });

  it("drops the oldest sample once 30 are held", () => {
    // One huge sample, then 30 of zero: while the huge one is averaged in,
    // every recompute adds at least 0.3 * 1e6/30; once it leaves, the shown
    // speed only decays by 0.7.
    const m = meterAt();
    const huge = (1_000_000 * 1024 * 1024 * 0.3) / 8; // 1e6 Mbit/s over 300 ms
    const speeds = [Number(m.at(300, huge, 0).speed)];
    for (let i = 2; i <= 31; i++) speeds.push(Number(m.at(300 * i, huge, 0).speed));
    const [thirtieth, thirtyFirst] = [speeds[29], speeds[30]];
    expect(thirtieth - speeds[28] * 0.7).toBeGreaterThan(9_000);
    expect(Math.abs(thirtyFirst - thirtieth * 0.7)).toBeLessThanOrEqual(1);
  });
});

describe("SpeedMeter figures", () => {
  const meter = new SpeedMeter(pageConfig.download.speedSamples, () => T);

  it.each(displayCases.speedTexts)("formatSpeed(%s) is %s", (value, text) => {
    expect(meter.formatSpeed(value)).toBe(text);
  });

  it.each(displayCases.totalLabels)("formatTotalLabel(%s) is %s (decimal units that fit)", (total, label) => {
    expect(meter.formatTotalLabel(total)).toBe(label);
  });

  it.each(displayCases.percentages.cases)("percentageCalculation(%s, %s) is %s", (done, total, percentage) => {
    expect(meter.percentageCalculation(done, total)).toBe(percentage);
  });
});
