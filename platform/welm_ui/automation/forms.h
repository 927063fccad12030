// The JSON forms of what the automation interface answers: resources with their actions,
// search hits, dispatch reports and operation outcomes. Compact JSON, keys in the order below;
// texts are made valid UTF-8 on the way out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "welm_actions/resource.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/search/search.h"
#include "welm_ui/widget.h"

namespace welm_ui::automation {

// {"address","kind","label","icon"?,"actions":[...],"children":[...]}; an action is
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
//   "score","icon"}], the providers' hits in order.
std::string hits_json(const std::vector<ProviderHits>& providers);

// {"kind","destructive","context":{...}|null,"changed","reports":[{"before":[hex],"after":[hex]}]};
// changed: whether some report's heads after differ from its heads before.
std::string dispatch_json(std::string_view kind, const OutsideDispatch& dispatch,
                          const std::vector<bound_dispatch::Recorder::Report>& reports);

// {"outcome":"handled","reports":[...]} or {"outcome":"not_handled"}; a failed outcome is an
// error, not a form.
std::string outcome_json(const widget::OperationOutcome& outcome);

}  // namespace welm_ui::automation
