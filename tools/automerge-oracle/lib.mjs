// Helpers shared by the oracle scripts: hex, JSON-safe integers, the typed value form and the
// change view. Uses nothing but the pinned reference library.
import * as A from "@automerge/automerge";

export const hex = (bytes) => Buffer.from(bytes).toString("hex");

// A JSON number when it is a safe integer, else a decimal string.
export function jsonInt(n) {
  const big = BigInt(n);
  const limit = BigInt(Number.MAX_SAFE_INTEGER);
  return big >= -limit && big <= limit ? Number(big) : big.toString();
}

export function printLine(obj) {
  process.stdout.write(JSON.stringify(obj) + "\n");
}

// A scalar as getWithType / getAll report it ([type, value]) in the typed form.
export function typedScalar(type, value) {
  switch (type) {
    case "str": return { str: value };
    case "boolean": return { bool: value };
    case "null": return { null: null };
    case "f64": return { f64: value };
    case "int": return { int: jsonInt(value) };
    case "uint": return { uint: jsonInt(value) };
    case "counter": return { counter: jsonInt(value) };
    case "timestamp": {
      const ms = value instanceof Date ? value.getTime() : Number(value);
      return { timestamp: Number.isFinite(ms) ? ms : null };
    }
    case "bytes": return { bytes: hex(value) };
    default: return { unknown: String(type) };
  }
}

// The value of an op as decodeChange reports it (datatype and value) in the typed form.
export function typedOpValue(op) {
  const v = op.value;
  switch (op.datatype) {
    case "int": return { int: jsonInt(v) };
    case "uint": return { uint: jsonInt(v) };
    case "float64": return { f64: v };
    case "counter": return { counter: jsonInt(v) };
    case "timestamp": return { timestamp: v instanceof Date ? v.getTime() : jsonInt(v) };
    case "bytes": return { bytes: hex(v) };
    case undefined: break;
    default: return { unknown: String(op.datatype) };
  }
  if (v === null || v === undefined) return { null: null };
  if (typeof v === "string") return { str: v };
  if (typeof v === "boolean") return { bool: v };
  if (v instanceof Uint8Array || Array.isArray(v)) return { bytes: hex(v) };
  if (typeof v === "number" || typeof v === "bigint") return { int: jsonInt(v) };
  return { unknown: typeof v };
}

const VALUE_ACTIONS = new Set(["set", "inc", "markBegin"]);

// The change view: decodeChange's fields in a fixed JSON form, shared with the C++ tests.
export function changeView(chunk) {
  const c = A.decodeChange(chunk);
  return {
    hash: c.hash,
    actor: c.actor,
    seq: c.seq,
    startOp: c.startOp,
    time: c.time,
    message: c.message ?? null,
    deps: [...c.deps],
    extra: c.extra_bytes ? hex(c.extra_bytes) : "",
    ops: c.ops.map((op) => {
      const out = { action: op.action, obj: op.obj };
      if (op.key !== undefined) out.key = op.key;
      if (op.elemId !== undefined) out.elemId = op.elemId;
      out.insert = Boolean(op.insert);
      if (VALUE_ACTIONS.has(op.action)) out.value = typedOpValue(op);
      out.pred = [...op.pred];
      if (op.action === "markBegin" || op.action === "markEnd") out.expand = Boolean(op.expand);
      if (op.name !== undefined) out.name = op.name;
      return out;
    }),
  };
}

// The typed form back to what the reference's change functions store: scalars wrapped in their
// kinds (a plain JS number would pick its own).
export function typedToScalar(t) {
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
    default: throw new Error(`unsupported kind ${kind}`);
  }
}

// Containers are assigned empty and filled one value at a time: a nested literal would store
// number wrappers as maps.
export function putTyped(target, key, t) {
  const [[kind, v]] = Object.entries(t);
  if (kind === "map") {
    target[key] = {};
    for (const [k, child] of Object.entries(v)) putTyped(target[key], k, child);
  } else if (kind === "list") {
    target[key] = [];
    v.forEach((child, i) => putTyped(target[key], i, child));
  } else if (kind === "text") {
    target[key] = v;
  } else {
    target[key] = typedToScalar(t);
  }
}

// The heads (sorted) and the typed view of the whole document, as am-dump prints it. With
// `conflicts`, a key or index with several values prints them all as
// {"conflict": {"<counter>@<actor>": TYPED, …}}.
export function typedView(doc, conflicts) {
  const be = A.getBackend(doc);
  const view = (type, value) => {
    switch (type) {
      case "map": {
        const out = {};
        for (const k of be.keys(value)) out[k] = entry(value, k);
        return { map: out };
      }
      case "list": {
        const out = [];
        const n = be.length(value);
        for (let i = 0; i < n; i++) out.push(entry(value, i));
        return { list: out };
      }
      case "text":
        return { text: be.text(value) };
      default:
        return typedScalar(type, value);
    }
  };
  const entry = (obj, prop) => {
    if (conflicts) {
      const all = be.getAll(obj, prop);
      if (all.length > 1) {
        const out = {};
        for (const v of all) {
          const isObject = v.length === 2;
          const opId = isObject ? v[1] : v[2];
          out[opId] = view(v[0], v[1]);
        }
        return { conflict: out };
      }
    }
    const [type, value] = be.getWithType(obj, prop);
    return view(type, value);
  };
  return { heads: [...A.getHeads(doc)].sort(), root: view("map", "_root") };
}
