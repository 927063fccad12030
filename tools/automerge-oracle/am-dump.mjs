// am-dump.mjs [--conflicts] FILE…
// Loads each file with the reference library (heads checked) and prints one JSON line per file,
// in argument order: {"heads": [...], "root": TYPED} or {"error": "..."}.
// --conflicts prints every value of a key or index that has more than one as
// {"conflict": {"<counter>@<actor>": TYPED, …}}.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";
import { printLine, typedScalar } from "./lib.mjs";

const args = process.argv.slice(2);
const conflicts = args.includes("--conflicts");
const files = args.filter((a) => !a.startsWith("--"));

function view(be, type, value) {
  switch (type) {
    case "map": {
      const out = {};
      for (const k of be.keys(value)) out[k] = entry(be, value, k);
      return { map: out };
    }
    case "list": {
      const out = [];
      const n = be.length(value);
      for (let i = 0; i < n; i++) out.push(entry(be, value, i));
      return { list: out };
    }
    case "text":
      return { text: be.text(value) };
    default:
      return typedScalar(type, value);
  }
}

function entry(be, obj, prop) {
  if (conflicts) {
    const all = be.getAll(obj, prop);
    if (all.length > 1) {
      const out = {};
      for (const v of all) {
        const isObject = v.length === 2;
        const opId = isObject ? v[1] : v[2];
        out[opId] = view(be, v[0], v[1]);
      }
      return { conflict: out };
    }
  }
  const [type, value] = be.getWithType(obj, prop);
  return view(be, type, value);
}

for (const file of files) {
  try {
    const doc = A.load(new Uint8Array(fs.readFileSync(file)));
    const be = A.getBackend(doc);
    const heads = [...A.getHeads(doc)].sort();
    printLine({ heads, root: view(be, "map", "_root") });
  } catch (e) {
    printLine({ error: String(e) });
  }
}
