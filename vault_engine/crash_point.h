#pragma once
// Named points after each disk step of a lock and a restore. When the environment variable
// BC_VAULT_CRASH_AT names a point, the process ends there at once (as a power cut or a kill
// would end it): the crash tests use this to check that every interruption can be repaired.
// A release build ignores the variable. Unset, a point costs one environment lookup.
#include <string_view>

namespace vault_engine {

void crash_point(std::string_view step);

}  // namespace vault_engine
