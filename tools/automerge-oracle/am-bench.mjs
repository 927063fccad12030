// am-bench.mjs FILE
// Loads FILE once with the reference library, then saves it 11 times, and prints one JSON line:
//   {"load_ms":…, "load_rss_mb":…, "wasm_mb":…, "save_ms":…, "save_rss_mb":…, "save_extra_mb":…, "bytes":…}
// load_rss_mb and save_rss_mb are the growth of the process's peak resident memory over what it
// held before the load (the saves: with the loaded document); save_extra_mb is the growth during
// the saves alone; wasm_mb is the growth of the memory outside the JS heap, where the library's
// WebAssembly memory lives. save_ms is the median. The library is
// warmed up on a small document first, so that compiling it is not counted.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";

const file = process.argv[2];
if (!file) {
  process.stderr.write("usage: am-bench.mjs FILE\n");
  process.exit(2);
}

const statusMb = (field) => {
  const line = fs.readFileSync("/proc/self/status", "utf8").split("\n").find((l) => l.startsWith(field + ":"));
  return parseInt(line.split(/\s+/)[1], 10) / 1024;
};
const resetPeak = () => fs.writeFileSync("/proc/self/clear_refs", "5");

let warm = A.change(A.init(), (d) => { d.x = "warm"; });
A.load(A.save(warm));
warm = null;

const bytes = new Uint8Array(fs.readFileSync(file));
resetPeak();
const rssBefore = statusMb("VmRSS");
const externalBefore = process.memoryUsage().external;
let start = performance.now();
const doc = A.load(bytes);
const loadMs = performance.now() - start;
const loadRss = statusMb("VmHWM") - rssBefore;
const wasmMb = (process.memoryUsage().external - externalBefore) / (1024 * 1024);

const rssLoaded = statusMb("VmRSS");
resetPeak();
const times = [];
let size = 0;
for (let i = 0; i < 11; i++) {
  start = performance.now();
  size = A.save(doc).length;
  times.push(performance.now() - start);
}
const savePeak = statusMb("VmHWM");
times.sort((a, b) => a - b);
const r = (x) => Math.round(x * 10) / 10;
process.stdout.write(JSON.stringify({
  load_ms: r(loadMs), load_rss_mb: r(loadRss), wasm_mb: r(wasmMb), save_ms: r(times[5]), save_rss_mb: r(savePeak - rssBefore), save_extra_mb: r(savePeak - rssLoaded), bytes: size,
}) + "\n");
