// am-resave.mjs IN OUT [IN OUT]…
// Loads each IN (heads checked) and writes what save() gives for it to OUT. Prints one line per
// pair: {"heads": [...]} or {"error": "..."}.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";
import { printLine } from "./lib.mjs";

const args = process.argv.slice(2).filter((a) => !a.startsWith("--"));
if (args.length === 0 || args.length % 2 !== 0) {
  process.stderr.write("usage: am-resave.mjs IN OUT [IN OUT]...\n");
  process.exit(2);
}
for (let i = 0; i < args.length; i += 2) {
  try {
    const doc = A.load(new Uint8Array(fs.readFileSync(args[i])));
    fs.writeFileSync(args[i + 1], A.save(doc));
    printLine({ heads: [...A.getHeads(doc)].sort() });
  } catch (e) {
    printLine({ error: String(e) });
  }
}
