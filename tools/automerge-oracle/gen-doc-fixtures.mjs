// gen-doc-fixtures.mjs OUTDIR
// Writes the golden document fixtures of platform/automerge_doc/tests/fixtures/documents/, each a
// file as the reference writes it with save(), saveIncremental() or both. Actors and times are
// fixed, so every run writes the same bytes.
import * as fs from "node:fs";
import * as path from "node:path";
import * as A from "@automerge/automerge";

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write("usage: gen-doc-fixtures.mjs OUTDIR\n");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

const cat = (...parts) => Buffer.concat(parts.map((p) => Buffer.from(p)));

// A channel of chat messages, each a map with strings, an integer, a text and a reactions list.
function addMessages(doc, channel, from, count, time) {
  return A.change(doc, { time }, (x) => {
    if (!x.messages) x.messages = {};
    if (!x.messages[channel]) x.messages[channel] = [];
    const list = x.messages[channel];
    for (let i = from; i < from + count; i++) {
      const n = list.length;
      list[n] = {};
      const m = list[n];
      m.id = new A.ImmutableString(`m_${i}`);
      m.author = new A.ImmutableString(i % 3 ? "u_alice" : "u_bob");
      m.time = new A.Int(1700000000 + i);
      m.text = `message ${i}: café ☕ at ${i % 12}?`;
      m.reactions = [];
      if (i % 4 === 0) {
        m.reactions[0] = {};
        m.reactions[0].emoji = new A.ImmutableString("🎉");
      }
    }
  });
}

const scenarios = {
  // Two actors whose concurrent writes stay unresolved: scalar against scalar, object against
  // scalar, two list element sets, inserts at one text position, a nested map both wrote.
  conflicts() {
    let a = A.init({ actor: "aa01" });
    a = A.change(a, { time: 50 }, (x) => {
      x.k = new A.Int(0);
      x.obj = new A.Int(0);
      x.list = [];
      x.list[0] = new A.Int(1);
      x.list[1] = new A.Int(2);
      x.t = "base";
      x.m = {};
    });
    let b = A.clone(a, { actor: "bb02" });
    a = A.change(a, { time: 51 }, (x) => {
      x.k = new A.ImmutableString("from a");
      x.obj = {};
      x.obj.inner = true;
      x.list[1] = new A.Int(20);
      A.splice(x, ["t"], 2, 0, "AA");
      x.m.v = new A.Int(1);
    });
    b = A.change(b, { time: 52 }, (x) => {
      x.k = new A.Float64(2.5);
      x.obj = new A.ImmutableString("scalar");
      x.list[1] = new A.Int(30);
      A.splice(x, ["t"], 2, 0, "BB");
      x.m.v = new A.Int(2);
      x.m.w = null;
    });
    return A.save(A.merge(a, b));
  },

  // save() followed by two saveIncremental() results, the second by another actor.
  incremental() {
    let a = A.init({ actor: "1c1c" });
    a = addMessages(a, "c_general", 0, 3, 60);
    const saved = A.save(a);
    a = A.change(a, { time: 61 }, (x) => {
      A.splice(x, ["messages", "c_general", 0, "text"], 0, 7, "edited");
      x.messages.c_general[1].edited = true;
    });
    const first = A.saveIncremental(a);
    let b = A.load(cat(saved, first), { actor: "2d2d" });
    b = A.change(b, { time: 62 }, (x) => { A.deleteAt(x.messages.c_general, 2); x.read = { c_general: new A.Int(2) }; });
    const second = A.saveIncremental(b);
    return cat(saved, first, second);
  },

  // Enough messages that the document's columns pass the compression threshold.
  compressed() {
    let a = A.init({ actor: "c0ffee00c0ffee00c0ffee00c0ffee00" });
    for (let i = 0; i < 120; i += 10) a = addMessages(a, `c_${i % 3}`, i, 10, 70 + i);
    return A.save(a);
  },

  // A document chunk, then change chunks of a concurrent actor, one of them twice, and a change
  // the document already holds.
  appended() {
    let a = A.init({ actor: "0a0a" });
    a = addMessages(a, "c_x", 0, 2, 80);
    let b = A.clone(a, { actor: "0b0b" });
    a = A.change(a, { time: 81 }, (x) => { x.topic = new A.ImmutableString("a"); });
    b = A.change(b, { time: 82 }, (x) => { x.topic = new A.ImmutableString("b"); });
    b = A.change(b, { time: 83 }, (x) => { A.splice(x, ["messages", "c_x", 1, "text"], 0, 0, ">> "); });
    const bChanges = A.getChanges(A.init(), b).slice(-2);
    const known = A.getAllChanges(a)[0];
    return cat(A.save(a), bChanges[0], bChanges[1], bChanges[1], known);
  },
};

for (const [name, make] of Object.entries(scenarios)) {
  fs.writeFileSync(path.join(outDir, `${name}.automerge`), make());
}
