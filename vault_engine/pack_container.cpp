// Packing a folder into a container: two walks of the folder (count, then pack), the payload of
// sealed chunks, the manifest and the header. The content is read once, through stages: the walk
// gives every chunk its place in the payload, a pool reads, seals and writes the chunks side by
// side, one stage keeps each file's SHA-256 in order, and the calling thread reports progress.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "common/digest.h"
#include "common/secret_wipe.h"
#include "common/text.h"
#include "common/try.h"
#include "core/logs.h"
#include "core/stages.h"
#include "platform/clock.h"
#include "platform/file_io_extra.h"
#include "platform/file_times_extra.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/thread.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/buffer_pool.h"
#include "vault_engine/crash_point.h"
#include "vault_engine/file_restore_ops.h"
#include "vault_engine/io_hints.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/payload_writer.h"
#include "vault_engine/sealed_blob.h"

namespace vault_engine {

namespace {

constexpr uint64_t kProgressStep = 64ull << 20;
// Plain and sealed bytes in flight between the stages; bounds memory whatever the file sizes.
constexpr uint64_t kInflightBudget = 192ull << 20;
// Read size once a file has given the bytes its size promised (checks for the end, or growth).
constexpr size_t kProbe = 64 * 1024;
// Chunks read from a file this large leave the file cache as soon as they are read: the file is
// read once and deleted after the lock, and a gigabyte of its pages would otherwise push other
// files out of the cache and be freed all at once, in the deletion at the end.
constexpr size_t kReleaseAfterRead = 1u << 20;

uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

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

[[nodiscard]] std::expected<void, std::string> count_walk(const std::string& dir,
                                                          const std::string& rel, Count& c) {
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
  common::Sha256 sha;
  std::string path;
  // A file's chunks are read by the sealers themselves, side by side: the first to need the
  // file opens it, the last through with it reads its time and attributes and closes it.
  std::mutex open_mu;
  std::unique_ptr<platform::File> source;
  std::atomic<size_t> planned_left{0};
};

// One read of a file (a chunk) with its place in the payload, or the end of an empty file. The
// last chunk of a file carries the end of the file with it.
struct Item {
  FileWork* file = nullptr;
  bool has_data = true;
  bool ends_file = false;
  Buffer plain;
  size_t plain_len = 0;
  uint64_t offset = 0;        // of the sealed chunk in the payload
  bool planned = false;       // to be read by its sealer, at source_offset
  bool last_planned = false;  // the file must end right after it
  uint64_t source_offset = 0;
};

// The payload offset of every chunk follows from the plaintext sizes alone (each chunk is 33
// bytes longer sealed), so the reader places each chunk as it reads it and the sealers seal
// side by side; the payload writer puts their chunks into the file front to back.
class Packer {
 public:
  Packer(std::string folder, std::span<const uint8_t, 32> dek, platform::File& payload, void* ctx,
         ProgressFn fn, uint64_t total)
      : folder_(std::move(folder)),
        dek_(dek),
        payload_(payload),
        ctx_(ctx),
        fn_(fn),
        total_(total) {}

  [[nodiscard]] std::expected<void, std::string> run() {
    // More sealers would only queue on the payload file: its writes are serialised by the file
    // system.
    core::Stages<Item> stages({.workers = core::pool_size(2, 1, 4),
                               .budget = kInflightBudget,
                               .internal_error = "加密过程出现内部错误"});
    stages_ = &stages;
    PayloadWriter writer(payload_, pool_, [&stages] { return stages.stopped(); });
    writer_ = &writer;
    // A failed walk has put its error into the stages already; its answer only stops it early.
    stages.produce([this] { std::ignore = walk(folder_, ""); })
        .work([this](Item& it, core::Stages<Item>::Ready ready) { return seal(it, ready); })
        .in_order([this](Item& it) { return hash(it); })
        .retire([this](Item& it) { pool_.give(std::move(it.plain)); })
        .watch([this] { progress(); });
    auto r = stages.run();
    if (!r) return r;
    if (auto f = writer.finish(offset); !f)
      return std::unexpected(io_error_with_hint("写入加密容器失败", "payload.enc", f.error()));
    done = done_;
    for (auto& w : works_) files.push_back(std::move(w->entry));
    return {};
  }

  std::vector<DirEntry> dirs;
  std::vector<FileEntry> files;
  std::vector<std::string> extra_excluded;
  uint64_t done = 0;
  uint64_t offset = 0;

 private:
  [[nodiscard]] bool push(Item it) {
    core::Stages<Item>::Route route{
        .weight = it.has_data ? uint64_t(it.plain_len) + kSealOverhead : 0,
        .work = it.has_data,
        .ready = !it.planned,  // read by the walk already
    };
    return stages_->feed(std::move(it), route);
  }

  // ---- the producer: the second walk ----
  [[nodiscard]] bool walk(const std::string& dir, const std::string& rel) {
    auto list = platform::list_dir(dir);
    if (!list) {
      stages_->fail(walk_error("遍历失败", dir, list.error()));
      return false;
    }
    for (const auto& e : *list) {
      if (stages_->stopped()) return false;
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

  Item chunk_item(FileWork* fw, Buffer buf, size_t n) {
    Item it;
    it.file = fw;
    it.plain = std::move(buf);
    it.plain_len = n;
    it.offset = offset;
    FileEntry& e = fw->entry;
    if (e.chunks.empty()) e.offset = offset;
    e.chunks.push_back(ChunkEntry{offset, n + kSealOverhead, n, ""});
    e.plain_size += n;
    e.length += n + kSealOverhead;
    offset += n + kSealOverhead;
    return it;
  }

  [[nodiscard]] bool pack_file(const std::string& path, const std::string& rel, uint64_t size) {
    auto work = std::make_unique<FileWork>();
    work->entry.rel = rel;
    work->entry.offset = offset;  // where an empty file stands
    work->path = path;
    FileWork* fw = work.get();
    works_.push_back(std::move(work));
    if (size == 0) return pack_empty(fw);
    // Each chunk gets its place from the size the walk saw; the sealers read the chunks. A file
    // that changed its size meanwhile stops the lock (see load).
    uint64_t chunks = (size + kChunkPlainMax - 1) / kChunkPlainMax;
    fw->planned_left = size_t(chunks);
    for (uint64_t k = 0; k < chunks; ++k) {
      size_t n = size_t(std::min<uint64_t>(kChunkPlainMax, size - k * kChunkPlainMax));
      Item it = chunk_item(fw, Buffer{}, n);
      it.planned = true;
      it.source_offset = k * kChunkPlainMax;
      it.last_planned = k + 1 == chunks;
      it.ends_file = it.last_planned;
      if (!push(std::move(it))) return false;
    }
    return true;
  }

  // An empty file is read here: it may have got content since the walk.
  [[nodiscard]] bool pack_empty(FileWork* fw) {
    auto f = platform::File::open(fw->path, platform::OpenMode::Read);
    if (!f) {
      stages_->fail(io_error_with_hint("读取失败", fw->entry.rel, f.error()));
      return false;
    }
    std::optional<Item> held;
    uint64_t pos = 0;
    while (true) {
      if (stages_->stopped()) return false;
      auto r = f->read_at(pos, std::span<uint8_t>(probe_, kProbe));
      if (!r) {
        stages_->fail(io_error_with_hint("读取失败", fw->entry.rel, r.error()));
        return false;
      }
      if (*r == 0) break;
      Buffer buf = pool_.take(*r);
      std::memcpy(buf.get(), probe_, *r);
      if (held && !push(std::move(*held))) return false;
      held = chunk_item(fw, std::move(buf), *r);
      pos += *r;
    }
    finish_file_info(fw, *f);
    f->close();
    if (!held) {
      held.emplace();
      held->file = fw;
      held->has_data = false;
    }
    held->ends_file = true;
    return push(std::move(*held));
  }

  // Last-write time (after reading) and attributes of a file.
  static void finish_file_info(FileWork* fw, const platform::File& f) {
    if (auto ft = platform::last_write_file_time(f)) {
      auto t = file_time_to_unix(*ft);
      fw->entry.mtime_secs = t.secs;
      fw->entry.mtime_nanos = t.nanos;
    }
    auto attrs = platform::get_attributes(fw->path);
    fw->entry.attrs = attrs ? *attrs : 0;
  }

  // ---- sealers: read a planned chunk, seal it and write it at its place ----
  std::string seal(Item& it, const core::Stages<Item>::Ready& ready) {
    if (it.planned) {
      if (auto err = load(it); !err.empty()) return err;
      ready();
    }
    const size_t sealed_len = it.plain_len + kSealOverhead;
    Buffer out = pool_.take(PayloadWriter::room(sealed_len));
    if (!seal_to(std::span<const uint8_t>(it.plain.get(), it.plain_len), dek_,
                 out.get() + PayloadWriter::lead(it.offset))) {
      pool_.give(std::move(out));
      return fmt::format(
          "加密运算失败：数据 {} MB，可能是内容过大或内存不足，请拆分成更小的文件夹再试",
          it.plain_len >> 20);
    }
    if (auto w = writer_->put(it.offset, std::move(out), sealed_len); !w)
      return io_error_with_hint("写入加密容器失败", it.file->entry.rel, w.error());
    crash_point("pack.writing");
    uint64_t now = done_.fetch_add(it.plain_len) + it.plain_len;
    if (now - reported_.load() >= kProgressStep) stages_->poke();
    return {};
  }

  // Reads a planned chunk. A file whose size is no longer what the walk saw stops the lock: its
  // chunks already have their places in the payload, and a file that changes while it is locked
  // would not be packed consistently anyway.
  std::string load(Item& it) {
    FileWork* fw = it.file;
    const std::string& rel = fw->entry.rel;
    platform::File* src = nullptr;
    {
      std::lock_guard l(fw->open_mu);
      if (!fw->source) {
        auto f = platform::File::open(fw->path, platform::OpenMode::Read);
        if (!f) return io_error_with_hint("读取失败", rel, f.error());
        fw->source = std::make_unique<platform::File>(std::move(*f));
      }
      src = fw->source.get();
    }
    std::string err;
    Buffer buf = pool_.take(it.plain_len);
    size_t got = 0;
    while (err.empty() && got < it.plain_len) {
      auto r = src->read_at(it.source_offset + got,
                            std::span<uint8_t>(buf.get() + got, it.plain_len - got));
      if (!r)
        err = io_error_with_hint("读取失败", rel, r.error());
      else if (*r == 0)
        err = changed_text(rel);
      else
        got += *r;
    }
    if (err.empty() && it.plain_len >= kReleaseAfterRead)
      platform::release_cached(*src, it.source_offset, it.plain_len);
    if (err.empty() && it.last_planned) {
      uint8_t more;
      auto r = src->read_at(it.source_offset + got, std::span<uint8_t>(&more, 1));
      if (!r)
        err = io_error_with_hint("读取失败", rel, r.error());
      else if (*r != 0)
        err = changed_text(rel);
    }
    if (fw->planned_left.fetch_sub(1) == 1) {
      finish_file_info(fw, *src);
      src->close();
    }
    if (!err.empty()) return err;
    it.plain = std::move(buf);
    return {};
  }

  static std::string changed_text(std::string_view rel) {
    return fmt::format("读取失败 {}：文件在加密过程中被修改，请关闭正在使用它的程序后重试", rel);
  }

  // ---- every file's SHA-256, in order ----
  std::string hash(Item& it) {
    if (it.has_data) it.file->sha.update(std::span<const uint8_t>(it.plain.get(), it.plain_len));
    if (it.ends_file) it.file->entry.sha256 = it.file->sha.finish_hex();
    return {};
  }

  // ---- the calling thread: progress ----
  void progress() {
    uint64_t d = done_.load();
    if (d - reported_.load() < kProgressStep) return;
    reported_ = d;
    report(ctx_, fn_, "正在加密文件", d, total_);
  }

  std::string folder_;
  std::span<const uint8_t, 32> dek_;
  platform::File& payload_;
  PayloadWriter* writer_ = nullptr;
  void* ctx_;
  ProgressFn fn_;
  uint64_t total_;
  uint8_t probe_[kProbe];
  // Sealed chunks need a page more, for the payload writer's carried partial page.
  BufferPool pool_{PayloadWriter::room(kChunkPlainMax + kSealOverhead), 256 * 1024, 48};
  core::Stages<Item>* stages_ = nullptr;
  std::vector<std::unique_ptr<FileWork>> works_;
  std::atomic<uint64_t> done_{0}, reported_{0};
};

std::string canonical_or_same(std::string_view p) {
  auto c = platform::canonicalize(p);
  return c ? platform::strip_verbatim(*c) : std::string(p);
}

}  // namespace

namespace detail {

std::expected<PackResult, std::string> pack_container_with(
    std::string_view folder_in, std::string_view staging, std::string_view password,
    const std::optional<KeyMaterial>& km, void* ctx, ProgressFn fn, const KdfParams& kdf) {
  std::string folder = tidy_folder_path(folder_in);
  if (!platform::is_directory(folder)) return std::unexpected(std::string("目标不是文件夹"));
  if (!km) BC_TRY(check_password_length(password, "密码"));

  std::string root = platform::parent(staging);
  if (platform::path_starts_with(canonical_or_same(root), canonical_or_same(folder)))
    return std::unexpected(std::string("加密容器目录位于要加密的文件夹内部，无法继续"));
  if (auto c = platform::create_dir_all(staging); !c)
    return std::unexpected(io_error_with_hint("创建容器目录失败", staging, c.error()));

  report(ctx, fn, "正在统计文件", 0, 0);
  Count count;
  BC_TRY(count_walk(folder, "", count));

  if (auto refused = short_of_space(root, room_needed(count.bytes, count.files), SpaceFor::Lock))
    return std::unexpected(*refused);

  report(ctx, fn, "正在准备密钥", 0, count.bytes);
  KeyMaterial keys;
  // Copied so that the derivation thread and the packer never share the record.
  std::array<uint8_t, 32> dek{};
  // Both copies of the data key are wiped on every way out, after the derivation has ended.
  common::WipeOnExit wipe_keys{keys.dek}, wipe_dek{dek};
  // The two Argon2id derivations of a first lock run beside the packing; they only need the
  // data key's wraps ready for the header.
  std::expected<void, std::string> derived{};
  // Declared after what it writes: leaving early joins it before those go. The password is
  // the caller's, which outlives this call, so the thread takes no copy of it.
  platform::Thread deriving;
  if (km) {
    BC_TRY(check_key_material(*km));
    keys = *km;
  } else {
    keys = new_key_seed(kdf);
    auto derive = [&derived, &keys, password, kdf] {
      if (!core::guarded([&] { derived = wrap_new_keys(keys, password, kdf); }))
        derived = std::unexpected(std::string("密码派生失败: 内部错误"));
    };
    // Without a second thread the derivations run here, before the packing.
    if (auto t = platform::Thread::start(derive))
      deriving = std::move(*t);
    else
      derive();
  }
  dek = keys.dek;

  std::string tmp_path = platform::join(staging, kPayloadTmpFile);
  auto payload = platform::File::open(tmp_path, platform::OpenMode::Write);
  if (!payload)
    return std::unexpected(
        io_error_with_hint("创建加密容器临时文件失败", tmp_path, payload.error()));

  report(ctx, fn, "正在加密文件", 0, count.bytes);
  Packer packer(folder, dek, *payload, ctx, fn, count.bytes);
  BC_TRY(packer.run());
  if (auto f = payload->flush(); !f)
    return std::unexpected(io_error_with_hint("同步加密容器失败", "payload.enc", f.error()));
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
  // The id is drawn before the manifest is sealed, so that the manifest can name it.
  const std::string vault_id = common::hex_lower(random_bytes(16));
  m.vault_id = vault_id;
  m.lock_counter = km ? sat_add(km->lock_counter, 1) : 1;
  auto sealed = BC_TRY(seal_with_key(as_bytes(manifest_to_json(m)), dek));
  BC_TRY(platform::write_file_atomic(platform::join(staging, kManifestFile), as_text(sealed),
                                     kContainerWriteTexts));
  crash_point("pack.manifest_written");

  if (!km) {
    deriving.join();
    if (!derived) return std::unexpected(derived.error());
  }
  VaultHeader h;
  h.vault_id = vault_id;
  h.format_version = kFormatVersion;
  h.original_path = folder;
  h.shell_path = folder + std::string(kLockExt);
  h.created_at = platform::unix_now_secs();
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
  BC_TRY(platform::write_file_atomic(platform::join(staging, kHeaderFile), header_to_json(h),
                                     kContainerWriteTexts));
  crash_point("pack.header_written");

  report(ctx, fn, "打包完成", packer.done, count.bytes);
  LockOutcome& o = result.outcome;
  o.vault_id = vault_id;
  o.recovery_code = std::move(keys.recovery_code);  // handed on, not copied
  o.file_count = m.files.size();
  o.dir_count = m.dirs.size();
  o.total_bytes = packer.done;
  o.payload_bytes = packer.offset;
  o.lock_counter = m.lock_counter;
  o.key_fingerprint = key_fingerprint(dek);
  return result;
}

}  // namespace detail

std::expected<LockOutcome, std::string> pack_container(
    std::string_view folder, std::string_view staging, std::string_view password,
    const std::optional<KeyMaterial>& key_material, void* context, ProgressFn progress) {
  try {
    auto r = BC_TRY(detail::pack_container_with(folder, staging, password, key_material, context,
                                                progress, kFixedKdf));
    return std::move(r.outcome);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("加密过程出现内部错误: {}", e.what()));
  }
}

}  // namespace vault_engine
