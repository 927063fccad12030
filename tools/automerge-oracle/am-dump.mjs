// am-dump.mjs [--conflicts] FILE…
// Loads each file with the reference library (heads checked) and prints one JSON line per file,
// in argument order: {"heads": [...], "root": TYPED} or {"error": "..."}.
// --conflicts prints every value of a key or index that has more than one as
// {"conflict": {"<counter>@<actor>": TYPED, …}}.
import * as fs from "node:fs";
import * as A from "@automerge/automerge";
import { printLine, typedView } from "./lib.mjs";

const args = process.argv.slice(2);
const conflicts = args.includes("--conflicts");
const files = args.filter((a) => !a.startsWith("--"));

for (const file of files) {
  try {
    const doc = A.load(new Uint8Array(fs.readFileSync(file)));
    printLine(typedView(doc, conflicts));
  } catch (e) {
    printLine({ error: String(e) });
  }
}
