// Packing a folder into a container: two walks of the folder (count, then pack), the payload of
// sealed chunks, the manifest and the header. The content is read once, through a pipeline: one
// thread reads the files in walk order, a pool seals the chunks, one thread keeps each file's
// SHA-256, and the calling thread writes the sealed chunks in order (and reports progress).
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/logs.h"
#include "platform/clock.h"
#include "platform/file_times_extra.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/crash_point.h"
#include "vault_engine/digest.h"
#include "vault_engine/file_restore_ops.h"
#include "vault_engine/io_hints.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/sealed_blob.h"
#include "vault_engine/text_codec.h"

namespace vault_engine {

namespace {

constexpr uint64_t kProgressStep = 64ull << 20;
constexpr uint64_t kWriteBuffer = 8ull << 20;
// Plain and sealed bytes in flight between the stages; bounds memory whatever the file sizes.
constexpr uint64_t kInflightBudget = 192ull << 20;
// Read size once a file has given the bytes its size promised (checks for the end, or growth).
constexpr size_t kProbe = 64 * 1024;

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

void report(void* ctx, ProgressFn fn, std::string_view phase, uint64_t done, uint64_t total) {
  if (fn) fn(ctx, phase, done, total);
}

std::string walk_error(std::string_view head, std::string_view path, const platform::OsError& e) {
  return fmt::format("{} {}：{}。{}", head, path, e.display(), io_error_hint(e));
}

// First walk: counts files and bytes and notes what is left out.
struct Count {
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::vector<std::string> excluded;
};

std::expected<void, std::string> count_walk(const std::string& dir, const std::string& rel, Count& c) {
  auto list = platform::list_dir(dir);
  if (!list) return std::unexpected(walk_error("扫描文件清单失败", dir, list.error()));
  for (const auto& e : *list) {
    std::string path = platform::join(dir, e.name);
    std::string r = rel.empty() ? e.name : rel + "\\" + e.name;
    // Reparse points (links, junctions, cloud placeholders) are neither packed nor entered.
    if (e.info.attributes & platform::kAttrReparsePoint) {
      c.excluded.push_back(r);
      continue;
    }
    if (e.info.is_dir()) {
      if (auto sub = count_walk(path, r, c); !sub) return sub;
    } else {
      c.files += 1;
      c.bytes = sat_add(c.bytes, e.info.size);
    }
  }
  return {};
}

struct FileWork {
  FileEntry entry;
  Sha256 sha;
  bool first_chunk_seen = false;
};

struct Item {
  bool is_chunk = true;  // else the end of a file
  FileWork* file = nullptr;
  std::unique_ptr<uint8_t[]> plain;
  size_t plain_len = 0;
  std::unique_ptr<uint8_t[]> sealed;
  size_t sealed_len = 0;
  bool sealed_done = false;
  bool hashed = false;
  uint64_t charge = 0;  // what it counts against the budget
};

class Packer {
 public:
  Packer(std::string folder, std::span<const uint8_t, 32> dek, platform::File& payload, void* ctx, ProgressFn fn,
         uint64_t total)
      : folder_(std::move(folder)), dek_(dek), payload_(payload), ctx_(ctx), fn_(fn), total_(total) {}

  std::expected<void, std::string> run() {
    unsigned hw = std::max(2u, std::thread::hardware_concurrency());
    unsigned sealers = std::clamp(hw > 3 ? hw - 3 : 1u, 1u, 6u);
    std::vector<std::thread> threads;
    threads.emplace_back([this] { guarded_stage([this] { reader(); }, true); });
    threads.emplace_back([this] { guarded_stage([this] { hasher(); }, false); });
    for (unsigned k = 0; k < sealers; ++k) threads.emplace_back([this] { guarded_stage([this] { sealer(); }, false); });
    bool ok = core::guarded([this] { writer(); });
    if (!ok) fail("加密过程出现内部错误");
    for (auto& t : threads) t.join();
    if (!error_.empty()) return std::unexpected(error_);
    if (auto f = flush_buffer("刷新加密容器失败", "payload.enc"); !f) return f;
    return {};
  }

  std::vector<DirEntry> dirs;
  std::vector<FileEntry> files;
  std::vector<std::string> extra_excluded;
  uint64_t done = 0;
  uint64_t offset = 0;

 private:
  template <class F>
  void guarded_stage(F&& body, bool is_reader) {
    if (!core::guarded(std::forward<F>(body))) fail("加密过程出现内部错误");
    if (is_reader) {
      std::lock_guard l(m_);
      reader_done_ = true;
      cv_.notify_all();
    }
  }

  void fail(std::string msg) {
    std::lock_guard l(m_);
    if (error_.empty()) error_ = std::move(msg);
    abort_ = true;
    cv_.notify_all();
  }

  void push(std::unique_ptr<Item> it) {
    std::lock_guard l(m_);
    if (!it->is_chunk) it->sealed_done = true;
    inflight_ += it->charge;
    q_.push_back(std::move(it));
    ++produced_;
    cv_.notify_all();
  }

  // Waits until the pipeline has room (always when it is empty). False when aborted.
  bool wait_for_room() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return abort_ || inflight_ <= kInflightBudget || q_.empty(); });
    return !abort_;
  }

  // ---- reader: the second walk ----
  void reader() {
    (void)walk(folder_, "");
  }

  bool walk(const std::string& dir, const std::string& rel) {
    auto list = platform::list_dir(dir);
    if (!list) {
      fail(walk_error("遍历失败", dir, list.error()));
      return false;
    }
    for (const auto& e : *list) {
      if (aborted()) return false;
      std::string path = platform::join(dir, e.name);
      std::string rsys = rel.empty() ? e.name : rel + "\\" + e.name;
      if (e.info.attributes & platform::kAttrReparsePoint) continue;  // noted by the first walk
      std::string r = rsys;
      std::replace(r.begin(), r.end(), '\\', '/');
      if (e.info.is_dir()) {
        DirEntry d;
        d.rel = r;
        if (auto ft = platform::last_write_file_time(path)) {
          auto t = file_time_to_unix(*ft);
          d.mtime_secs = t.secs;
          d.mtime_nanos = t.nanos;
        }
        d.attrs = e.info.attributes;
        dirs.push_back(std::move(d));
        if (!walk(path, rsys)) return false;
      } else if (!pack_file(path, r, e.info.size)) {
        return false;
      }
    }
    return true;
  }

  bool pack_file(const std::string& path, const std::string& rel, uint64_t expected) {
    auto f = platform::File::open(path, platform::OpenMode::Read);
    if (!f) {
      fail(io_error_with_hint("读取失败", rel, f.error()));
      return false;
    }
    auto work = std::make_unique<FileWork>();
    work->entry.rel = rel;
    FileWork* fw = work.get();
    {
      std::lock_guard l(m_);
      works_.push_back(std::move(work));
    }
    while (true) {
      size_t want = expected > 0 ? size_t(std::min<uint64_t>(expected, kChunkPlainMax)) : kProbe;
      if (!wait_for_room()) return false;
      auto buf = std::make_unique_for_overwrite<uint8_t[]>(want);
      auto n = f->read(std::span<uint8_t>(buf.get(), want));
      if (!n) {
        fail(io_error_with_hint("读取失败", rel, n.error()));
        return false;
      }
      if (*n == 0) break;
      expected = expected > *n ? expected - *n : 0;
      auto it = std::make_unique<Item>();
      it->file = fw;
      it->plain = std::move(buf);
      it->plain_len = *n;
      it->charge = 2 * uint64_t(*n) + kSealOverhead;
      push(std::move(it));
    }
    if (auto ft = platform::last_write_file_time(*f)) {
      auto t = file_time_to_unix(*ft);
      fw->entry.mtime_secs = t.secs;
      fw->entry.mtime_nanos = t.nanos;
    }
    f->close();
    auto attrs = platform::get_attributes(path);
    fw->entry.attrs = attrs ? *attrs : 0;
    auto end = std::make_unique<Item>();
    end->is_chunk = false;
    end->file = fw;
    push(std::move(end));
    return true;
  }

  bool aborted() {
    std::lock_guard l(m_);
    return abort_;
  }

  Item* at(uint64_t seq) { return q_[size_t(seq - base_)].get(); }

  // Frees a chunk's plaintext once both the sealer and the hasher are through with it.
  void release_plain(Item* it) {
    if (it->hashed && it->sealed_done && it->plain) it->plain.reset();
  }

  // ---- sealers ----
  void sealer() {
    std::unique_lock l(m_);
    while (true) {
      if (seal_next_ < base_) seal_next_ = base_;
      cv_.wait(l, [&] {
        if (seal_next_ < base_) seal_next_ = base_;
        return abort_ || seal_next_ < produced_ || reader_done_;
      });
      if (abort_) return;
      if (seal_next_ >= produced_) {
        if (reader_done_) return;
        continue;
      }
      Item* it = at(seal_next_++);
      if (!it->is_chunk) continue;
      l.unlock();
      auto out = std::make_unique_for_overwrite<uint8_t[]>(it->plain_len + kSealOverhead);
      bool ok = seal_to(std::span<const uint8_t>(it->plain.get(), it->plain_len), dek_, out.get());
      l.lock();
      if (!ok) {
        if (error_.empty())
          error_ = fmt::format("加密运算失败：数据 {} MB，可能是内容过大或内存不足，请拆分成更小的文件夹再试",
                               it->plain_len >> 20);
        abort_ = true;
        cv_.notify_all();
        return;
      }
      it->sealed = std::move(out);
      it->sealed_len = it->plain_len + kSealOverhead;
      it->sealed_done = true;
      release_plain(it);
      cv_.notify_all();
    }
  }

  // ---- hasher: every file's SHA-256, in order ----
  void hasher() {
    std::unique_lock l(m_);
    while (true) {
      cv_.wait(l, [&] { return abort_ || hash_next_ < produced_ || reader_done_; });
      if (abort_) return;
      if (hash_next_ >= produced_) {
        if (reader_done_) return;
        continue;
      }
      Item* it = at(hash_next_);
      l.unlock();
      if (it->is_chunk)
        it->file->sha.update(std::span<const uint8_t>(it->plain.get(), it->plain_len));
      else
        it->file->entry.sha256 = it->file->sha.finish_hex();
      l.lock();
      it->hashed = true;
      ++hash_next_;
      release_plain(it);
      cv_.notify_all();
    }
  }

  // ---- writer: sealed chunks in order into the payload ----
  void writer() {
    uint64_t last_report = 0;
    bool first_write = true;
    std::unique_lock l(m_);
    while (true) {
      cv_.wait(l, [&] {
        return abort_ || (!q_.empty() && q_.front()->sealed_done && q_.front()->hashed) ||
               (reader_done_ && q_.empty());
      });
      if (abort_) return;
      if (q_.empty()) return;  // the reader is done and everything is written
      std::unique_ptr<Item> it = std::move(q_.front());
      q_.pop_front();
      ++base_;
      l.unlock();
      FileWork* fw = it->file;
      if (it->is_chunk) {
        if (auto w = write(it->sealed.get(), it->sealed_len); !w) {
          fail(io_error_with_hint("写入加密容器失败", fw->entry.rel, w.error()));
          return;
        }
        if (first_write) {
          first_write = false;
          crash_point("pack.writing");
        }
        if (!fw->first_chunk_seen) {
          fw->first_chunk_seen = true;
          fw->entry.offset = offset;
        }
        fw->entry.chunks.push_back(ChunkEntry{offset, it->sealed_len, it->plain_len, ""});
        fw->entry.plain_size += it->plain_len;
        fw->entry.length += it->sealed_len;
        offset += it->sealed_len;
        done += it->plain_len;
        if (done - last_report >= kProgressStep) {
          report(ctx_, fn_, "正在加密文件", done, total_);
          last_report = done;
        }
      } else {
        if (!fw->first_chunk_seen) fw->entry.offset = offset;  // empty file: where it would start
        files.push_back(std::move(fw->entry));
      }
      l.lock();
      inflight_ -= it->charge;
      cv_.notify_all();
    }
  }

  platform::Status write(const uint8_t* data, size_t len) {
    if (wlen_ + len > kWriteBuffer) {
      if (auto f = payload_.write_all(std::span<const uint8_t>(wbuf_.get(), wlen_)); !f) return f;
      wlen_ = 0;
    }
    if (len >= kWriteBuffer) return payload_.write_all(std::span<const uint8_t>(data, len));
    std::memcpy(wbuf_.get() + wlen_, data, len);
    wlen_ += len;
    return {};
  }

  std::expected<void, std::string> flush_buffer(std::string_view action, std::string_view what) {
    if (wlen_ == 0) return {};
    if (auto f = payload_.write_all(std::span<const uint8_t>(wbuf_.get(), wlen_)); !f)
      return std::unexpected(io_error_with_hint(action, what, f.error()));
    wlen_ = 0;
    return {};
  }

  std::string folder_;
  std::span<const uint8_t, 32> dek_;
  platform::File& payload_;
  void* ctx_;
  ProgressFn fn_;
  uint64_t total_;
  std::unique_ptr<uint8_t[]> wbuf_ = std::make_unique_for_overwrite<uint8_t[]>(kWriteBuffer);
  size_t wlen_ = 0;

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Item>> q_;
  std::vector<std::unique_ptr<FileWork>> works_;
  uint64_t base_ = 0, produced_ = 0, seal_next_ = 0, hash_next_ = 0, inflight_ = 0;
  bool reader_done_ = false, abort_ = false;
  std::string error_;
};

std::string canonical_or_same(std::string_view p) {
  auto c = platform::canonicalize(p);
  return c ? platform::strip_verbatim(*c) : std::string(p);
}

int64_t now_secs() {
  int64_t ms = platform::clock().now_unix_ms();
  return ms < 0 ? 0 : ms / 1000;
}

}  // namespace

namespace detail {

std::expected<PackResult, std::string> pack_container_with(std::string_view folder_in, std::string_view staging,
                                                           std::string_view password,
                                                           const std::optional<KeyMaterial>& km, void* ctx,
                                                           ProgressFn fn, const KdfParams& kdf) {
  std::string folder = tidy_folder_path(folder_in);
  if (!platform::is_directory(folder)) return std::unexpected(std::string("目标不是文件夹"));
  if (!km)
    if (auto c = check_password_length(password, "密码"); !c) return std::unexpected(c.error());

  std::string root = platform::parent(staging);
  if (platform::path_starts_with(canonical_or_same(root), canonical_or_same(folder)))
    return std::unexpected(std::string("加密容器目录位于要加密的文件夹内部，无法继续"));
  if (auto c = platform::create_dir_all(staging); !c)
    return std::unexpected(io_error_with_hint("创建容器目录失败", staging, c.error()));

  report(ctx, fn, "正在统计文件", 0, 0);
  Count count;
  if (auto w = count_walk(folder, "", count); !w) return std::unexpected(w.error());

  if (auto space = platform::disk_free_space(root)) {
    uint64_t needed = sat_add(sat_add(count.bytes, sat_mul(64, count.files)), 268'435'456);
    if (space->free_to_caller < needed) {
      auto drive = platform::drive_root(platform::absolute(staging));
      std::string where = drive.empty() ? std::string("容器所在盘") : fmt::format("{} 盘", drive);
      return std::unexpected(fmt::format(
          "磁盘空间不足：加密容器需要约 {:.1f} GB，{}只剩 {:.1f} GB。请先清理该盘或在设置里换一个磁盘再加密（原文件夹不会被改动）",
          double(needed) / 1073741824.0, where, double(space->free_to_caller) / 1073741824.0));
    }
  }

  report(ctx, fn, "正在准备密钥", 0, count.bytes);
  KeyMaterial keys;
  // The two Argon2id derivations of a first lock run beside the packing; they only need the
  // data key's wraps ready for the header.
  std::optional<std::thread> deriving;
  std::expected<void, std::string> derived{};
  if (km) {
    if (auto c = check_key_material(*km); !c) return std::unexpected(c.error());
    keys = *km;
  } else {
    keys = new_key_seed(kdf);
    std::string pw(password);
    deriving.emplace([&derived, &keys, pw, kdf] {
      if (!core::guarded([&] { derived = wrap_new_keys(keys, pw, kdf); }))
        derived = std::unexpected(std::string("密码派生失败: 内部错误"));
    });
  }
  // Copied so that the derivation thread and the packer never share the record.
  std::array<uint8_t, 32> dek = keys.dek;
  struct Join {
    std::optional<std::thread>& t;
    ~Join() {
      if (t && t->joinable()) t->join();
    }
  } join{deriving};

  std::string tmp_path = platform::join(staging, kPayloadTmpFile);
  auto payload = platform::File::open(tmp_path, platform::OpenMode::Write);
  if (!payload) return std::unexpected(io_error_with_hint("创建加密容器临时文件失败", tmp_path, payload.error()));

  report(ctx, fn, "正在加密文件", 0, count.bytes);
  Packer packer(folder, dek, *payload, ctx, fn, count.bytes);
  if (auto r = packer.run(); !r) return std::unexpected(r.error());
  if (auto f = payload->flush(); !f) return std::unexpected(io_error_with_hint("同步加密容器失败", "payload.enc", f.error()));
  payload->close();
  crash_point("pack.payload_flushed");
  std::string payload_path = platform::join(staging, kPayloadFile);
  if (auto r = platform::rename(tmp_path, payload_path, true); !r)
    return std::unexpected(io_error_with_hint("生成加密容器失败", payload_path, r.error()));
  report(ctx, fn, "正在加密文件", packer.done, count.bytes);
  report(ctx, fn, "正在生成文件清单", packer.done, count.bytes);

  PackResult result;
  VaultManifest& m = result.manifest;
  m.dirs = std::move(packer.dirs);
  m.files = std::move(packer.files);
  if (auto a = platform::get_attributes(folder)) m.folder_attrs = *a;
  if (auto ft = platform::last_write_file_time(folder)) {
    auto t = file_time_to_unix(*ft);
    m.folder_mtime_secs = t.secs;
    m.folder_mtime_nanos = t.nanos;
  }
  m.excluded = std::move(count.excluded);
  m.excluded.insert(m.excluded.end(), packer.extra_excluded.begin(), packer.extra_excluded.end());
  m.total_bytes = packer.done;
  m.chunked = true;
  auto sealed = seal_with_key(as_bytes(manifest_to_json(m)), dek);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto w = write_atomic(platform::join(staging, kManifestFile), as_text(*sealed)); !w)
    return std::unexpected(w.error());
  crash_point("pack.manifest_written");

  if (deriving) {
    deriving->join();
    deriving.reset();
    if (!derived) return std::unexpected(derived.error());
  }
  std::string vault_id = hex_lower(random_bytes(16));
  VaultHeader h;
  h.vault_id = vault_id;
  h.format_version = kFormatVersion;
  h.original_path = folder;
  h.shell_path = folder + std::string(kLockExt);
  h.created_at = now_secs();
  h.state = "packed";
  h.kdf_memory_kib = keys.kdf_memory_kib;
  h.kdf_iterations = keys.kdf_iterations;
  h.kdf_parallelism = keys.kdf_parallelism;
  h.salt_p = keys.salt_p;
  h.salt_r = keys.salt_r;
  h.wrapped_dek_p = keys.wrapped_dek_p;
  h.verifier_p = keys.verifier_p;
  h.wrapped_dek_r = keys.wrapped_dek_r;
  h.verifier_r = keys.verifier_r;
  if (auto w = write_atomic(platform::join(staging, kHeaderFile), header_to_json(h)); !w)
    return std::unexpected(w.error());
  crash_point("pack.header_written");

  report(ctx, fn, "打包完成", packer.done, count.bytes);
  LockOutcome& o = result.outcome;
  o.vault_id = vault_id;
  o.recovery_code = keys.recovery_code;
  o.file_count = m.files.size();
  o.dir_count = m.dirs.size();
  o.total_bytes = packer.done;
  o.payload_bytes = packer.offset;
  return result;
}

}  // namespace detail

std::expected<LockOutcome, std::string> pack_container(std::string_view folder, std::string_view staging,
                                                       std::string_view password,
                                                       const std::optional<KeyMaterial>& key_material,
                                                       void* context, ProgressFn progress) {
  try {
    auto r = detail::pack_container_with(folder, staging, password, key_material, context, progress, kFixedKdf);
    if (!r) return std::unexpected(r.error());
    return std::move(r->outcome);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("加密过程出现内部错误: {}", e.what()));
  }
}

}  // namespace vault_engine
