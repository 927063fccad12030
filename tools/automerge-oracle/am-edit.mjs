// am-edit.mjs IN OUT EDITS.json
// Loads IN (heads checked), makes one change with the edits of EDITS.json and writes OUT: the
// whole document as save() writes it, or with "incremental": true the bytes of IN followed by
// saveIncremental(). Prints {"heads": [...]} (sorted), or {"error": "..."}.
//
// EDITS.json: {"actor": HEX, "time": SECONDS, "incremental": BOOL, "edits": [EDIT…]}, where a
// path is a list of map keys and list indices from the root:
//   {"put": PATH, "value": TYPED}                          PATH ends with the key or index set
//   {"insert": PATH, "index": N, "value": TYPED}           PATH names the list
//   {"splice": PATH, "pos": N, "del": N, "text": S}        PATH names the text
//   {"delete": PATH}                                       PATH ends with the key or index
// TYPED is the typed form of lib.mjs, without conflict and unknown.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";
import { printLine, putTyped } from "./lib.mjs";

const [input, output, editsFile] = process.argv.slice(2).filter((a) => !a.startsWith("--"));
if (!input || !output || !editsFile) {
  process.stderr.write("usage: am-edit.mjs IN OUT EDITS.json\n");
  process.exit(2);
}

function walk(d, path) {
  let target = d;
  for (const p of path) target = target[p];
  return target;
}

try {
  const spec = JSON.parse(fs.readFileSync(editsFile, "utf8"));
  const bytes = new Uint8Array(fs.readFileSync(input));
  let doc = A.load(bytes, { actor: spec.actor });
  doc = A.change(doc, { time: spec.time ?? 0 }, (d) => {
    for (const e of spec.edits) {
      if (e.put) {
        putTyped(walk(d, e.put.slice(0, -1)), e.put.at(-1), e.value);
      } else if (e.insert) {
        // Inserted empty, then set: inserting a wrapped number would store the wrapper as a map.
        const list = walk(d, e.insert);
        A.insertAt(list, e.index, null);
        putTyped(list, e.index, e.value);
      } else if (e.splice) {
        A.splice(d, e.splice, e.pos, e.del, e.text);
      } else if (e.delete) {
        const parent = walk(d, e.delete.slice(0, -1));
        const key = e.delete.at(-1);
        if (Array.isArray(parent)) A.deleteAt(parent, key); else delete parent[key];
      } else {
        throw new Error(`unknown edit ${JSON.stringify(e)}`);
      }
    }
  });
  const out = spec.incremental ? Buffer.concat([Buffer.from(bytes), Buffer.from(A.saveIncremental(doc))]) : A.save(doc);
  fs.writeFileSync(output, out);
  printLine({ heads: [...A.getHeads(doc)].sort() });
} catch (e) {
  printLine({ error: String(e) });
}
