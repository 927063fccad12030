// am-changes.mjs FILE…           each FILE is a sequence of chunks (document and/or changes)
// am-changes.mjs --decode FILE…  each FILE is exactly one change chunk
//
// Prints one JSON line per file, in argument order, or {"error": "..."}.
// Default: the reference loads the file (heads checked) and prints
//   {"heads": [...], "changes": [VIEW + {"chunk": HEX}, …], "reloaded_heads": [...]}
// where the changes come in the reference's order (a change whose values decodeChange cannot
// represent, such as integers beyond 2^53 in JS numbers, gives {"hash", "view_error"} instead of
// its view), and reloaded_heads are the heads after
// saving the document and loading that save again: the reference then rebuilds every change from
// its own document encoding, so equal heads mean every change chunk was in its canonical form.
// --decode: {VIEW…, "reencoded": HEX} from decodeChange and encodeChange of the result (or
// "reencode_error" when encodeChange cannot take the decoded change, e.g. one with bytes values).
// VIEW is the change view of lib.mjs.
import * as crypto from "node:crypto";
import * as fs from "node:fs";
import * as A from "@automerge/automerge";
import { changeView, hex, printLine } from "./lib.mjs";

const args = process.argv.slice(2);
const decodeOnly = args.includes("--decode");
const files = args.filter((a) => !a.startsWith("--"));

for (const file of files) {
  try {
    const bytes = new Uint8Array(fs.readFileSync(file));
    if (decodeOnly) {
      const out = changeView(bytes);
      try {
        out.reencoded = hex(A.encodeChange(A.decodeChange(bytes)));
      } catch (e) {
        out.reencode_error = String(e);
      }
      printLine(out);
      continue;
    }
    const doc = A.load(bytes);
    const heads = [...A.getHeads(doc)].sort();
    const changes = A.getAllChanges(doc).map((c) => {
      try {
        return { ...changeView(c), chunk: hex(c) };
      } catch (e) {
        // The hash of a type-1 chunk: SHA-256 of everything after magic and checksum.
        const hash = crypto.createHash("sha256").update(c.subarray(8)).digest("hex");
        return { hash, view_error: String(e), chunk: hex(c) };
      }
    });
    const reloaded = A.load(A.save(doc));
    printLine({ heads, changes, reloaded_heads: [...A.getHeads(reloaded)].sort() });
  } catch (e) {
    printLine({ error: String(e) });
  }
}
