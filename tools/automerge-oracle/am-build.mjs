// am-build.mjs IN.json OUT.automerge
// Writes the document the reference library saves for one change that fills the root from the
// typed view in IN.json ({"actor": HEX, "time": SECONDS, "root": {"map": {...}}}), and prints
// {"heads": [...]}.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";
import { printLine, putTyped } from "./lib.mjs";

const [input, output] = process.argv.slice(2).filter((a) => !a.startsWith("--"));
if (!input || !output) {
  process.stderr.write("usage: am-build.mjs IN.json OUT.automerge\n");
  process.exit(2);
}

const spec = JSON.parse(fs.readFileSync(input, "utf8"));
let doc = A.init({ actor: spec.actor });
doc = A.change(doc, { time: spec.time ?? 0 }, (d) => {
  for (const [k, v] of Object.entries(spec.root.map)) putTyped(d, k, v);
});
fs.writeFileSync(output, A.save(doc));
printLine({ heads: [...A.getHeads(doc)].sort() });
