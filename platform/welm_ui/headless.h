// The interactive application without a window (internal to the launch library): the same frames
// as the window runs (store, sync, layout, drawing into memory, the store's after-frame work),
// driven by requests on standard input instead of input events. Made for tests and automation
// that need the real program, for example two copies replicating with each other on a machine
// without a display.
//
// Requests and answers are single lines of JSON, one answer per request, in order:
//   {"cmd":"semantic","id":ID,"tag":"click"|"focus"|"press"|"set_text"|"clear","text":T}
//        -> {"ok":bool}           an accessibility request on the node with that semantic id
//   {"cmd":"action","kind":K,"payload":JSON}
//        -> {"ok":bool,"error":E} an encoded action, on the road the automation interface takes:
//           the application's own dispatch, else the framework's
//   {"cmd":"operation","kind":K,"payload":JSON,"type":N}
//        -> {"ok":bool,"answer":TEXT} an operation request handed to the application
//   {"cmd":"a11y"}     -> {"tree":NODE}   the access tree (role, label, description, value,
//                                         semantic_id, children)
//   {"cmd":"doc"}      -> {"doc":JSON}    the visible document (maps, lists, texts as strings)
//   {"cmd":"heads"}    -> {"heads":[HEX,...]}
//   {"cmd":"status"}   -> {"sync":OBJECT,"notices":[STRING]} the store companion's status
//                         (replicating, it has "peers" (the connected ids) and "listed": each
//                         peer of the peers file as {"id","state","last_seen"}), and what the
//                         store has to tell the user (the window shows it)
//   {"cmd":"frames","n":N} -> {"ok":true} after N more frames
//   {"cmd":"snapshot","path":P} -> {"ok":bool} the last frame as a PNG file
//   {"cmd":"quit"}     -> {"ok":true}, then the application ends as if its window closed
// A line that is not such a request is answered with {"error":TEXT}: among them a value of the
// wrong type, a line longer than kMaxRequestLineBytes (passed over up to its end) and a request
// nested deeper than kMaxRequestDepth (headless_request.h). The end of standard input,
// SIGTERM and SIGINT end the application the same way as "quit".
//
// Services (the automation interface on the session bus) are served between frames, as the
// window serves them; a request waits at most for the next turn of the loop (50 ms while idle).
#pragma once

#include <vector>

#include "welm_ui/launch.h"
#include "welm_ui/loop_service.h"

namespace welm_actions {
class ActionRegistry;
}

namespace welm_ui::launch {

// Builds the application and runs frames until asked to end; the exit status.
int run_headless_frames(const BuildApp& build_app, DocumentStore& store,
                        const welm_actions::ActionRegistry& registry, WindowSize size,
                        std::vector<LoopService*> services = {});

}  // namespace welm_ui::launch
