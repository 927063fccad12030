/*
 * Runs the application without a window. A loop alternates frames painted into an offscreen cairo
 * image with request lines read from standard input, and answers each line with one JSON reply
 * line on standard output. HeadlessLoop is the FrameHost, so its frames take the same steps as the
 * window's, and every frame paints. Loop services are served before each frame and told after it.
 * SIGTERM and SIGINT set a flag that the loop checks at each turn, and the earlier handlers are
 * restored when run_headless_frames returns.
 */
#include "welm_ui/headless.h"

#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automerge_doc/document.h"
#include "hex/hex.h"
#include "json_records/reader.h"
#include "json_records/writer.h"
#include "utf8/utf8.h"
#include "welm_actions/executor.h"
#include "welm_actions/registry.h"
#include "welm_ui/a11y.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/frame_sequence.h"
#include "welm_ui/headless_request.h"
#include "welm_ui/loop_service.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace welm_ui::launch {
namespace {

using json_records::Writer;

// Atomic because the signal handler writes it while the loop reads it.
std::atomic<bool> g_end_requested{false};

// The handler only stores the flag; the loop notices it at the top of its next turn.
void request_end(int) {
    g_end_requested = true;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// Text the application hands back (labels, errors, document strings) may hold bytes that are
// not UTF-8: they go out as U+FFFD, so every reply line is valid JSON.
void text(Writer& w, std::string_view value) {
    if (welm::utf8::is_valid(value)) return w.string(value);
    w.string(welm::utf8::lossy(value));
}

// Field names from the document get the same treatment as values, since one invalid key would
// break the line's JSON as well.
void key(Writer& w, std::string_view name) {
    if (welm::utf8::is_valid(name)) return w.key(name);
    w.key(welm::utf8::lossy(name));
}

// Members are written in alphabetical order. description, selected and toggled appear only when
// set, the others always, and children are written recursively before them.
void node_json(Writer& w, const a11y::AccessNode& node) {
    w.begin_object();
    w.key("children");
    w.begin_array();
    for (const a11y::AccessNode& child : node.children) node_json(w, child);
    w.end_array();
    if (!node.description.empty()) {
        w.key("description");
        text(w, node.description);
    }
    w.key("label");
    text(w, node.label);
    w.key("role");
    w.u64(node.role);
    if (node.selected) {
        w.key("selected");
        w.boolean(*node.selected);
    }
    w.key("semantic_id");
    text(w, node.semantic_id);
    if (node.toggled) {
        w.key("toggled");
        w.boolean(*node.toggled);
    }
    w.key("value");
    text(w, node.value);
    w.end_object();
}

// The visible document as JSON: maps as objects, lists as arrays, text objects as strings.
// Objects nested deeper than 64 levels are written as null.
void document_json(Writer& w, const automerge_doc::Document& doc, automerge_doc::ObjHandle obj, int depth = 0) {
    using automerge_doc::ObjType;
    using automerge_doc::ScalarType;
    using automerge_doc::ValueRef;
    // Depth is 0 at the root, so an object first reached at depth 65 is written as null and its
    // contents are not visited.
    if (depth > 64) return w.null();
    // Writes one value: objects recurse one level deeper, scalars by their type, and anything else
    // becomes null.
    const auto value_json = [&](const ValueRef& value) {
        if (value.kind == ValueRef::Kind::Object) return document_json(w, doc, value.object, depth + 1);
        if (value.kind != ValueRef::Kind::Scalar) return w.null();
        switch (value.type) {
            case ScalarType::Bool:
                // Booleans are held in the integer field; any nonzero value is written as true.
                return w.boolean(value.integer != 0);
            case ScalarType::Int:
            case ScalarType::Counter:
            case ScalarType::Timestamp:
                return w.i64(value.integer);
            case ScalarType::Uint:
                // Unsigned values are held in the signed field and read back through the cast.
                return w.u64(static_cast<std::uint64_t>(value.integer));
            case ScalarType::F64:
                return w.f64(value.real);
            case ScalarType::Str:
                return text(w, value.bytes);
            default:
                return w.null();
        }
    };
    // A text object comes out as one string, not as an array of characters.
    if (obj.type == ObjType::Text) return text(w, doc.text_view(obj));
    if (obj.type == ObjType::List) {
        w.begin_array();
        doc.for_each_element(obj, [&](const ValueRef& value) { value_json(value); });
        return w.end_array();
    }
    w.begin_object();
    doc.for_each_field(obj, [&](std::string_view name, const ValueRef& value) {
        key(w, name);
        value_json(value);
    });
    w.end_object();
}

// Complete lines from standard input, read without waiting.
class InputLines {
  public:
    // Waits at most `timeout` for input; false once the input has ended and no line is left.
    bool poll_for(std::chrono::milliseconds timeout) {
        // Once the input has ended, no more reads happen; lines still buffered are handed out
        // until none is left.
        if (ended_) return lines_.has_line();
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // A timeout reads nothing. An error from poll, such as one interrupted by a signal, also
        // reads nothing and returns true, so the loop can check the end flag.
        const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
        if (ready > 0) {
            // One read of at most 64 KiB; RequestLines joins lines that are split across reads.
            char buffer[65536];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                lines_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ended_ = true;
            }
        }
        return !ended_ || lines_.has_line();
    }
    std::optional<RequestLines::Line> next() { return lines_.next(); }

  private:
    RequestLines lines_;
    bool ended_ = false;
};

class HeadlessLoop final : public FrameHost {
  public:
    // The image surface is made once, at the window size, and each frame paints over it; the state
    // uses an empty presence, permissive permissions and the dark theme.
    HeadlessLoop(DocumentStore& store, const welm_actions::ActionRegistry& registry,
                 WindowSize size, std::vector<LoopService*> services)
        : store_(store),
          registry_(registry),
          size_(size),
          services_(std::move(services)),
          state_(PresenceCtx::empty(), PermissionContext::permissive(), TextRenderer(),
                 Theme::dark()),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width),
                                              static_cast<int>(size.height))) {}

    int run(widget::Widget& app) {
        app_ = &app;
        InputLines input;
        bool running = true;
        // Each turn serves services, runs a frame, tells services, waits, then answers every
        // complete line; requests answered in one turn show in the next turn's frame.
        while (running && !g_end_requested) {
            serve_services();
            frame();
            after_frame_services();
            // For example, an animating application gets a turn about every 16 ms, an idle one
            // every 50 ms; input arriving earlier ends the wait.
            const auto wait = app_->needs_animation_frame() || app_->needs_steady_frames()
                                  ? std::chrono::milliseconds(16)
                                  : std::chrono::milliseconds(50);
            // Ends the loop once standard input has ended and every buffered line has been
            // answered.
            if (!input.poll_for(wait)) break;
            while (auto line = input.next()) {
                // After a quit, lines still buffered are left unanswered.
                if (!answer(*line)) {
                    running = false;
                    break;
                }
            }
        }
        // The status is 0 whether the loop ended by quit, by end of input or by a signal.
        return 0;
    }

  private:
    // Built afresh for each pass, pointing at the store's current document and the loop's state.
    ServiceContext service_context() {
        return ServiceContext{*app_, store_.document(), state_, Point{0.0, 0.0}, 1.0, false};
    }

    // Outside callers' requests that arrived since the last frame; the frame that follows shows
    // what they did.
    void serve_services() {
        if (services_.empty()) return;
        ServiceContext context = service_context();
        // The result of serve is ignored; every service is served on every turn.
        for (LoopService* service : services_) (void)service->serve(context);
    }

    void after_frame_services() {
        if (services_.empty()) return;
        ServiceContext context = service_context();
        for (LoopService* service : services_) service->after_frame(context);
    }

    // The result is ignored because paint here never reports failure.
    void frame() { (void)frames_.run(*app_, *this, std::chrono::steady_clock::now()); }

    // The frame's steps (FrameSequence): every frame paints, into the image surface a snapshot
    // request writes out.
    automerge_doc::Document& begin_frame(FrameClock::time_point now) override {
        // before_frame runs before the document is returned, so whatever it applies is seen by the
        // application's sync.
        store_.before_frame(now);
        return store_.document();
    }
    // Every frame paints, and the relayout flag is unused because the layout is rebuilt on each
    // painted frame anyway.
    bool synced(FrameClock::time_point, bool) override { return true; }
    Size layout_size() const override { return Size{static_cast<double>(size_.width), static_cast<double>(size_.height)}; }
    // No surfaces or menus are placed after layout here.
    void laid_out(Size) override {}
    bool paint(FrameClock::time_point now, FramePaint& paint) override {
        {
            Scene scene = Scene::for_surface(surface_.get());
            DrawContext context{now, 1.0};
            (void)paint.draw_app(state_, scene, context, permissions_, presence_);
        }
        // Flushing finishes pending drawing on the surface, so a later PNG write sees the finished
        // frame.
        cairo_surface_flush(surface_.get());
        return true;
    }
    void finished(FrameClock::time_point, bool) override {}
    void end_frame(FrameClock::time_point now, std::optional<widget::Heads> reports) override {
        store_.after_frame(now, std::move(reports));
    }

    // One reply line: an object whose members `members` writes.
    template <class Members>
    void reply(Members&& members) {
        // The whole line is built before it is written, then flushed, so a reader receives each
        // reply as one complete line at once.
        std::string line;
        Writer w(line);
        w.begin_object();
        members(w);
        w.end_object();
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    void reply_ok(bool ok) {
        reply([&](Writer& w) {
            w.key("ok");
            w.boolean(ok);
        });
    }
    void reply_error(std::string_view error) {
        reply([&](Writer& w) {
            w.key("error");
            text(w, error);
        });
    }

    // Answers one request line; false when the application is to end.
    bool answer(const RequestLines::Line& line) {
        if (line.too_long) {
            // An overlong line gets an error reply and the loop goes on with the next line.
            reply_error("request line longer than " + std::to_string(kMaxRequestLineBytes) + " bytes");
            return true;
        }
        const auto request = parse_headless_request(line.text);
        if (!request) {
            // A line that does not parse is answered with the parser's message and does not stop
            // the loop.
            reply_error(request.error());
            return true;
        }
        automerge_doc::Document& doc = store_.document();
        using Kind = HeadlessRequest::Kind;
        switch (request->kind) {
            case Kind::Quit:
                // The reply is written before returning false, so the caller sees the ok before
                // the loop ends.
                reply_ok(true);
                return false;
            case Kind::Frames:
                // Frames run back to back with no services and no input between them; a count of 0
                // runs none and still replies ok.
                for (int i = 0; i < request->frames; ++i) frame();
                reply_ok(true);
                break;
            case Kind::Semantic: {
                a11y::SemanticRequest semantic;
                semantic.tag = request->tag;
                semantic.text = request->text;
                // Goes straight to the application, not through frame_semantic_action, so no
                // overlay takes part.
                reply_ok(app_->perform_semantic_action(request->id, semantic, doc));
                break;
            }
            case Kind::Action:
            case Kind::Operation: {
                welm_actions::EncodedAction encoded{
                    request->action_kind,
                    std::vector<std::uint8_t>(request->payload.begin(), request->payload.end())};
                if (request->kind == Kind::Action) {
                    // The application's own road first, as the automation interface takes it: it
                    // refuses what the window would refuse (another user's action).
                    std::optional<welm_actions::ActionError> error;
                    auto typed = registry_.decode(encoded.kind, encoded.payload);
                    OutsideDispatch outcome;
                    // When decoding fails, or the application does not take the action, the
                    // registry's executor dispatches the encoded form; its error, if any, becomes
                    // the reply.
                    if (typed && app_->dispatch_outside_action(**typed, encoded, doc, outcome)) {
                        error = std::move(outcome.error);
                    } else if (auto receipt =
                                   welm_actions::executor::dispatch_encoded(registry_, doc, encoded);
                               !receipt) {
                        error = std::move(receipt).error();
                    }
                    if (!error) {
                        reply_ok(true);
                    } else {
                        // A refusal answers its reason alone, as the automation interface does.
                        reply([&](Writer& w) {
                            w.key("error");
                            // A Refused error sends only its detail; every other case sends its
                            // display text.
                            text(w, error->which == welm_actions::ActionError::Case::Refused ? error->detail
                                                                                              : error->display());
                            w.key("ok");
                            w.boolean(false);
                        });
                    }
                } else {
                    const widget::OperationResult result =
                        app_->chat_operation_result(encoded, request->type, doc);
                    reply([&](Writer& w) {
                        w.key("answer");
                        text(w, result.error);
                        w.key("ok");
                        w.boolean(result.kind == widget::OperationResult::Kind::Handled);
                    });
                }
                break;
            }
            case Kind::A11y: {
                a11y::AccessNode root;
                // With no published tree an empty node is sent; unlike frame_access_tree, it gets
                // no window role and no overlay.
                if (!app_->accessibility(state_, root)) root = a11y::AccessNode{};
                reply([&](Writer& w) {
                    w.key("tree");
                    node_json(w, root);
                });
                break;
            }
            case Kind::Doc:
                reply([&](Writer& w) {
                    w.key("doc");
                    // The whole visible document, from its root.
                    document_json(w, doc, automerge_doc::Document::root_handle());
                });
                break;
            case Kind::Heads:
                reply([&](Writer& w) {
                    w.key("heads");
                    w.begin_array();
                    // Each head hash is sent as a hex string.
                    for (const auto& hash : doc.heads()) w.string(welm::hex(hash));
                    w.end_array();
                });
                break;
            case Kind::Status:
                reply([&](Writer& w) {
                    w.key("notices");
                    w.begin_array();
                    for (const std::string& notice : store_.notices()) text(w, notice);
                    w.end_array();
                    // The replication companion's own JSON report, written again from what was
                    // read: null when it is not one JSON value.
                    w.key("sync");
                    const std::string status = store_.companion_status();
                    json_records::Reader reader(status);
                    json_records::Content content;
                    // The status counts only when it parses as content with nothing after it;
                    // writing the parsed content again keeps the reply one valid JSON object.
                    if (reader.parse_content(content) && reader.end()) {
                        json_records::write_content(w, content);
                    } else {
                        w.null();
                    }
                });
                break;
            case Kind::Snapshot: {
                // An empty path is not attempted. The PNG holds the last painted frame, so
                // requests answered after that frame do not show in it unless a Frames request
                // comes first.
                const bool written =
                    !request->path.empty() &&
                    cairo_surface_write_to_png(surface_.get(), request->path.c_str()) ==
                        CAIRO_STATUS_SUCCESS;
                reply_ok(written);
                break;
            }
        }
        // Every request other than quit keeps the loop running.
        return true;
    }

    DocumentStore& store_;
    const welm_actions::ActionRegistry& registry_;
    WindowSize size_;
    std::vector<LoopService*> services_;
    State state_;
    PermissionContext permissions_ = PermissionContext::permissive();
    PresenceCtx presence_ = PresenceCtx::empty();
    // Owns the image surface; SurfaceDeleter destroys it with the loop.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
    // Set by run; services and answers read the application through it.
    widget::Widget* app_ = nullptr;
    // Keeps the layout between frames, as FrameSequence requires.
    FrameSequence frames_;
};

}  // namespace

int run_headless_frames(const BuildApp& build_app, DocumentStore& store,
                        const welm_actions::ActionRegistry& registry, WindowSize size,
                        std::vector<LoopService*> services) {
    // The flags stay zero, so interrupted calls are not restarted; a blocked poll returns early
    // and the loop sees the flag.
    struct sigaction action {};
    action.sa_handler = request_end;
    sigemptyset(&action.sa_mask);
    struct sigaction old_term {
    }, old_int{};
    ::sigaction(SIGTERM, &action, &old_term);
    ::sigaction(SIGINT, &action, &old_int);
    // Cleared so that an end request left from an earlier run does not stop this one at once.
    g_end_requested = false;
    int status = 0;
    {
        // A missing builder, or one that returns null, ends with status 1 and no loop.
        std::unique_ptr<widget::Widget> app = build_app ? build_app() : nullptr;
        if (!app) {
            std::fprintf(stderr, "welm_ui: the application could not be built\n");
            status = 1;
        } else {
            // The loop is destroyed before the application it points to, and both are gone before
            // the old handlers return.
            HeadlessLoop loop(store, registry, size, std::move(services));
            status = loop.run(*app);
        }
    }
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    // 1 when the application could not be built; otherwise the loop's 0.
    return status;
}

}  // namespace welm_ui::launch
