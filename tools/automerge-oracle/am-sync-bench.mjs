// am-sync-bench.mjs FILE [ROUNDS]
// The first sync of FILE into an empty document between two peers of the reference library:
// each round loads FILE into one peer (not timed), then both run the sync protocol until
// neither has anything to send. Prints one JSON line: {"ms": median wall time, "bytes": total
// bytes of all messages, "messages": how many}. The library is warmed up on a small document
// first, so that compiling it is not counted.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";

const [file, roundsArg] = process.argv.slice(2);
if (!file) {
  process.stderr.write("usage: am-sync-bench.mjs FILE [ROUNDS]\n");
  process.exit(2);
}
const rounds = Number(roundsArg ?? 5);

function sync(a, b) {
  let sa = A.initSyncState(), sb = A.initSyncState();
  let bytes = 0, messages = 0;
  for (let i = 0; i < 20; i++) {
    let ab, ba;
    [sa, ab] = A.generateSyncMessage(a, sa);
    if (ab) { bytes += ab.length; messages++; [b, sb] = A.receiveSyncMessage(b, sb, ab); }
    [sb, ba] = A.generateSyncMessage(b, sb);
    if (ba) { bytes += ba.length; messages++; [a, sa] = A.receiveSyncMessage(a, sa, ba); }
    if (!ab && !ba) return { a, b, bytes, messages };
  }
  throw new Error("no quiet after 20 rounds");
}

sync(A.change(A.init(), (d) => { d.x = "warm"; }), A.init());

const data = new Uint8Array(fs.readFileSync(file));
const times = [];
let last;
for (let r = 0; r < rounds; r++) {
  const full = A.load(data);
  const start = performance.now();
  last = sync(full, A.init());
  times.push(performance.now() - start);
  if (A.getHeads(last.a).join() !== A.getHeads(last.b).join()) throw new Error("heads differ");
}
times.sort((x, y) => x - y);
process.stdout.write(JSON.stringify({
  ms: Math.round(times[Math.floor(times.length / 2)] * 10) / 10, bytes: last.bytes, messages: last.messages,
}) + "\n");
