/*
 * Invokes the header's instantiation list with an empty keyword, so these nlohmann templates are
 * compiled here once.
 */
#include "platform/jsonlib/json.h"

KOLV_JSON_INSTANCES()
