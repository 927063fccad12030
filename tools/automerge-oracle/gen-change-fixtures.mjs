// gen-change-fixtures.mjs OUTDIR
// Writes the golden change-chunk fixtures: for each scenario NAME, NAME.chunks (its change chunks
// as the reference writes them, concatenated in application order), NAME.json
// ({"changes": [VIEW…]}, the reference's own decoding; VIEW is the change view of lib.mjs) and
// NAME.automerge (the document chunk the reference saves after loading NAME.chunks).
// Actors and times are fixed, so every run writes the same bytes.
import * as fs from "node:fs";
import * as path from "node:path";
import * as zlib from "node:zlib";
import * as A from "@automerge/automerge";
import { changeView } from "./lib.mjs";

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write("usage: gen-change-fixtures.mjs OUTDIR\n");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

const all = (doc) => A.getAllChanges(doc);

const scenarios = {
  // Worked example 1: one op, a = int 1, by actor 0123 at time 7.
  example1() {
    let d = A.init({ actor: "0123" });
    d = A.change(d, { time: 7 }, (x) => { x.a = new A.Int(1); });
    return all(d);
  },

  // Worked example 2: a = int 1 and an empty text t, then "hé" spliced into t.
  example2() {
    let d = A.init({ actor: "0123" });
    d = A.change(d, { time: 7 }, (x) => { x.a = new A.Int(1); x.t = ""; });
    d = A.change(d, { time: 8 }, (x) => { A.splice(x, ["t"], 0, 0, "hé"); });
    return all(d);
  },

  // Every scalar kind, a message, and overwrites (preds) of map keys.
  values() {
    let d = A.init({ actor: "a1b2c3d4e5f60718293a4b5c6d7e8f90" });
    d = A.change(d, { time: 1700000000, message: "every kind" }, (x) => {
      x.s = new A.ImmutableString("héllo wörld ✓");
      x.i = new A.Int(-123456789);
      x.big = new A.Int(Number.MAX_SAFE_INTEGER);
      x.u = new A.Uint(Number.MAX_SAFE_INTEGER);
      x.f = new A.Float64(-0.1);
      x.t = true;
      x.fa = false;
      x.n = null;
      x.c = new A.Counter(-7);
      x.ts = new Date(-86400000);
      x.b = new Uint8Array([0, 1, 254, 255]);
      x.empty = new A.ImmutableString("");
      x["😀 key"] = new A.Int(0);
    });
    d = A.change(d, { time: 1700000001 }, (x) => {
      x.s = new A.ImmutableString("again");
      x.i = new A.Int(1);
      delete x.b;
      x.i = new A.Int(2);
    });
    return all(d);
  },

  // Text: one element per code point, inserts in the middle, deletes, astral characters.
  text() {
    let d = A.init({ actor: "7e57" });
    d = A.change(d, { time: 10 }, (x) => { x.t = "e\u0301👨‍👩‍👧x"; });
    d = A.change(d, { time: 11 }, (x) => { A.splice(x, ["t"], 1, 3, "ab"); });
    d = A.change(d, { time: 12 }, (x) => { A.splice(x, ["t"], 0, 0, "🙂 "); A.splice(x, ["t"], 5, 1); });
    return all(d);
  },

  // Nested maps and lists, inserts at the head and in the middle, list deletes.
  lists() {
    let d = A.init({ actor: "11" });
    d = A.change(d, { time: 20 }, (x) => {
      x.msgs = [];
      x.msgs[0] = {};
      x.msgs[0].body = new A.ImmutableString("first");
      x.msgs[1] = {};
      x.msgs[1].body = new A.ImmutableString("second");
      x.nums = [];
      for (let i = 0; i < 5; i++) x.nums[i] = new A.Int(i * 3);
    });
    d = A.change(d, { time: 21 }, (x) => {
      A.insertAt(x.nums, 0, 99);
      A.insertAt(x.nums, 3, 42);
      A.deleteAt(x.nums, 5);
      x.msgs[0].body = new A.ImmutableString("edited");
      A.deleteAt(x.msgs, 1);
      x.nested = { inner: { deep: [] } };
    });
    return all(d);
  },

  // Two actors: concurrent puts, concurrent inserts at one place, a merge change with two deps,
  // an overwrite with preds from both actors, a delete of a conflicted key.
  concurrent() {
    let a = A.init({ actor: "aaaa" });
    a = A.change(a, { time: 100 }, (x) => { x.k = new A.Int(1); x.l = []; x.l[0] = new A.Int(0); x.gone = new A.Int(5); });
    let b = A.clone(a, { actor: "bbbbbb" });
    a = A.change(a, { time: 101 }, (x) => { x.k = new A.Int(2); A.insertAt(x.l, 0, 10); x.gone = new A.Int(6); });
    b = A.change(b, { time: 102 }, (x) => { x.k = new A.Int(3); A.insertAt(x.l, 0, 20); x.gone = new A.Int(7); });
    a = A.merge(a, b);
    a = A.change(a, { time: 103 }, (x) => { x.k = new A.Int(4); delete x.gone; });
    b = A.merge(b, a);
    b = A.change(b, { time: 104 }, (x) => { A.insertAt(x.l, 1, 30); x.from_b = true; });
    return all(b);
  },

  // Three actors: a change naming objects, elements and preds of two other actors, so the
  // change's actor table holds them in byte order.
  actors() {
    let c = A.init({ actor: "cc" });
    c = A.change(c, { time: 1 }, (x) => { x.m = {}; x.m.v = new A.Int(1); x.l = []; x.l[0] = new A.Int(1); });
    let aa = A.clone(c, { actor: "aa" });
    aa = A.change(aa, { time: 2 }, (x) => { x.m.w = new A.Int(2); A.insertAt(x.l, 1, 2); });
    let bb = A.clone(aa, { actor: "bbbb" });
    bb = A.change(bb, { time: 3 }, (x) => { x.m.v = new A.Int(3); x.m.w = new A.Int(4); A.insertAt(x.l, 2, 3); });
    let d = A.clone(bb, { actor: "00" });
    d = A.change(d, { time: 4 }, (x) => { x.m.v = new A.Int(5); A.deleteAt(x.l, 0); A.deleteAt(x.l, 0); x.m.x = new A.Int(6); });
    return all(d);
  },

  // Counters and their increments, then the counter deleted.
  counter() {
    let d = A.init({ actor: "c0c0" });
    d = A.change(d, { time: 5 }, (x) => { x.c = new A.Counter(10); });
    d = A.change(d, { time: 6 }, (x) => { x.c.increment(5); x.c.increment(-2); });
    d = A.change(d, { time: 7 }, (x) => { delete x.c; });
    return all(d);
  },

  // Marks: expand both (the expand column is written), then one with expand none only.
  marks() {
    let d = A.init({ actor: "4d4d" });
    d = A.change(d, { time: 30 }, (x) => { x.t = "hello world"; });
    d = A.change(d, { time: 31 }, (x) => { A.mark(x, ["t"], { start: 0, end: 5, expand: "both" }, "bold", true); });
    d = A.change(d, { time: 32 }, (x) => { A.mark(x, ["t"], { start: 6, end: 11, expand: "none" }, "link", "https://example.org"); });
    return all(d);
  },

  // Marks on two texts, the later text's first: a document stores ops object by object, so its
  // rows hold the two marks in the order opposite to their changes'.
  marks_order() {
    let d = A.init({ actor: "4d4e" });
    d = A.change(d, { time: 33 }, (x) => { x.a = "first"; x.b = "second"; });
    d = A.change(d, { time: 34 }, (x) => { A.mark(x, ["b"], { start: 0, end: 3, expand: "both" }, "bold", true); });
    d = A.change(d, { time: 35 }, (x) => { A.mark(x, ["a"], { start: 1, end: 4, expand: "none" }, "link", "https://example.org"); });
    return all(d);
  },

  // A change with columns well over 256 bytes, which change chunks never compress.
  many() {
    let d = A.init({ actor: "5eed" });
    d = A.change(d, { time: 40 }, (x) => {
      x.text = "The quick brown fox jumps over the lazy dog.";
      for (let i = 0; i < 30; i++) {
        x[`setting-${String.fromCharCode(97 + (i % 26))}-number-${i}`] = new A.Int(i * i - 100);
      }
    });
    return all(d);
  },

  // Changes the document API cannot make, encoded by the reference's own encoder: extra bytes
  // (here an author record), a legacy table, an empty change, an empty message.
  encoded() {
    const base = { actor: "0123", seq: 1, startOp: 1, time: 7, message: null, deps: [], ops: [] };
    const extra = A.encodeChange({ ...base, extra_bytes: [1, 4, 0xbb, 0xbb, 0xbb, 0xbb],
      ops: [{ action: "set", obj: "_root", key: "z", value: "x", pred: [] }] });
    const table = A.encodeChange({ ...base, seq: 2, startOp: 2, time: -3, deps: [A.decodeChange(extra).hash],
      ops: [{ action: "makeTable", obj: "_root", key: "tbl", pred: [] }] });
    const empty = A.encodeChange({ ...base, seq: 3, startOp: 3, message: "", deps: [A.decodeChange(table).hash] });
    return [extra, table, empty];
  },

  // A type-2 chunk: the raw DEFLATE of a change chunk's contents, with the checksum of the
  // uncompressed chunk. The reference never writes one but reads it.
  compressed() {
    const [chunk] = scenarios.many();
    let i = 9;
    let length = 0;
    for (let shift = 0; ; shift += 7) {
      const b = chunk[i++];
      length += (b & 0x7f) * 2 ** shift;
      if (!(b & 0x80)) break;
    }
    const body = chunk.subarray(i, i + length);
    const deflated = zlib.deflateRawSync(body);
    const header = [];
    for (let n = deflated.length; ; ) {
      const b = n & 0x7f;
      n = Math.floor(n / 128);
      if (n) header.push(b | 0x80); else { header.push(b); break; }
    }
    const out = new Uint8Array([...chunk.subarray(0, 8), 2, ...header, ...deflated]);
    if (A.decodeChange(out).hash !== A.decodeChange(chunk).hash) throw new Error("type 2 not read");
    return [out];
  },
};

for (const [name, make] of Object.entries(scenarios)) {
  const chunks = make();
  fs.writeFileSync(path.join(outDir, `${name}.chunks`), Buffer.concat(chunks.map((c) => Buffer.from(c))));
  const views = chunks.map((c) => JSON.stringify(changeView(c)));
  fs.writeFileSync(path.join(outDir, `${name}.json`), `{"changes": [\n${views.join(",\n")}\n]}\n`);
  const doc = A.load(new Uint8Array(Buffer.concat(chunks.map((c) => Buffer.from(c)))));
  fs.writeFileSync(path.join(outDir, `${name}.automerge`), A.save(doc));
}
