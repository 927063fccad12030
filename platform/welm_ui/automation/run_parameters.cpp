/*
 * Checks the JSON object a caller gives to RunAction against an action's listed parameters, and
 * turns it into action arguments plus the confirm flag. read_run_parameters parses the text and
 * rejects any key that is unknown, given twice or not a text, and any value outside a choice's
 * list. Each refusal is a sentence that names the action's parameters or the allowed choices. It
 * then fills in defaults and reports the first required parameter still missing. The helpers in
 * the anonymous namespace only build those sentences and look up parameters by name.
 */
#include "welm_ui/automation/run_parameters.h"

#include <algorithm>
#include <set>
#include <utility>

#include "json_records/reader.h"

namespace welm_ui::automation {

namespace {

constexpr std::string_view kConfirm = "confirm";

// "a, b and c" of the action's parameter names; "no parameters" without any.
std::string listed_names(const welm_actions::ActionSpec& spec) {
    if (spec.params.empty()) return "no parameters";
    std::string out;
    for (std::size_t i = 0; i < spec.params.size(); ++i) {
        // With two names the first separator is already " and ", so the result is "a and b".
        if (i > 0) out += i + 1 == spec.params.size() ? " and " : ", ";
        out += spec.params[i].name;
    }
    return out;
}

std::string listed_choices(const welm_actions::ActionParam& param) {
    std::string out;
    for (std::size_t i = 0; i < param.choices.size(); ++i) {
        if (i > 0) out += ", ";
        out += param.choices[i];
    }
    return out;
}

const welm_actions::ActionParam* find_param(const welm_actions::ActionSpec& spec, std::string_view name) {
    const auto it = std::find_if(spec.params.begin(), spec.params.end(),
                                 [&](const welm_actions::ActionParam& p) { return p.name == name; });
    return it == spec.params.end() ? nullptr : &*it;
}

}  // namespace

welm::Expected<RunParameters, std::string> read_run_parameters(const welm_actions::ActionSpec& spec,
                                                               std::string_view json) {
    RunParameters out;
    json_records::Content content;
    // Starts as an empty map, so a blank or whitespace-only input counts as {} without being
    // parsed.
    content.kind = json_records::Content::Kind::Map;
    if (json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        json_records::Reader reader(json);
        // Both a parse failure and any text left after the first value are refused.
        if (!reader.parse_content(content) || !reader.end()) {
            return welm::unexpected("the parameters are not JSON: " + reader.error().text());
        }
    }
    if (content.kind != json_records::Content::Kind::Map) {
        return welm::unexpected(std::string("the parameters must be a JSON object"));
    }
    const std::string action = "\"" + spec.id + "\"";
    // seen records every key, confirm included, so that duplicates are caught and the defaults
    // pass below skips parameters the caller gave.
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < content.keys.size(); ++i) {
        const std::string& key = content.keys[i];
        const json_records::Content& value = content.values[i];
        if (!seen.insert(key).second) return welm::unexpected("the parameter " + key + " is given twice");
        // confirm is accepted for any action, destructive or not, and is never stored among the
        // arguments.
        if (key == kConfirm) {
            if (value.kind != json_records::Content::Kind::Bool) {
                return welm::unexpected(std::string("confirm must be true or false"));
            }
            out.confirm = value.boolean;
            continue;
        }
        const welm_actions::ActionParam* param = find_param(spec, key);
        if (param == nullptr) {
            return welm::unexpected(action + " has no parameter " + key + "; it takes " + listed_names(spec));
        }
        if (value.kind != json_records::Content::Kind::String) {
            return welm::unexpected("the parameter " + key + " must be a text");
        }
        if (param->type == welm_actions::ParamType::Choice &&
            std::find(param->choices.begin(), param->choices.end(), value.string) == param->choices.end()) {
            return welm::unexpected("the parameter " + key + " must be one of " + listed_choices(*param) +
                                    ", not \"" + value.string + "\"");
        }
        out.args.set_text(key, value.string);
    }
    // A default is filled in even for a required parameter, so only required parameters without a
    // default can fail here. Only the first such one, in listing order, is named.
    for (const welm_actions::ActionParam& param : spec.params) {
        if (seen.contains(param.name)) continue;
        if (param.default_value) {
            out.args.set_text(param.name, *param.default_value);
        } else if (param.required) {
            return welm::unexpected(action + " needs the parameter " + param.name);
        }
    }
    return out;
}

}  // namespace welm_ui::automation
