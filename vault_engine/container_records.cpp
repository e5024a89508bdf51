/*
 * Turns a container's header, journal and manifest into JSON text, and writes the journal to disk
 * sealed. The ordered JSON type keeps keys in the order they are assigned, so equal records give
 * equal text. That matters most for the journal, whose seal is computed over the exact text:
 * write_journal fills in a missing job, serialises, seals, appends the seal and only then replaces
 * the file.
 */
#include "vault_engine/container_records.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/path.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/journal_seal.h"

namespace vault_engine {

namespace {
using OJson = nlohmann::ordered_json;

// Paths may carry bytes that are not UTF-8; they are written as U+FFFD.
std::string dump(const OJson& j, int indent) {
  // The default error handler would throw on such bytes. Replacing them is lossy, so a path that
  // had them does not read back as the same path.
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

OJson chunk_json(const ChunkEntry& c) {
  OJson j = OJson::object();
  j["offset"] = c.offset;
  j["length"] = c.length;
  j["plain_len"] = c.plain_len;
  j["sha256"] = c.sha256;
  return j;
}
}  // namespace

std::string header_to_json(const VaultHeader& h) {
  OJson j = OJson::object();
  j["vault_id"] = h.vault_id;
  j["format_version"] = h.format_version;
  j["original_path"] = h.original_path;
  j["shell_path"] = h.shell_path;
  j["created_at"] = h.created_at;
  j["state"] = h.state;
  j["kdf_memory_kib"] = h.kdf_memory_kib;
  j["kdf_iterations"] = h.kdf_iterations;
  j["kdf_parallelism"] = h.kdf_parallelism;
  j["salt_p"] = h.salt_p;
  j["salt_r"] = h.salt_r;
  j["wrapped_dek_p"] = h.wrapped_dek_p;
  j["verifier_p"] = h.verifier_p;
  j["wrapped_dek_r"] = h.wrapped_dek_r;
  j["verifier_r"] = h.verifier_r;
  return dump(j, 2);
}

// Gives the text the seal is computed over, without the seal itself. Changing key order, indent or
// the rule for empty fields changes the sealed bytes.
std::string journal_to_json(const Journal& jr) {
  OJson j = OJson::object();
  j["vault_id"] = jr.vault_id;
  j["state"] = jr.state;
  j["original_path"] = jr.original_path;
  j["shell_path"] = jr.shell_path;
  j["tmp_rename"] = jr.tmp_rename;
  j["hide_lock"] = jr.hide_lock;
  // Left out when empty: the text of a journal of an earlier version stays what it sealed.
  if (!jr.job.empty()) j["job"] = jr.job;
  if (!jr.restore_dir.empty()) j["restore_dir"] = jr.restore_dir;
  if (!jr.backup_path.empty()) j["backup_path"] = jr.backup_path;
  return dump(j, 2);
}

std::string manifest_to_json(const VaultManifest& m) {
  OJson dirs = OJson::array();
  for (const auto& d : m.dirs) {
    OJson j = OJson::object();
    j["rel"] = d.rel;
    j["mtime_secs"] = d.mtime_secs;
    j["mtime_nanos"] = d.mtime_nanos;
    j["attrs"] = d.attrs;
    dirs.push_back(std::move(j));
  }
  OJson files = OJson::array();
  for (const auto& f : m.files) {
    OJson j = OJson::object();
    j["rel"] = f.rel;
    j["plain_size"] = f.plain_size;
    j["mtime_secs"] = f.mtime_secs;
    j["mtime_nanos"] = f.mtime_nanos;
    j["attrs"] = f.attrs;
    j["sha256"] = f.sha256;
    j["offset"] = f.offset;
    j["length"] = f.length;
    OJson chunks = OJson::array();
    for (const auto& c : f.chunks) chunks.push_back(chunk_json(c));
    j["chunks"] = std::move(chunks);
    files.push_back(std::move(j));
  }
  OJson j = OJson::object();
  j["dirs"] = std::move(dirs);
  j["files"] = std::move(files);
  j["folder_attrs"] = m.folder_attrs;
  j["folder_mtime_secs"] = m.folder_mtime_secs;
  j["folder_mtime_nanos"] = m.folder_mtime_nanos;
  j["excluded"] = m.excluded;
  j["total_bytes"] = m.total_bytes;
  j["chunked"] = m.chunked;
  // The counter is written only together with the id: with an empty vault_id, lock_counter is
  // dropped whatever its value.
  if (!m.vault_id.empty()) {
    j["vault_id"] = m.vault_id;
    j["lock_counter"] = m.lock_counter;
  }
  return dump(j, -1);
}

std::expected<void, std::string> write_journal(std::string_view container_dir,
                                               const Journal& given) {
  // Works on a copy, so a job begun here is not handed back: a caller that passes an empty job
  // again begins another one.
  Journal j = given;
  if (j.job.empty()) {
    auto job = begin_journal_job(j.vault_id);
    if (!job) return std::unexpected(fmt::format("写入 journal 失败: {}", job.error()));
    j.job = std::move(*job);
  }
  // The seal goes last, over the text before it: readers of earlier versions skip the key.
  std::string text = journal_to_json(j);
  auto seal = journal_seal(text);
  if (!seal) return std::unexpected(fmt::format("写入 journal 失败: {}", seal.error()));
  // The indented dump ends in a newline and "}", so the comma lands on a line of its own, as in
  // "state": "x", newline, comma, newline, "mac". The comma is valid because the object always has
  // keys before it.
  text.pop_back();  // the closing "}"
  text += fmt::format(",\n  \"mac\": \"{}\"\n}}", *seal);
  return platform::write_file_atomic(platform::join(container_dir, kJournalFile), text,
                                     kContainerWriteTexts);
}

// The id keeps its letter case here, while restore_mark lowers it.
std::string moved_aside_mark(std::string_view folder, std::string_view vault_id) {
  return platform::join(folder, std::string(kMovedMarkPrefix) + std::string(vault_id));
}

std::string restore_mark(std::string_view folder, std::string_view vault_id) {
  return platform::join(folder, std::string(kRestoreMarkPrefix) + common::ascii_lower(vault_id));
}

// The copy keeps the job, so writing it continues that job instead of beginning a new one.
Journal journal_with_state(const Journal& j, std::string_view state) {
  Journal copy = j;
  copy.state = std::string(state);
  return copy;
}

}  // namespace vault_engine
