import { describe, expect, it } from "vitest";
import { pageConfig } from "../src/config";
import { SpeedMeter } from "../src/meter/speed-meter";

const T = 1_700_000_000_000;

/**
 * A meter on a clock the test moves by hand; reset at T like the page does,
 * and the run's first report (nothing yet) arriving at T too.
 */
function meterAt(start = T) {
  const clock = { now: start };
  const meter = new SpeedMeter(pageConfig.download.speedSamples, () => clock.now);
  meter.reset();
  meter.update(0, 0);
  return {
    meter,
    at(ms: number, downloaded: number, total: number) {
      clock.now = start + ms;
      return meter.update(downloaded, total);
    },
  };
}

describe("SpeedMeter.update", () => {
  it("follows the worked example", () => {
    const total = 52_428_800;
    const rows: [at: number, downloaded: number, speed: string, percentage: number][] = [
      [300, 1_048_576, "8", 2],
      // 100 ms after the last recompute: speed held, percentage fresh.
      [400, 1_572_864, "8", 3],
      // Spans bytes and time since T+300, not since the skipped call at T+400.
      [600, 2_097_152, "13.6", 4],
      [900, 4_194_304, "20.2", 8],
      [1200, 6_291_456, "26.1", 12],
      [1500, 8_388_608, "31.1", 16],
    ];
    const m = meterAt();
    for (const [at, downloaded, speed, percentage] of rows) {
      expect(m.at(at, downloaded, total), `call at T+${at}`).toEqual({ speed, percentage });
    }
  });

  it("recomputes at exactly 200 ms after the last recompute but not before", () => {
    const m = meterAt();
    expect(m.at(300, 1_048_576, 0).speed).toBe("8");
    expect(m.at(499, 2_097_152, 0).speed).toBe("8");
    expect(m.at(500, 2_097_152, 0).speed).not.toBe("8");
  });

  it("counts from a run's first report, so bytes already on disk make no spike", () => {
    const clock = { now: T };
    const meter = new SpeedMeter(pageConfig.download.speedSamples, () => clock.now);
    meter.reset();
    const total = 104_857_600;
    // A continued download: its first report already stands at 60 %.
    clock.now = T + 300;
    expect(meter.update(62_914_560, total)).toEqual({ speed: "0", percentage: 60 });
    // 1 MiB in the next 300 ms is 26.667, blended to 8; counted from zero
    // instead, the 60 MiB would have shown as about 500.
    clock.now = T + 600;
    expect(meter.update(63_963_136, total).speed).toBe("8");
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

  it.each([
    // 26.667 (8 shown), then 3 MiB fewer in 300 ms: -80, average -26.667
    ["a drop in bytes gives a negative speed", [[300, 1_048_576], [600, -2_097_152]], "-2.4"],
    // 3 bytes over 2 s, then the same 3 back in 200 ms: the average is a hair
    // below zero and the blend rounds to -0.0
    ["a blend just below zero shows as 0", [[2000, 3], [2200, 0]], "0"],
    // 64 KiB in 1 s is 0.5 Mbit/s; the blend 0.3 * 0.5 is stored just below
    // 0.15, so it is no exact half and rounds down (scaling by 10 first would
    // make it 1.5 and round up)
    ["a blend stored just below a half rounds down", [[1000, 65_536]], "0.1"],
  ])("%s", (_name, calls, expected) => {
    const m = meterAt();
    const speeds = calls.map(([at, downloaded]) => m.at(at, downloaded, 0).speed);
    expect(speeds.at(-1)).toBe(expected);
  });

  it("keeps the shown speed across a reset and blends from it", () => {
    const m = meterAt();
    m.at(300, 1_048_576, 0); // 8
    m.meter.reset(); // at T+300
    // The next run's first report sets where it counts from and shows the
    // held figure; samples then start afresh: 1 MiB in 300 ms is 26.667,
    // blended with the held 8 gives 13.6.
    expect(m.at(300, 0, 0).speed).toBe("8");
    expect(m.at(600, 1_048_576, 0).speed).toBe("13.6");
  });
});

describe("SpeedMeter figures", () => {
  const meter = new SpeedMeter(pageConfig.download.speedSamples, () => T);

  it.each([
    [0, "0"],
    [-0, "0"],
    [0.3, "0.3"],
    [8, "8"],
    [99.9, "99.9"],
    [100, "100"],
    [100.4, "100"],
    [100.5, "101"],
    [250.7, "251"],
    [-1.2, "-1.2"],
  ])("formatSpeed(%s) is %s", (value, text) => {
    expect(meter.formatSpeed(value)).toBe(text);
  });

  it.each([
    [45_678_901, "46 MB"],
    [499_999, "0 MB"],
    [500_000, "1 MB"],
    [2_500_000, "3 MB"],
    [0, "0 MB"],
    [52_428_800, "52 MB"],
  ])("formatTotalLabel(%s) is %s (decimal megabytes)", (total, label) => {
    expect(meter.formatTotalLabel(total)).toBe(label);
  });

  it.each([
    [5, 0, 0],
    [0, 0, 0],
    [150, 100, 100],
    [93, 200, 46.5],
    // divided first: 1/3*100, not 100/3 (they differ in the last bit)
    [1, 3, 33.33333333333333],
    // no lower limit here; the bar clamps
    [-10, 100, -10],
  ])("percentageCalculation(%s, %s) is %s", (done, total, percentage) => {
    expect(meter.percentageCalculation(done, total)).toBe(percentage);
  });
});
