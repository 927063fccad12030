// The typed JSON view of a document: every visible value with its kind, and the heads, printed
// byte for byte as the reference's oracle script (tools/automerge-oracle/am-dump.mjs) prints it
// with JSON.stringify, so the two outputs compare as text.
//
//   {"heads":[HEX64,…],"root":{"map":{…}}}
//   TYPED: {"map":{…}} {"list":[…]} {"text":s} {"str":s} {"int":n} {"uint":n} {"counter":n}
//          {"f64":x} {"bool":b} {"null":null} {"timestamp":ms} {"bytes":hex}
//          {"conflict":{"<counter>@<actor hex>":TYPED,…}} (with conflicts)
//          {"unknown":"table"} {"unknown":"unknown"} (a value of an unknown type)
// Integers beyond 2^53 - 1 in magnitude are decimal strings; timestamps outside the range of a
// JS date and f64 values that are not finite are null.
#pragma once

#include <string>
#include <string_view>

#include "automerge_doc/document.h"

namespace automerge_doc::tools {

// One line of the view (without a line break). `conflicts`: keys and elements with several
// visible values print them all.
std::string typed_view(Document& doc, bool conflicts);

// {"error":"<message>"}
std::string error_line(std::string_view message);

}  // namespace automerge_doc::tools
