// The JSON forms of what the automation interface answers: resources with their actions,
// search hits, dispatch reports and operation outcomes. Compact JSON, keys in the order below;
// texts are made valid UTF-8 on the way out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "welm_actions/resource.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/search/search.h"
#include "welm_ui/widget.h"

namespace welm_ui::automation {

// {"address","kind","label","icon"?,"details"?,"actions":[...],"children":[...]}, where details
// is the application's JSON object for the record, written as it came; an action is
// {"id","label","operation_type","operation_kind","destructive","mutates_document","read_only",
//  "params":[{"name","type","label","placeholder","default","required","choices"?}],"payload"},
// where a param's type is "text" or "choice" (with its allowed values in "choices"), and the
// payload is {"kind","json"} for an action without parameters (what running it sends) and null
// for one that needs its parameters first.
std::string resource_json(const welm_actions::Resource& resource);
std::string resources_json(const std::vector<welm_actions::Resource>& resources);

struct ProviderHits {
    std::string provider;
    std::vector<search::SearchResult> hits;
};
// [{"provider","section","title","subtitle","detail","id","address":{"resource","action"}|null,
//   "score","icon","details"?}], the providers' hits in order; details is the application's JSON
//   object for the hit (a message's channel and time), written as it came.
std::string hits_json(const std::vector<ProviderHits>& providers);
// {"hits":[...as hits_json],"next":cursor|null}: one page of a search, and the cursor of the
// next page.
std::string hit_page_json(const ProviderHits& page, const std::optional<std::string>& next);

// {"kind","destructive","context":{...}|null,"changed","reports":[{"before":[hex],"after":[hex]}]};
// changed: whether some report's heads after differ from its heads before.
std::string dispatch_json(std::string_view kind, const OutsideDispatch& dispatch,
                          const std::vector<bound_dispatch::Recorder::Report>& reports);

// {"heads":[hex],...}: the heads, then the members of `touched` (a JSON object the application
// wrote) as they are.
std::string change_json(const welm_actions::Heads& heads, std::string_view touched);

// {"outcome":"handled","reports":[...]} or {"outcome":"not_handled"}; a failed outcome is an
// error, not a form.
std::string outcome_json(const widget::OperationOutcome& outcome);

}  // namespace welm_ui::automation
