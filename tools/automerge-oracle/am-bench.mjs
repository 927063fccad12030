// am-bench.mjs FILE
// Loads FILE once with the reference library, then saves it 11 times, and prints one JSON line:
//   {"load_ms":…, "load_cpu_ms":…, "load_rss_mb":…, "wasm_mb":…, "save_ms":…, "save_cpu_ms":…,
//    "save_rss_mb":…, "save_extra_mb":…, "bytes":…}
// am-bench.mjs --core FILE
// Loads FILE once with the library's core alone (its WebAssembly load, heads checked, no
// JavaScript view made) and prints {"core_load_ms":…, "core_load_cpu_ms":…, "core_load_rss_mb":…}.
// am-bench.mjs --warm FILE
// Loads FILE 5 times with the core, then 5 times with the full API, in one process, and prints
// the best of each: {"warm_core_load_ms":…, "warm_core_load_cpu_ms":…, "warm_load_ms":…,
// "warm_load_cpu_ms":…} (the WebAssembly memory has grown to size after the first).
// *_cpu_ms: the process's CPU. Each run is a process of its own: the WebAssembly memory only grows.
// load_rss_mb and save_rss_mb are the growth of the process's peak resident memory over what it
// held before the load (the saves: with the loaded document); save_extra_mb is the growth during
// the saves alone; wasm_mb is the growth of the memory outside the JS heap, where the library's
// WebAssembly memory lives. save_ms is the median. The library is
// warmed up on a small document first, so that compiling it is not counted.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";
// The core's own load, below the JavaScript API (the package does not export it by name).
import { ApiHandler } from "./node_modules/@automerge/automerge/dist/mjs/low_level.js";

const mode = process.argv[2] === "--core" || process.argv[2] === "--warm" ? process.argv[2] : "";
const core = mode === "--core";
const file = process.argv[mode ? 3 : 2];
if (!file) {
  process.stderr.write("usage: am-bench.mjs [--core | --warm] FILE\n");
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
const cpuMs = (since) => {
  const c = process.cpuUsage(since);
  return (c.user + c.system) / 1000;
};
let cpu;
if (core) {
  resetPeak();
  const before = statusMb("VmRSS");
  cpu = process.cpuUsage();
  const start = performance.now();
  ApiHandler.load(bytes, {}).free();
  const ms = performance.now() - start;
  const cpuUsed = cpuMs(cpu);
  const r = (x) => Math.round(x * 10) / 10;
  process.stdout.write(JSON.stringify({
    core_load_ms: r(ms), core_load_cpu_ms: r(cpuUsed), core_load_rss_mb: r(statusMb("VmHWM") - before),
  }) + "\n");
  process.exit(0);
}
if (mode === "--warm") {
  const best = (f) => {
    let ms = Infinity, cpuBest = Infinity;
    for (let i = 0; i < 5; i++) {
      const c = process.cpuUsage();
      const start = performance.now();
      f();
      ms = Math.min(ms, performance.now() - start);
      cpuBest = Math.min(cpuBest, cpuMs(c));
    }
    return [ms, cpuBest];
  };
  const [coreMs, coreCpu] = best(() => ApiHandler.load(bytes, {}).free());
  const [fullMs, fullCpu] = best(() => A.load(bytes));
  const r = (x) => Math.round(x * 10) / 10;
  process.stdout.write(JSON.stringify({
    warm_core_load_ms: r(coreMs), warm_core_load_cpu_ms: r(coreCpu), warm_load_ms: r(fullMs), warm_load_cpu_ms: r(fullCpu),
  }) + "\n");
  process.exit(0);
}
resetPeak();
const rssBefore = statusMb("VmRSS");
const externalBefore = process.memoryUsage().external;
cpu = process.cpuUsage();
let start = performance.now();
const doc = A.load(bytes);
const loadMs = performance.now() - start;
const loadCpu = cpuMs(cpu);
const loadRss = statusMb("VmHWM") - rssBefore;
const wasmMb = (process.memoryUsage().external - externalBefore) / (1024 * 1024);

const rssLoaded = statusMb("VmRSS");
resetPeak();
const times = [];
const cpus = [];
let size = 0;
for (let i = 0; i < 11; i++) {
  cpu = process.cpuUsage();
  start = performance.now();
  size = A.save(doc).length;
  times.push(performance.now() - start);
  cpus.push(cpuMs(cpu));
}
cpus.sort((a, b) => a - b);
const savePeak = statusMb("VmHWM");
times.sort((a, b) => a - b);
const r = (x) => Math.round(x * 10) / 10;
process.stdout.write(JSON.stringify({
  load_ms: r(loadMs), load_cpu_ms: r(loadCpu),
  load_rss_mb: r(loadRss), wasm_mb: r(wasmMb), save_ms: r(times[5]), save_cpu_ms: r(cpus[5]),
  save_rss_mb: r(savePeak - rssBefore), save_extra_mb: r(savePeak - rssLoaded), bytes: size,
}) + "\n");
