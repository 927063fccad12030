/*
 * Turns the action framework's resources, search hits, dispatch reports, document heads and
 * operation outcomes into the compact JSON texts the automation interface returns. Each public
 * function writes into a local string through one json_records Writer and hands nested pieces to
 * the helpers in the anonymous namespace: write_resource recurses through children and calls
 * write_action for each action's params and payload. Most results pass through dbus::dbus_text
 * once, after the whole text is written. hit_page_json and change_json instead splice text around
 * another form's output, so they rely on those pieces being complete JSON arrays or objects.
 */
#include "welm_ui/automation/forms.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "json_records/writer.h"
#include "welm_ui/dbus/bus.h"

namespace welm_ui::automation {

namespace {

using json_records::Writer;

// An absent optional becomes JSON null, so the key is always present; icon and details in
// write_resource leave the key out instead.
void optional_string(Writer& w, const std::optional<std::string>& value) {
    if (value) {
        w.string(*value);
    } else {
        w.null();
    }
}

void write_action(Writer& w, const welm_actions::ActionSpec& spec) {
    w.begin_object();
    w.key("id");
    w.string(spec.id);
    w.key("label");
    w.string(spec.label);
    w.key("operation_type");
    w.u64(spec.operation_type);
    w.key("operation_kind");
    optional_string(w, spec.operation_kind);
    w.key("destructive");
    w.boolean(spec.is_destructive);
    w.key("mutates_document");
    w.boolean(spec.mutates_document);
    w.key("read_only");
    w.boolean(spec.read_only);
    w.key("params");
    w.begin_array();
    for (const welm_actions::ActionParam& param : spec.params) {
        w.begin_object();
        w.key("name");
        w.string(param.name);
        w.key("type");
        // Every parameter type other than Choice is written as "text".
        w.string(param.type == welm_actions::ParamType::Choice ? "choice" : "text");
        w.key("label");
        w.string(param.label);
        w.key("placeholder");
        w.string(param.placeholder);
        w.key("default");
        optional_string(w, param.default_value);
        w.key("required");
        w.boolean(param.required);
        // Only choice parameters carry a choices array; text parameters have no such key at all.
        if (param.type == welm_actions::ParamType::Choice) {
            w.key("choices");
            w.begin_array();
            for (const std::string& choice : param.choices) w.string(choice);
            w.end_array();
        }
        w.end_object();
    }
    w.end_array();
    w.key("payload");
    // A payload is shown only when there is nothing to fill in and a handler exists. Any action
    // with parameters gets null, because running it without arguments would not be what the caller
    // ends up sending.
    if (spec.params.empty() && spec.handler) {
        // A fixed payload: running the action without arguments is what it always sends.
        const welm_actions::EncodedAction payload = spec.run(welm_actions::ActionArgs{});
        w.begin_object();
        w.key("kind");
        w.string(payload.kind);
        w.key("json");
        // The encoded payload bytes go out as one JSON string, not as nested JSON, so a caller
        // must parse the "json" value a second time.
        w.string(std::string_view(reinterpret_cast<const char*>(payload.payload.data()),
                                  payload.payload.size()));
        w.end_object();
    } else {
        w.null();
    }
    w.end_object();
}

void write_resource(Writer& w, const welm_actions::Resource& resource) {
    w.begin_object();
    w.key("address");
    w.string(resource.address);
    w.key("kind");
    w.string(resource.kind);
    w.key("label");
    w.string(resource.label);
    if (resource.icon) {
        w.key("icon");
        w.string(*resource.icon);
    }
    if (resource.details) {
        w.key("details");
        // raw writes the details text unescaped and unchecked, so it has to be one complete JSON
        // value already, or the whole output is malformed.
        w.raw(*resource.details);
    }
    w.key("actions");
    w.begin_array();
    // Each child is written in full with its own actions and children, so the recursion is as deep
    // as the resource tree.
    for (const welm_actions::ActionSpec& spec : resource.actions) write_action(w, spec);
    w.end_array();
    w.key("children");
    w.begin_array();
    for (const welm_actions::Resource& child : resource.children) write_resource(w, child);
    w.end_array();
    w.end_object();
}

// Each head becomes a lowercase hex string of two characters per byte. For example, the bytes 0x0a
// and 0xff give "0aff".
void write_heads(Writer& w, const welm_actions::Heads& heads) {
    w.begin_array();
    for (const auto& hash : heads) {
        std::string hex;
        hex.reserve(hash.size() * 2);
        for (const std::uint8_t byte : hash) {
            char pair[3];
            // pair holds two hex digits plus the NUL that snprintf always writes; %02x keeps the
            // leading zero, so 5 becomes "05".
            std::snprintf(pair, sizeof pair, "%02x", byte);
            hex += pair;
        }
        w.string(hex);
    }
    w.end_array();
}

// A missing context is written as null. Inside a present context, label, application and resource
// are each written as null when absent rather than left out.
void write_context(Writer& w, const std::optional<welm_actions::ActionContext>& context) {
    if (!context) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("label");
    optional_string(w, context->label);
    w.key("application");
    if (context->application) {
        w.begin_object();
        w.key("id");
        w.string(context->application->id);
        w.key("name");
        w.string(context->application->name);
        w.end_object();
    } else {
        w.null();
    }
    w.key("resource");
    if (context->resource) {
        w.begin_object();
        w.key("address");
        w.string(context->resource->address);
        w.key("kind");
        w.string(context->resource->kind);
        w.key("name");
        w.string(context->resource->name);
        w.end_object();
    } else {
        w.null();
    }
    w.end_object();
}

}  // namespace

std::string resource_json(const welm_actions::Resource& resource) {
    std::string out;
    Writer w(out);
    write_resource(w, resource);
    // dbus_text is applied once, to the finished text.
    return dbus::dbus_text(out);
}

std::string resources_json(const std::vector<welm_actions::Resource>& resources) {
    std::string out;
    Writer w(out);
    w.begin_array();
    for (const welm_actions::Resource& resource : resources) write_resource(w, resource);
    w.end_array();
    return dbus::dbus_text(out);
}

// Hits from all providers go into one flat array, and each object repeats its provider's name; a
// provider with no hits adds nothing.
std::string hits_json(const std::vector<ProviderHits>& providers) {
    std::string out;
    Writer w(out);
    w.begin_array();
    for (const ProviderHits& provider : providers) {
        for (const search::SearchResult& hit : provider.hits) {
            w.begin_object();
            w.key("provider");
            w.string(provider.provider);
            w.key("section");
            w.string(hit.section);
            w.key("title");
            w.string(hit.title);
            w.key("subtitle");
            optional_string(w, hit.subtitle);
            w.key("detail");
            optional_string(w, hit.detail);
            w.key("id");
            w.string(hit.id);
            w.key("address");
            // action_address gives the resource and action a hit points at; a hit without one is
            // written as null.
            if (const auto address = hit.action_address()) {
                w.begin_object();
                w.key("resource");
                w.string(address->resource);
                w.key("action");
                w.string(address->action);
                w.end_object();
            } else {
                w.null();
            }
            w.key("score");
            w.u64(hit.score);
            w.key("icon");
            if (hit.icon) {
                w.u64(*hit.icon);
            } else {
                w.null();
            }
            // Like a resource's details, this is a raw JSON value, and its key is left out when
            // absent.
            if (hit.details) {
                w.key("details");
                w.raw(*hit.details);
            }
            w.end_object();
        }
    }
    w.end_array();
    return dbus::dbus_text(out);
}

std::string hit_page_json(const ProviderHits& page, const std::optional<std::string>& next) {
    // Reuses hits_json with a one-provider list and wraps its array by hand; the cursor is escaped
    // with append_json_string, and the wrapper text is not passed through dbus_text again.
    std::string hits = hits_json({page});
    std::string out = "{\"hits\":";
    out += hits;
    out += ",\"next\":";
    if (next) {
        json_records::append_json_string(out, *next);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

std::string dispatch_json(std::string_view kind, const OutsideDispatch& dispatch,
                          const std::vector<bound_dispatch::Recorder::Report>& reports) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("kind");
    w.string(kind);
    w.key("destructive");
    w.boolean(dispatch.destructive);
    w.key("context");
    write_context(w, dispatch.context);
    bool changed = false;
    // changed becomes true as soon as one report's heads differ; an empty reports list gives
    // false.
    for (const auto& report : reports) changed = changed || report.before != report.after;
    w.key("changed");
    w.boolean(changed);
    w.key("reports");
    w.begin_array();
    for (const auto& report : reports) {
        w.begin_object();
        w.key("before");
        write_heads(w, report.before);
        w.key("after");
        write_heads(w, report.after);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return dbus::dbus_text(out);
}

std::string change_json(const welm_actions::Heads& heads, std::string_view touched) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("heads");
    write_heads(w, heads);
    w.end_object();
    // The application's members go after the heads, inside the same object.
    const std::size_t open = touched.find('{');
    // The Writer's closing brace is dropped and replaced by a comma, then everything after
    // touched's first '{' is appended, including touched's own closing brace. For example, heads
    // ["ab"] with touched {"channels":[]} give {"heads":["ab"],"channels":[]}. An empty object {},
    // or text without '{', leaves the heads-only object.
    if (open != std::string_view::npos) {
        const std::string_view members = touched.substr(open + 1);
        if (!members.empty() && members.front() != '}') {
            out.pop_back();
            out += ',';
            out.append(members);
        }
    }
    return dbus::dbus_text(out);
}

std::string outcome_json(const widget::OperationOutcome& outcome) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("outcome");
    // Every kind other than Handled, Failed included, is written as not_handled with no reports
    // key.
    if (outcome.kind == widget::OperationResult::Kind::Handled) {
        w.string("handled");
        w.key("reports");
        w.begin_array();
        for (const std::string& report : outcome.reports) w.string(report);
        w.end_array();
    } else {
        w.string("not_handled");
    }
    w.end_object();
    return dbus::dbus_text(out);
}

}  // namespace welm_ui::automation
