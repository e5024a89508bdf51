#pragma once
// Strict readers of the container's records. Keys are matched exactly, unknown keys are skipped
// (their values must still be well-formed), a key given twice, a value of the wrong type (null
// included) or a number outside its field fails; a record may also be an array of its values in
// field order. An error is the reader's text followed by " at line L column C".
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault_engine/container_records.h"
#include "vault_engine/sealed_blob.h"

namespace vault_engine {

[[nodiscard]] std::expected<VaultHeader, std::string> read_vault_header(std::string_view bytes);
// "chunked" reads as false and a file's "chunks" as empty when missing; "vault_id" and
// "lock_counter" as empty and 0.
[[nodiscard]] std::expected<VaultManifest, std::string> read_manifest(std::string_view bytes);
// "hide_lock" reads as false when missing.
[[nodiscard]] std::expected<Journal, std::string> read_journal(std::string_view bytes);

// Any one JSON value, with the same error texts (a repeated object key keeps the last value).
[[nodiscard]] std::expected<nlohmann::json, std::string> read_json_value(std::string_view bytes);

}  // namespace vault_engine
