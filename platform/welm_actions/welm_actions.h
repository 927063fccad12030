// The action framework: payloads, errors, the registry, the executor, contexts, the resource
// catalogue, action addresses and the logging facade.
#pragma once

#include "welm_actions/action.h"
#include "welm_actions/context.h"
#include "welm_actions/door.h"
#include "welm_actions/executor.h"
#include "welm_actions/log.h"
#include "welm_actions/registry.h"
#include "welm_actions/resource.h"
