#pragma once
// The wiping helpers live low down, where the engine that packs and unlocks uses them too.
#include "common/secret_wipe.h"

namespace vault_management {
using common::SecretText;
using common::wipe;
using common::WipeOnExit;
}  // namespace vault_management
