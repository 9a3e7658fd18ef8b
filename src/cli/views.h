#pragma once

// Every readable view, so that printing an outcome finds the one for its type.

#include "cli/message_views.h"
#include "cli/owl_views.h"
#include "cli/upkeep_views.h"
