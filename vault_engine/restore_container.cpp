// Restoring a container into a hidden folder beside the target and swapping it into place.
// The chunked payload goes through stages: the chunks are planned in manifest order, a pool
// reads, opens and writes them side by side, and one stage checks every file's SHA-256 in order.
#include "vault_engine/restore_container.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/digest.h"
#include "common/text.h"
#include "common/try.h"
#include "core/logs.h"
#include "core/stages.h"
#include "platform/clock.h"
#include "platform/file_io_extra.h"
#include "platform/file_times_extra.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "vault_engine/buffer_pool.h"
#include "vault_engine/container_records.h"
#include "vault_engine/crash_point.h"
#include "vault_engine/file_restore_ops.h"
#include "vault_engine/io_hints.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/sealed_blob.h"
#include "vault_engine/vault_events.h"
#include "vault_store/library_catalog.h"

namespace vault_engine {

namespace {

// Attributes go back as far as the file system takes them: one it refuses must not undo a
// restore whose contents and times are complete.
void restore_attributes_if_allowed(std::string_view path, uint32_t attrs) {
  std::ignore = restore_attributes(path, attrs);
}

constexpr uint64_t kProgressStep = 32ull << 20;
constexpr uint64_t kInflightBudget = 192ull << 20;
// The payload is read ahead of the workers in steps of this size: small chunks read one by one
// would otherwise each wait for the disk.
constexpr uint64_t kPrefetchStep = 16ull << 20;
constexpr std::string_view kReadFailed = "读取加密容器失败（容器可能不完整或被其它程序占用）: {}";

std::string path_key(std::string_view rel) {
  std::string k(rel);
  std::replace(k.begin(), k.end(), '/', '\\');
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return platform::to_lower(k);
}

std::string parent_key(std::string_view rel) {
  std::string k = path_key(rel);
  size_t s = k.rfind('\\');
  return s == std::string::npos ? std::string() : k.substr(0, s);
}

struct FileState {
  const FileEntry* entry = nullptr;
  std::string path;
  std::mutex mu;  // creating, writing and finishing the file
  platform::File file;
  bool created = false;
  bool direct = false, no_direct = false;  // writes past the file cache (see write_chunk)
  std::atomic<size_t> remaining{0};        // chunks not yet written
  common::Sha256 sha;
};

// One chunk of one file, with its place in the payload and in the file; or an empty file.
struct Piece {
  FileState* fs = nullptr;
  const ChunkEntry* chunk = nullptr;  // none: an empty file
  uint64_t file_offset = 0;
  size_t at = 0;  // where its plaintext stands in the item's buffer
  size_t plain_len = 0;
};

// What one worker reads, opens and writes at once: one chunk, an empty file, or a run of small
// files that follow one another in the payload, read with one read.
struct Item {
  std::vector<Piece> pieces;
  Buffer plain;
};

// Small files are restored in runs: per file, a read of its own and a hand-over between the
// stages would cost more than writing it.
constexpr uint64_t kRunFileMax = 64 * 1024;  // sealed size of a file taken into a run
constexpr uint64_t kRunBytes = 1u << 20;     // sealed bytes of a run
constexpr size_t kRunFiles = 64;

// Every chunk's place in the payload and in its file is known from the manifest, so the workers
// read, open, check and write chunks side by side; one stage keeps each file's SHA-256 in order.
class Restorer {
 public:
  Restorer(const VaultManifest& m, std::string temp, std::span<const uint8_t, 32> key,
           platform::File& payload, uint64_t payload_size, app_shell::EventEmitter& app,
           uint64_t total)
      : temp_(std::move(temp)),
        key_(key),
        payload_(payload),
        payload_size_(payload_size),
        app_(app),
        total_(total) {
    known_dirs_.insert("");
    for (const auto& d : m.dirs) known_dirs_.insert(path_key(d.rel));
    states_.reserve(m.files.size());
    for (const auto& f : m.files) {
      auto st = std::make_unique<FileState>();
      st->entry = &f;
      st->path = platform::join(temp_, f.rel);
      st->remaining = f.chunks.size();
      states_.push_back(std::move(st));
    }
  }

  [[nodiscard]] std::expected<void, std::string> run() {
    core::Stages<Item> stages({.workers = core::pool_size(2, 1, 6),
                               .budget = kInflightBudget,
                               .internal_error = "还原过程出现内部错误"});
    stages_ = &stages;
    stages.produce([this] { plan(); })
        .work([this](Item& it, core::Stages<Item>::Ready ready) { return restore(it, ready); })
        .in_order([this](Item& it) { return check(it); })
        .retire([this](Item& it) { pool_.give(std::move(it.plain)); });
    auto r = stages.run();
    for (auto& st : states_) st->file.close();
    return r;
  }

 private:
  // ---- the producer: the chunks in manifest order, checked before anything is read ----
  void plan() {
    Item run;  // small files that follow one another in the payload
    uint64_t run_end = 0;
    auto feed = [this](Item&& it) {
      uint64_t weight = 0;
      for (const Piece& p : it.pieces) weight += p.chunk ? 2 * p.chunk->length : 0;
      bool empty = !it.pieces.front().chunk;
      return stages_->feed(std::move(it), {.weight = weight, .work = true, .ready = empty});
    };
    auto flush_run = [&] {
      if (run.pieces.empty()) return true;
      return feed(std::exchange(run, Item{}));
    };
    for (auto& st : states_) {
      const FileEntry& f = *st->entry;
      uint64_t file_offset = 0;
      for (const ChunkEntry& c : f.chunks) {
        uint64_t end = c.offset > UINT64_MAX - c.length ? UINT64_MAX : c.offset + c.length;
        if (end > payload_size_) return stages_->fail(fmt::format("加密容器越界：{}", f.rel));
        if (c.length > kChunkEnvelopeMax)
          return stages_->fail(fmt::format("加密容器块 length 异常：{}", c.length));
        if (end > prefetched_) {
          prefetched_ = std::max(c.offset, prefetched_);
          uint64_t n = std::min(kPrefetchStep, payload_size_ - prefetched_);
          platform::prefetch(payload_, prefetched_, n);
          prefetched_ += n;
        }
        Piece p{st.get(), &c, file_offset, 0, 0};
        file_offset += c.length >= kSealOverhead ? c.length - kSealOverhead : 0;
        if (f.chunks.size() == 1 && c.length <= kRunFileMax) {
          bool joins = !run.pieces.empty() && c.offset == run_end &&
                       end - run.pieces.front().chunk->offset <= kRunBytes &&
                       run.pieces.size() < kRunFiles;
          if (!joins && !flush_run()) return;
          run.pieces.push_back(p);
          run_end = end;
          continue;
        }
        if (!flush_run()) return;
        Item it;
        it.pieces.push_back(p);
        if (!feed(std::move(it))) return;
      }
      if (f.chunks.empty()) {
        if (!flush_run()) return;
        Item it;
        it.pieces.push_back(Piece{st.get()});
        if (!feed(std::move(it))) return;
      }
    }
    std::ignore = flush_run();
  }

  // ---- workers: read, open and check the chunks, then write them into their files ----
  std::string restore(Item& it, const core::Stages<Item>::Ready& ready) {
    if (it.pieces.front().chunk) {
      if (auto err = load(it); !err.empty()) return err;
      ready();
    }
    for (Piece& p : it.pieces)
      if (auto err = store(p, it.plain.get() + p.at); !err.empty()) return err;
    return {};
  }

  // Reads the item's chunks (one after another in the payload) with one read and opens each.
  std::string load(Item& it) {
    const uint64_t from = it.pieces.front().chunk->offset;
    const ChunkEntry& last = *it.pieces.back().chunk;
    const size_t sealed_len = size_t(last.offset + last.length - from);
    size_t plain_total = 0;
    for (Piece& p : it.pieces) {
      const ChunkEntry& c = *p.chunk;
      p.at = plain_total;
      p.plain_len = c.length >= kSealOverhead ? size_t(c.length) - kSealOverhead : 0;
      plain_total += p.plain_len;
    }
    Buffer sealed = pool_.take(sealed_len);
    if (auto r = read_exact_at(from, sealed.get(), sealed_len); !r) {
      pool_.give(std::move(sealed));
      return fmt::vformat(kReadFailed, fmt::make_format_args(r.error().display()));
    }
    Buffer plain = pool_.take(plain_total);
    for (const Piece& p : it.pieces) {
      const ChunkEntry& c = *p.chunk;
      bool opened =
          c.length >= kSealOverhead &&
          open_to(std::span<const uint8_t>(sealed.get() + (c.offset - from), size_t(c.length)),
                  key_, plain.get() + p.at);
      if (!opened) {
        pool_.give(std::move(sealed));
        pool_.give(std::move(plain));
        return std::string(kDecryptFailed);
      }
      if (p.plain_len != c.plain_len ||
          (!c.sha256.empty() && common::sha256_hex(std::span<const uint8_t>(
                                    plain.get() + p.at, p.plain_len)) != c.sha256)) {
        pool_.give(std::move(sealed));
        pool_.give(std::move(plain));
        return fmt::format("文件校验失败：{}（容器可能被改动或磁盘损坏）", p.fs->entry->rel);
      }
    }
    pool_.give(std::move(sealed));
    it.plain = std::move(plain);
    return {};
  }

  [[nodiscard]] platform::Status read_exact_at(uint64_t offset, uint8_t* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
      auto n = BC_TRY(payload_.read_at(offset + got, std::span<uint8_t>(buf + got, len - got)));
      if (n == 0) return platform::os_error(platform::kErrorHandleEof);
      got += n;
    }
    return {};
  }

  std::string ensure_parent(const FileEntry& f) {
    std::string key = parent_key(f.rel);
    std::lock_guard l(dirs_mu_);
    if (known_dirs_.count(key)) return {};
    std::string parent = platform::parent(platform::join(temp_, f.rel));
    if (auto c = platform::create_dir_all(parent); !c) return c.error().display();
    mark_hidden_system(parent);
    known_dirs_.insert(key);
    return {};
  }

  std::string store(const Piece& p, const uint8_t* data) {
    FileState& st = *p.fs;
    const FileEntry& f = *st.entry;
    {
      std::lock_guard l(st.mu);
      if (!st.created) {
        if (auto e = ensure_parent(f); !e.empty()) return e;
        // Mostly the name is new in a folder made for the restore, whose known names answer at
        // once; a file left there by an earlier attempt is written over as before.
        auto file = platform::File::open(st.path, platform::OpenMode::CreateNew);
        if (!file && file.error().code == platform::kErrorFileExists)
          file = platform::File::open(st.path, platform::OpenMode::Write);
        if (!file) return io_error_with_hint("写入失败", f.rel, file.error());
        st.file = std::move(*file);
        st.created = true;
      }
    }
    if (p.chunk) {
      if (auto w = write_chunk(st, p, data); !w)
        return io_error_with_hint("写入失败", f.rel, w.error());
      uint64_t now = done_.fetch_add(p.plain_len) + p.plain_len;
      uint64_t last = reported_.load();
      if (now - std::min(now, last) >= kProgressStep &&
          reported_.compare_exchange_strong(last, now))
        emit_vault_progress(app_, "open", "正在还原文件", now, total_);
      if (st.remaining.fetch_sub(1) != 1) return {};
    }
    // The file is complete: its times and attributes while it is still open, through the open
    // file rather than by finding its path again. A file just created has the archive bit
    // alone already.
    std::lock_guard l(st.mu);
    if (auto t = restore_file_times(st.file, st.path, f.mtime_secs, f.mtime_nanos); !t)
      return t.error();
    if (f.attrs != 0 && f.attrs != platform::kAttrArchive) (void)st.file.set_attributes(f.attrs);
    st.file.close();
    return {};
  }

  // The workers take turns at one file: writers of one file side by side contend for the host's
  // lock on it, which costs several times what the writes themselves do. Whole chunks (their
  // offsets are multiples of the chunk size) go past the file cache: copying them into the cache
  // first costs more than the disk write. The rest, and any file system without it, goes through
  // the cache as usual; everything is flushed before the swap either way.
  [[nodiscard]] platform::Status write_chunk(FileState& st, const Piece& p, const uint8_t* at) {
    std::span<const uint8_t> data(at, p.plain_len);
    bool whole = p.plain_len >= (1u << 20) && p.plain_len % platform::kDirectIoAlign == 0 &&
                 p.file_offset % platform::kDirectIoAlign == 0 &&
                 reinterpret_cast<uintptr_t>(data.data()) % platform::kDirectIoAlign == 0;
    std::lock_guard l(st.mu);
    if (whole && !st.no_direct && !st.direct) {
      st.direct = platform::set_direct_io(st.file, true);
      st.no_direct = !st.direct;
    }
    if (st.direct && whole) {
      if (platform::write_all_at(st.file, p.file_offset, data)) return {};
      st.no_direct = true;  // refused after all: the cache takes the chunk instead
    }
    if (st.direct) {
      if (!platform::set_direct_io(st.file, false))
        return platform::os_error(platform::kErrorInvalidHandle);
      st.direct = false;
    }
    auto w = platform::write_all_at(st.file, p.file_offset, data);
    // Starting the chunk's way to disk now overlaps the flush before the swap with the restore.
    if (w && p.plain_len >= (1u << 20))
      platform::start_writeback(st.file, p.file_offset, p.plain_len);
    return w;
  }

  // ---- each file's SHA-256 in order ----
  std::string check(Item& it) {
    for (const Piece& p : it.pieces) {
      FileState& st = *p.fs;
      if (p.chunk) st.sha.update(std::span<const uint8_t>(it.plain.get() + p.at, p.plain_len));
      bool last = !p.chunk || p.chunk == &st.entry->chunks.back();
      if (last && st.sha.finish_hex() != st.entry->sha256)
        return fmt::format("文件校验失败：{}", st.entry->rel);
    }
    return {};
  }

  std::string temp_;
  std::span<const uint8_t, 32> key_;
  platform::File& payload_;
  uint64_t payload_size_;
  app_shell::EventEmitter& app_;
  uint64_t total_;
  std::vector<std::unique_ptr<FileState>> states_;
  std::mutex dirs_mu_;
  std::set<std::string> known_dirs_;
  std::atomic<uint64_t> done_{0}, reported_{0};
  uint64_t prefetched_ = 0;  // the payload is being read into the cache up to here (the planner's)
  BufferPool pool_{size_t(kChunkEnvelopeMax), 256 * 1024, 48};
  core::Stages<Item>* stages_ = nullptr;
};

[[nodiscard]] bool entry_exists(std::string_view p) {
  return platform::stat_entry(p).has_value();
}

// Attributes and times of the folders, deepest first so that nothing inside changes them later.
void finish_dirs(const VaultManifest& m, const std::string& temp) {
  for (auto it = m.dirs.rbegin(); it != m.dirs.rend(); ++it) {
    std::string p = platform::join(temp, it->rel);
    if (it->attrs != 0)
      restore_attributes_if_allowed(p, it->attrs);
    else
      mark_attributes_normal(p);  // never leave a restored folder hidden
    if (auto ft = unix_to_file_time(it->mtime_secs, it->mtime_nanos))
      (void)platform::set_file_times(p, *ft, *ft);
  }
}

void drop_temp(const std::string& temp);

// Moves the filled folder into the target's place, keeping what stood there as a backup.
[[nodiscard]] std::expected<std::string, std::string> swap_into_place(
    const std::string& temp, const std::string& target, const BeforeSwap& before_swap) {
  std::string parent = platform::parent(target);
  // The backup's name is chosen before anything moves, so that the caller can record it first.
  std::string backup;
  if (entry_exists(target)) {
    int64_t secs = platform::unix_now_secs();
    backup = fmt::format("{}.zqbak-{}", target, secs);
    for (uint64_t n = 1; entry_exists(backup); ++n)
      backup = fmt::format("{}.zqbak-{}-{}", target, secs, n);
  }
  if (before_swap)
    if (auto r = before_swap(temp, backup); !r) {
      drop_temp(temp);
      return std::unexpected(r.error());
    }
  if (backup.empty()) {
    if (auto r = platform::rename(temp, target, false); !r)
      return std::unexpected(
          fmt::format("还原目录替换失败（明文在 {}，请手动移回）: {}", temp, r.error().display()));
    if (!parent.empty()) (void)platform::flush_path(parent);
    crash_point("restore.swapped");
    return std::string();
  }
  if (auto r = platform::rename(target, backup, false); !r)
    return std::unexpected(
        fmt::format("备份已存在的目标目录失败（数据未丢失，仍在原位）: {}", r.error().display()));
  crash_point("restore.backup_made");
  if (auto r = platform::rename(temp, target, false); !r) {
    (void)platform::rename(backup, target, false);
    if (!parent.empty()) (void)platform::flush_path(parent);
    return std::unexpected(fmt::format("还原目录替换失败，已回滚原目录: {}", r.error().display()));
  }
  if (!parent.empty()) (void)platform::flush_path(parent);
  crash_point("restore.swapped");
  return backup;
}

void finish_top(const VaultManifest& m, const std::string& target) {
  if (m.folder_attrs != 0)
    restore_attributes_if_allowed(target, m.folder_attrs);
  else
    mark_attributes_normal(target);
  if (auto ft = unix_to_file_time(m.folder_mtime_secs, m.folder_mtime_nanos))
    (void)platform::set_file_times(target, *ft, *ft);
}

// Everything written so far reaches the disk before the folder is swapped in (and the caller
// then deletes the container).
[[nodiscard]] std::expected<void, std::string> flush_restored(const std::string& temp) {
  if (auto f = platform::flush_volume(temp); !f)
    return std::unexpected(fmt::format("还原数据写入磁盘失败: {}", f.error().display()));
  return {};
}

// Creates the hidden folder and every folder of the manifest in it, hidden too until the swap.
// `top_failed` words a failure to create the folder itself.
[[nodiscard]] std::expected<void, std::string> make_hidden_tree(
    const VaultManifest& m, const std::string& temp, std::string_view vault_id,
    fmt::format_string<std::string> top_failed) {
  if (auto c = platform::create_dir_all(temp); !c)
    return std::unexpected(fmt::format(top_failed, c.error().display()));
  mark_hidden_system(temp);
  // Marked as this vault's before anything is restored into it: the repair removes no folder of
  // this name without the mark.
  const std::string mark = restore_mark(temp, vault_id);
  if (auto w = platform::write_file(mark, std::string_view()); !w)
    return std::unexpected(fmt::format(top_failed, w.error().display()));
  (void)platform::set_attributes(mark, platform::kAttrHidden);
  for (const auto& d : m.dirs) {
    std::string p = platform::join(temp, d.rel);
    if (auto c = platform::create_dir_all(p); !c)
      return std::unexpected(fmt::format("创建子目录失败 {}: {}", d.rel, c.error().display()));
    mark_hidden_system(p);
  }
  return {};
}

// Best effort, on the way out of a failed restore (or before one starts): a folder that cannot
// be removed stays hidden beside the target, and the error the caller answers is the first one.
void drop_temp(const std::string& temp) {
  mark_attributes_normal(temp);
  std::ignore = remove_tree(temp);
}

// The last steps of either layout once every file is in the hidden folder: folder times and
// attributes, the flush, the swap into place.
[[nodiscard]] std::expected<RestoreOutcome, std::string> finish_restore(
    const VaultManifest& m, const std::string& temp, const std::string& target,
    std::string_view vault_id, app_shell::EventEmitter& app, uint64_t total,
    const BeforeSwap& before_swap) {
  finish_dirs(m, temp);
  if (auto f = flush_restored(temp); !f) {
    drop_temp(temp);
    return std::unexpected(f.error());
  }
  crash_point("restore.filled");
  auto backup = BC_TRY(swap_into_place(temp, target, before_swap));
  // The mark stays on the folder until it has its name, then goes before the folder's own time
  // is set; one a crash left behind the repair removes.
  (void)platform::remove_file(restore_mark(target, vault_id));
  finish_top(m, target);
  emit_vault_progress(app, "open", "还原完成", total, total);
  return RestoreOutcome{backup, m.files.size()};
}

[[nodiscard]] std::expected<RestoreOutcome, std::string> restore_chunked(
    const VaultManifest& m, const std::string& container, const std::string& target,
    const std::string& temp, std::span<const uint8_t, 32> key, app_shell::EventEmitter& app,
    uint64_t total, const BeforeSwap& before_swap) {
  std::string payload_path = platform::join(container, kPayloadFile);
  auto info = platform::stat_entry(payload_path);
  if (!info)
    return std::unexpected(io_error_with_hint("读取加密容器失败", payload_path, info.error()));
  emit_vault_progress(app, "open", "正在还原文件", 0, total);
  if (entry_exists(temp)) drop_temp(temp);
  auto fail = [&](std::string msg) -> std::expected<RestoreOutcome, std::string> {
    drop_temp(temp);
    return std::unexpected(std::move(msg));
  };
  const std::string vault_id = platform::file_name(container);
  if (auto c = make_hidden_tree(m, temp, vault_id, "创建临时还原目录失败: {}"); !c)
    return fail(c.error());
  auto payload = platform::File::open(payload_path, platform::OpenMode::Read);
  if (!payload) return fail(io_error_with_hint("打开加密容器失败", payload_path, payload.error()));
  Restorer r(m, temp, key, *payload, info->size, app, total);
  if (auto ok = r.run(); !ok) return fail(ok.error());
  payload->close();
  crash_point("restore.files_written");
  return finish_restore(m, temp, target, vault_id, app, total, before_swap);
}

// The older layout: payload.enc is one sealed blob and each file a slice of its plaintext. It
// is filled into the hidden folder too (rather than into the target in place), so a folder
// standing at the target is kept as a backup and a failure leaves the target untouched.
[[nodiscard]] std::expected<RestoreOutcome, std::string> restore_single_blob(
    const VaultManifest& m, const std::string& container, const std::string& target,
    const std::string& temp, std::span<const uint8_t, 32> key, app_shell::EventEmitter& app,
    uint64_t total, const BeforeSwap& before_swap) {
  emit_vault_progress(app, "open", "正在还原文件", 0, total);
  auto sealed = platform::read_file(platform::join(container, kPayloadFile));
  if (!sealed) return std::unexpected(sealed.error().display());
  auto plain = BC_TRY(open_with_key(as_bytes(*sealed), key));
  for (const auto& f : m.files) {
    uint64_t end = f.offset > UINT64_MAX - f.length ? UINT64_MAX : f.offset + f.length;
    if (end > plain.size()) return std::unexpected(fmt::format("payload 越界：{}", f.rel));
    if (common::sha256_hex(std::span<const uint8_t>(plain.data() + f.offset, size_t(f.length))) !=
        f.sha256)
      return std::unexpected(fmt::format("文件校验失败：{}", f.rel));
  }
  if (entry_exists(temp)) drop_temp(temp);
  auto fail = [&](std::string msg) -> std::expected<RestoreOutcome, std::string> {
    drop_temp(temp);
    return std::unexpected(std::move(msg));
  };
  const std::string vault_id = platform::file_name(container);
  if (auto c = make_hidden_tree(m, temp, vault_id, "创建目标目录失败: {}"); !c)
    return fail(c.error());
  uint64_t done = 0;
  for (const auto& f : m.files) {
    std::string p = platform::join(temp, f.rel);
    std::string parent = platform::parent(p);
    if (auto c = platform::create_dir_all(parent); !c) return fail(c.error().display());
    auto file = platform::File::open(p, platform::OpenMode::Write);
    if (!file) return fail(fmt::format("写入失败 {}: {}", f.rel, file.error().display()));
    if (auto w =
            file->write_all(std::span<const uint8_t>(plain.data() + f.offset, size_t(f.length)));
        !w)
      return fail(w.error().display());
    if (auto fl = file->flush(); !fl) return fail(fl.error().display());
    if (auto t = restore_file_times(*file, p, f.mtime_secs, f.mtime_nanos); !t)
      return fail(t.error());
    file->close();
    if (f.attrs != 0) restore_attributes_if_allowed(p, f.attrs);
    done += f.length;
  }
  return finish_restore(m, temp, target, vault_id, app, total, before_swap);
}

}  // namespace

namespace {

// The folder restore folders of `target` go in, and their names up to the process id.
std::pair<std::string, std::string> restore_temp_place(std::string_view target) {
  std::string name = platform::file_name(target);
  if (name.empty() || !common::is_valid_utf8(name)) name = "vault-unpack";
  std::string parent = platform::parent(target);
  if (parent.empty()) parent = ".";
  return {parent, fmt::format(".{}.zqunpack-", name)};
}

// A restore folder of this vault: it holds the vault's mark as a file of its own.
[[nodiscard]] bool marked_restore_folder(const std::string& folder, std::string_view vault_id) {
  auto mark = platform::stat_entry(restore_mark(folder, vault_id));
  return mark && !mark->is_dir() && !mark->is_link();
}

}  // namespace

std::string restore_temp_path(std::string_view target, uint32_t pid) {
  auto [parent, prefix] = restore_temp_place(target);
  return platform::join(parent, fmt::format("{}{}", prefix, pid));
}

std::vector<std::string> restore_leftovers(std::string_view target, std::string_view vault_id) {
  std::vector<std::string> out;
  if (!vault_store::is_safe_vault_id(vault_id)) return out;
  // The target comes from records anyone can edit: only a folder a restore would accept, on a
  // drive of this machine (listing a share's folder connects to it first).
  if (!is_drive_folder_path(target)) return out;
  auto [parent, prefix] = restore_temp_place(target);
  auto list = platform::list_dir(parent);
  if (!list) return out;
  for (const auto& e : *list) {
    if (e.name.size() <= prefix.size() || !e.name.starts_with(prefix)) continue;
    std::string_view pid = std::string_view(e.name).substr(prefix.size());
    if (pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (!e.info.is_dir() || e.info.is_link()) continue;
    std::string folder = platform::join(parent, e.name);
    if (marked_restore_folder(folder, vault_id)) out.push_back(std::move(folder));
  }
  return out;
}

std::vector<std::string> remove_restore_leftovers(std::string_view target,
                                                  std::string_view vault_id) {
  std::vector<std::string> removed;
  for (auto& path : restore_leftovers(target, vault_id)) {
    drop_temp(path);
    if (!entry_exists(path)) removed.push_back(std::move(path));
  }
  return removed;
}

std::expected<VaultManifest, std::string> open_manifest(std::string_view container,
                                                        std::span<const uint8_t, 32> key) {
  try {
    auto sealed = platform::read_file(platform::join(container, kManifestFile));
    if (!sealed) return std::unexpected(sealed.error().display());
    auto plain = open_with_key(as_bytes(*sealed), key);
    if (!plain) return std::unexpected(plain.error());
    auto manifest = BC_TRY(read_manifest(as_text(*plain)));
    for (const auto& d : manifest.dirs)
      if (!is_safe_relative(d.rel))
        return std::unexpected(fmt::format("文件清单中的路径非法：{}", d.rel));
    std::set<std::string> seen;
    for (const auto& f : manifest.files) {
      if (!is_safe_relative(f.rel))
        return std::unexpected(fmt::format("文件清单中的路径非法：{}", f.rel));
      // Files are written side by side: one path twice would interleave two contents.
      if (!seen.insert(path_key(f.rel)).second)
        return std::unexpected(fmt::format("文件清单中的路径重复：{}", f.rel));
    }
    return manifest;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("还原过程出现内部错误: {}", e.what()));
  }
}

std::expected<RestoreOutcome, std::string> restore_container(
    std::string_view container_in, const VaultManifest& manifest, std::string_view target_in,
    std::span<const uint8_t, 32> key, app_shell::EventEmitter& app, const BeforeSwap& before_swap) {
  try {
    const std::string container(container_in), target(target_in);
    // The caller has checked that the target is where the lock file stands; still only a plain
    // absolute folder path is written to.
    if (!is_safe_folder_path(target))
      return std::unexpected(fmt::format("还原目标路径非法：{}", target));
    uint64_t total = manifest.total_bytes == 0 ? 1 : manifest.total_bytes;
    const std::string vault_id = platform::file_name(container);
    // A folder of the name that is not this vault's restore folder may be the user's own: the
    // restore takes another name beside it.
    const std::string first = restore_temp_path(target, platform::current_pid());
    std::string temp = first;
    for (uint32_t n = 0; entry_exists(temp) && !marked_restore_folder(temp, vault_id); ++n)
      temp = first + std::to_string(n);
    if (manifest.chunked)
      return restore_chunked(manifest, container, target, temp, key, app, total, before_swap);
    return restore_single_blob(manifest, container, target, temp, key, app, total, before_swap);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("还原过程出现内部错误: {}", e.what()));
  }
}

}  // namespace vault_engine
