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
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_actions/executor.h"
#include "welm_actions/registry.h"
#include "welm_ui/a11y.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/headless_request.h"
#include "welm_ui/loop_service.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace welm_ui::launch {
namespace {

using nlohmann::json;

std::atomic<bool> g_end_requested{false};

void request_end(int) {
    g_end_requested = true;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

std::string hex(const automerge_doc::ChangeHash& hash) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : hash) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

json node_json(const a11y::AccessNode& node) {
    json children = json::array();
    for (const a11y::AccessNode& child : node.children) children.push_back(node_json(child));
    json out = {{"role", node.role},
                {"label", node.label},
                {"value", node.value},
                {"semantic_id", node.semantic_id},
                {"children", children}};
    if (!node.description.empty()) out["description"] = node.description;
    if (node.selected) out["selected"] = *node.selected;
    if (node.toggled) out["toggled"] = *node.toggled;
    return out;
}

// The visible document as JSON: maps as objects, lists as arrays, text objects as strings.
json document_json(const automerge_doc::Document& doc, automerge_doc::ObjHandle obj,
                   int depth = 0) {
    using automerge_doc::ObjType;
    using automerge_doc::ScalarType;
    using automerge_doc::ValueRef;
    if (depth > 64) return nullptr;
    const auto value_json = [&](const ValueRef& value) -> json {
        if (value.kind == ValueRef::Kind::Object)
            return document_json(doc, value.object, depth + 1);
        if (value.kind != ValueRef::Kind::Scalar) return nullptr;
        switch (value.type) {
            case ScalarType::Bool:
                return value.integer != 0;
            case ScalarType::Int:
            case ScalarType::Counter:
            case ScalarType::Timestamp:
                return value.integer;
            case ScalarType::Uint:
                return static_cast<std::uint64_t>(value.integer);
            case ScalarType::F64:
                return value.real;
            case ScalarType::Str:
                return std::string(value.bytes);
            default:
                return nullptr;
        }
    };
    if (obj.type == ObjType::Text) return std::string(doc.text_view(obj));
    if (obj.type == ObjType::List) {
        json out = json::array();
        doc.for_each_element(obj, [&](const ValueRef& value) { out.push_back(value_json(value)); });
        return out;
    }
    json out = json::object();
    doc.for_each_field(obj, [&](std::string_view key, const ValueRef& value) {
        out[std::string(key)] = value_json(value);
    });
    return out;
}

// Complete lines from standard input, read without waiting.
class InputLines {
  public:
    // Waits at most `timeout` for input; false once the input has ended and no line is left.
    bool poll_for(std::chrono::milliseconds timeout) {
        if (ended_) return lines_.has_line();
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
        if (ready > 0) {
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

class HeadlessLoop {
  public:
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
        while (running && !g_end_requested) {
            serve_services();
            frame();
            after_frame_services();
            const auto wait = app_->needs_animation_frame() || app_->needs_steady_frames()
                                  ? std::chrono::milliseconds(16)
                                  : std::chrono::milliseconds(50);
            if (!input.poll_for(wait)) break;
            while (auto line = input.next()) {
                if (!answer(*line)) {
                    running = false;
                    break;
                }
            }
        }
        return 0;
    }

  private:
    ServiceContext service_context() {
        return ServiceContext{*app_, store_.document(), state_, Point{0.0, 0.0}, 1.0, false};
    }

    // Outside callers' requests that arrived since the last frame; the frame that follows shows
    // what they did.
    void serve_services() {
        if (services_.empty()) return;
        ServiceContext context = service_context();
        for (LoopService* service : services_) (void)service->serve(context);
    }

    void after_frame_services() {
        if (services_.empty()) return;
        ServiceContext context = service_context();
        for (LoopService* service : services_) service->after_frame(context);
    }

    void frame() {
        const auto now = std::chrono::steady_clock::now();
        store_.before_frame(now);
        automerge_doc::Document& doc = store_.document();
        app_->sync(doc);
        tree_.clear();
        nodes_.clear();
        root_ = app_->build_layout(tree_, nodes_);
        for (const auto& [node, w] : nodes_.entries()) {
            (void)node;
            if (w != app_) w->sync(doc);
        }
        const double width = size_.width;
        const double height = size_.height;
        if (root_ && tree_.compute(*root_, width, height))
            app_->apply_layout(tree_, *root_, Point{0.0, 0.0});
        (void)app_->take_relayout_request();
        {
            Scene scene = Scene::for_surface(surface_.get());
            scene.fill(Rect{0, 0, width, height}, state_.theme().window_background,
                       Transform::identity());
            DrawContext context{now, 1.0};
            Painter painter = state_.painter(scene, Transform::identity(), context);
            app_->draw_with_context(state_, painter, permissions_, presence_);
            scene.close_layers();
        }
        cairo_surface_flush(surface_.get());
        store_.after_frame(now, app_->take_action_reports());
    }

    void reply(const json& answer) {
        // Text the application hands back (labels, errors) may hold bytes that are not UTF-8.
        const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }

    // Answers one request line; false when the application is to end.
    bool answer(const RequestLines::Line& line) {
        if (line.too_long) {
            reply({{"error", "request line longer than " + std::to_string(kMaxRequestLineBytes) +
                                 " bytes"}});
            return true;
        }
        const auto request = parse_headless_request(line.text);
        if (!request) {
            reply({{"error", request.error()}});
            return true;
        }
        automerge_doc::Document& doc = store_.document();
        using Kind = HeadlessRequest::Kind;
        switch (request->kind) {
            case Kind::Quit:
                reply({{"ok", true}});
                return false;
            case Kind::Frames:
                for (int i = 0; i < request->frames; ++i) frame();
                reply({{"ok", true}});
                break;
            case Kind::Semantic: {
                a11y::SemanticRequest semantic;
                semantic.tag = request->tag;
                semantic.text = request->text;
                reply({{"ok", app_->perform_semantic_action(request->id, semantic, doc)}});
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
                    if (typed && app_->dispatch_outside_action(**typed, encoded, doc, outcome)) {
                        error = std::move(outcome.error);
                    } else if (auto receipt =
                                   welm_actions::executor::dispatch_encoded(registry_, doc, encoded);
                               !receipt) {
                        error = std::move(receipt).error();
                    }
                    if (!error) {
                        reply({{"ok", true}});
                    } else {
                        // A refusal answers its reason alone, as the automation interface does.
                        reply({{"ok", false},
                               {"error", error->which == welm_actions::ActionError::Case::Refused
                                             ? error->detail
                                             : error->display()}});
                    }
                } else {
                    const widget::OperationResult result =
                        app_->chat_operation_result(encoded, request->type, doc);
                    reply({{"ok", result.kind == widget::OperationResult::Kind::Handled},
                           {"answer", result.error}});
                }
                break;
            }
            case Kind::A11y: {
                a11y::AccessNode root;
                if (!app_->accessibility(state_, root)) root = a11y::AccessNode{};
                reply({{"tree", node_json(root)}});
                break;
            }
            case Kind::Doc:
                reply({{"doc", document_json(doc, automerge_doc::Document::root_handle())}});
                break;
            case Kind::Heads: {
                json heads = json::array();
                for (const auto& hash : doc.heads()) heads.push_back(hex(hash));
                reply({{"heads", heads}});
                break;
            }
            case Kind::Status:
                reply({{"sync", json::parse(store_.companion_status(), nullptr, false)},
                       {"notices", store_.notices()}});
                break;
            case Kind::Snapshot: {
                const bool written =
                    !request->path.empty() &&
                    cairo_surface_write_to_png(surface_.get(), request->path.c_str()) ==
                        CAIRO_STATUS_SUCCESS;
                reply({{"ok", written}});
                break;
            }
        }
        return true;
    }

    DocumentStore& store_;
    const welm_actions::ActionRegistry& registry_;
    WindowSize size_;
    std::vector<LoopService*> services_;
    State state_;
    PermissionContext permissions_ = PermissionContext::permissive();
    PresenceCtx presence_ = PresenceCtx::empty();
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
    widget::Widget* app_ = nullptr;
    LayoutTree tree_;
    NodeMap nodes_;
    std::optional<NodeId> root_;
};

}  // namespace

int run_headless_frames(const BuildApp& build_app, DocumentStore& store,
                        const welm_actions::ActionRegistry& registry, WindowSize size,
                        std::vector<LoopService*> services) {
    struct sigaction action {};
    action.sa_handler = request_end;
    sigemptyset(&action.sa_mask);
    struct sigaction old_term {
    }, old_int{};
    ::sigaction(SIGTERM, &action, &old_term);
    ::sigaction(SIGINT, &action, &old_int);
    g_end_requested = false;
    int status = 0;
    {
        std::unique_ptr<widget::Widget> app = build_app ? build_app() : nullptr;
        if (!app) {
            std::fprintf(stderr, "welm_ui: the application could not be built\n");
            status = 1;
        } else {
            HeadlessLoop loop(store, registry, size, std::move(services));
            status = loop.run(*app);
        }
    }
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    return status;
}

}  // namespace welm_ui::launch
