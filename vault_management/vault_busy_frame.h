#pragma once
// Taking the vault busy flag for a long vault command (lock, unlock, re-lock): one vault job at a
// time in the whole program, refused at once (no waiting) while another runs.
#include <expected>
#include <string>
#include <string_view>

#include "core/vault_busy.h"

namespace vault_management {

// The refusal while another vault job holds the flag.
inline constexpr std::string_view kVaultBusyText = "已有加密或解锁任务正在进行，请等它完成";

// Takes the flag and writes "vault busy: acquired" to diag.log; while it is taken, writes
// "vault busy: REJECTED (prev task still running or stale lock)" and answers kVaultBusyText.
// Discarding the guard releases the flag (and logs "vault busy: released").
std::expected<core::VaultBusyGuard, std::string> acquire_vault_busy();

}  // namespace vault_management
