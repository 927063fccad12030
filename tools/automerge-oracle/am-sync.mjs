// am-sync.mjs
// Peers of the reference library that take part in the sync protocol, driven over stdin and
// stdout: one JSON command per line in, one JSON answer per line out ({"error": "..."} when a
// command fails). Byte strings are hex. Commands:
//   {"cmd": "new", "peer": NAME, "actor": HEX, "doc": HEX|null}   a peer with a fresh sync state,
//                                  its document loaded from DOC (or empty)   -> {"heads": [...]}
//   {"cmd": "edit", "peer": NAME, "actor": HEX, "time": S, "edits": [EDIT…]}  one change by ACTOR
//                                  (another actor than the peer's works on a copy merged back)
//                                                                           -> {"heads": [...]}
//   {"cmd": "generate", "peer": NAME}              -> {"msg": HEX|null}
//   {"cmd": "receive", "peer": NAME, "msg": HEX}   -> {"ok": true}
//   {"cmd": "state", "peer": NAME}                 -> {"state": HEX}   encodeSyncState
//   {"cmd": "resume", "peer": NAME, "state": HEX}  the peer's state becomes decodeSyncState(STATE)
//   {"cmd": "view", "peer": NAME}                  -> {"heads": [...], "root": TYPED} with conflicts
//   {"cmd": "reencode", "msg": HEX}                -> {"msg": HEX, "decoded": {...}}
//                                  encodeSyncMessage(decodeSyncMessage(MSG)) and the decoded form
//   {"cmd": "reencodeState", "state": HEX}         -> {"state": HEX}
// EDIT works on the root's map "m", list "l" and text "t"; AT is an integer in [0, 1000000) that
// picks a position in proportion to the length (the C++ side reads it the same way); strings
// are plain string values, not text objects:
//   {"put": KEY, "value": STR}   {"mdel": KEY}                map "m": set or delete a key
//   {"ins": AT, "value": STR}    {"del": AT}                  list "l": insert a map {"v": STR} at
//                                                             AT*(n+1) / delete at AT*n (none: no-op)
//   {"splice": AT, "cut": N, "text": STR}                      text "t": at AT*(n+1), at most N deleted
// and, on the reference side only (the C++ side has no counterpart to mirror them):
//   {"typed": KEY, "value": TYPED}                            map "m": any value of the typed view
//   {"inc": KEY, "by": N}                                     map "m": a counter incremented
//   {"mark": AT, "len": N, "name": S, "value": STR|null}      text "t": a mark over at most N
//                                                             characters from AT*n (null: unmark)
import * as readline from "node:readline";
import * as A from "@automerge/automerge";
import { hex, putTyped, typedView } from "./lib.mjs";

const bytes = (h) => new Uint8Array(Buffer.from(h, "hex"));
const scale = 1000000;
const peers = new Map();

function peer(name) {
  const p = peers.get(name);
  if (!p) throw new Error(`no peer ${name}`);
  return p;
}

function applyEdits(d, edits) {
  for (const e of edits) {
    if (e.put !== undefined) {
      d.m[e.put] = new A.ImmutableString(e.value);
    } else if (e.mdel !== undefined) {
      delete d.m[e.mdel];
    } else if (e.ins !== undefined) {
      const at = Math.floor((e.ins * (d.l.length + 1)) / scale);
      A.insertAt(d.l, at, {});
      d.l[at].v = new A.ImmutableString(e.value);
    } else if (e.del !== undefined) {
      if (d.l.length > 0) A.deleteAt(d.l, Math.floor((e.del * d.l.length) / scale));
    } else if (e.splice !== undefined) {
      const n = d.t.length;
      const pos = Math.floor((e.splice * (n + 1)) / scale);
      A.splice(d, ["t"], pos, Math.min(e.cut, n - pos), e.text);
    } else if (e.typed !== undefined) {
      putTyped(d.m, e.typed, e.value);
    } else if (e.inc !== undefined) {
      d.m[e.inc].increment(e.by);
    } else if (e.mark !== undefined) {
      const n = d.t.length;
      const start = Math.floor((e.mark * n) / scale);
      const range = { start, end: Math.min(n, start + e.len), expand: "both" };
      if (e.value === null) A.unmark(d, ["t"], range, e.name);
      else A.mark(d, ["t"], range, e.name, e.value);
    } else {
      throw new Error(`unknown edit ${JSON.stringify(e)}`);
    }
  }
}

function run(c) {
  switch (c.cmd) {
    case "new": {
      const doc = c.doc ? A.load(bytes(c.doc), { actor: c.actor }) : A.init({ actor: c.actor });
      peers.set(c.peer, { doc, state: A.initSyncState() });
      return { heads: [...A.getHeads(doc)].sort() };
    }
    case "edit": {
      const p = peer(c.peer);
      const change = (doc) => A.change(doc, { time: c.time ?? 0 }, (d) => applyEdits(d, c.edits));
      if (c.actor === A.getActorId(p.doc)) {
        p.doc = change(p.doc);
      } else {
        p.doc = A.merge(p.doc, change(A.clone(p.doc, { actor: c.actor })));
      }
      return { heads: [...A.getHeads(p.doc)].sort() };
    }
    case "generate": {
      const p = peer(c.peer);
      let msg;
      [p.state, msg] = A.generateSyncMessage(p.doc, p.state);
      return { msg: msg ? hex(msg) : null };
    }
    case "receive": {
      const p = peer(c.peer);
      [p.doc, p.state] = A.receiveSyncMessage(p.doc, p.state, bytes(c.msg));
      return { ok: true };
    }
    case "state":
      return { state: hex(A.encodeSyncState(peer(c.peer).state)) };
    case "resume":
      peer(c.peer).state = A.decodeSyncState(bytes(c.state));
      return { ok: true };
    case "view":
      return typedView(peer(c.peer).doc, true);
    case "reencode": {
      const decoded = A.decodeSyncMessage(bytes(c.msg));
      const out = {
        heads: decoded.heads,
        need: decoded.need,
        have: decoded.have.map((h) => ({ lastSync: h.lastSync, bloom: hex(h.bloom) })),
        changes: decoded.changes.map((ch) => hex(ch)),
      };
      return { msg: hex(A.encodeSyncMessage(decoded)), decoded: out };
    }
    case "reencodeState":
      return { state: hex(A.encodeSyncState(A.decodeSyncState(bytes(c.state)))) };
    default:
      throw new Error(`unknown command ${c.cmd}`);
  }
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
for await (const line of lines) {
  if (!line.trim()) continue;
  let answer;
  try {
    answer = run(JSON.parse(line));
  } catch (e) {
    answer = { error: String(e) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
