// am-build.mjs IN.json OUT.automerge
// Writes the document the reference library saves for one change that fills the root from the
// typed view in IN.json ({"actor": HEX, "time": SECONDS, "root": {"map": {...}}}), and prints
// {"heads": [...]}.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";
import { printLine } from "./lib.mjs";

const [input, output] = process.argv.slice(2).filter((a) => !a.startsWith("--"));
if (!input || !output) {
  process.stderr.write("usage: am-build.mjs IN.json OUT.automerge\n");
  process.exit(2);
}

function scalar(t) {
  const [[kind, v]] = Object.entries(t);
  switch (kind) {
    case "str": return new A.ImmutableString(v);
    case "int": return new A.Int(Number(v));
    case "uint": return new A.Uint(Number(v));
    case "f64": return new A.Float64(v);
    case "bool": return v;
    case "null": return null;
    case "counter": return new A.Counter(Number(v));
    case "timestamp": return new Date(Number(v));
    case "bytes": return new Uint8Array(Buffer.from(v, "hex"));
    default: throw new Error(`am-build: unsupported kind ${kind}`);
  }
}

// Containers are assigned empty and filled one value at a time: a nested literal would store
// number wrappers as maps.
function put(target, key, t) {
  const [[kind, v]] = Object.entries(t);
  if (kind === "map") {
    target[key] = {};
    for (const [k, child] of Object.entries(v)) put(target[key], k, child);
  } else if (kind === "list") {
    target[key] = [];
    v.forEach((child, i) => put(target[key], i, child));
  } else if (kind === "text") {
    target[key] = v;
  } else {
    target[key] = scalar(t);
  }
}

const spec = JSON.parse(fs.readFileSync(input, "utf8"));
let doc = A.init({ actor: spec.actor });
doc = A.change(doc, { time: spec.time ?? 0 }, (d) => {
  for (const [k, v] of Object.entries(spec.root.map)) put(d, k, v);
});
fs.writeFileSync(output, A.save(doc));
printLine({ heads: [...A.getHeads(doc)].sort() });
