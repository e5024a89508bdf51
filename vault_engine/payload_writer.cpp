#include "vault_engine/payload_writer.h"

#include <chrono>
#include <cstring>

namespace vault_engine {

namespace {

constexpr size_t kPage = platform::kDirectIoAlign;
// Pieces at least this large are written from their own buffers; smaller ones are gathered, so
// that the disk sees few large writes rather than many small ones.
constexpr size_t kOwnBufferMin = 256 * 1024;
constexpr size_t kGatherSize = 2u << 20;
// Pieces that follow one another are written together up to this many bytes: one write of
// several chunks keeps the disk busy with all of them, where one at a time leaves it waiting for
// each write's turn, which under other programs' load is most of the lock's time.
constexpr size_t kRunMax = 32u << 20;
// A write through the cache this large is started on its way to disk at once.
constexpr size_t kWritebackMin = 1u << 20;

[[nodiscard]] bool on_page(const void* p) {
  return reinterpret_cast<uintptr_t>(p) % kPage == 0;
}

}  // namespace

PayloadWriter::PayloadWriter(platform::File& file, BufferPool& pool, std::function<bool()> stopped,
                             size_t parked_max)
    : file_(file),
      pool_(pool),
      stopped_(std::move(stopped)),
      parked_max_(parked_max),
      gathered_(aligned_bytes(kGatherSize)),
      direct_(platform::set_direct_io(file, true)) {}

PayloadWriter::~PayloadWriter() = default;

platform::Status PayloadWriter::put(uint64_t at, Buffer buf, size_t len) {
  std::unique_lock l(mu_);
  // The piece the file has reached never waits: the pieces kept are waiting for it.
  while (failed_ && at != taken_ && parked_bytes_ >= parked_max_) {
    if (room_.wait_for(l, std::chrono::milliseconds(20)) == std::cv_status::no_timeout) continue;
    l.unlock();
    bool stop = stopped_ && stopped_();
    l.lock();
    if (stop) return platform::os_error(platform::kErrorCancelled);
  }
  if (!failed_) return failed_;
  if (len == 0) {
    pool_.give(std::move(buf));
    return {};
  }
  parked_bytes_ += len;
  parked_.emplace(at, Parked{std::move(buf), len});
  if (writing_) return {};  // the thread writing takes it in turn
  writing_ = true;
  for (auto it = parked_.begin(); failed_ && it != parked_.end() && it->first == taken_;
       it = parked_.begin()) {
    // The piece the file has reached, and the ones right behind it that can go with it.
    size_t run_bytes = 0;
    do {
      run_bytes += it->second.len;
      taken_ += it->second.len;
      parked_bytes_ -= it->second.len;
      run_.push_back(std::move(it->second));
      parked_.erase(it);
      it = parked_.begin();
    } while (it != parked_.end() && it->first == taken_ && own_buffer(taken_, it->second) &&
             own_buffer(taken_ - run_.back().len, run_.back()) &&
             run_bytes + it->second.len <= kRunMax);
    room_.notify_all();
    l.unlock();
    auto w = write_run(run_);
    for (auto& p : run_) pool_.give(std::move(p.buf));
    run_.clear();
    l.lock();
    if (!w) failed_ = w;
  }
  writing_ = false;
  if (!failed_) room_.notify_all();
  return failed_;
}

platform::Status PayloadWriter::finish(uint64_t end) {
  {
    std::lock_guard l(mu_);
    if (!failed_) return failed_;
    if (taken_ != end || !parked_.empty() || writing_)
      return platform::os_error(platform::kErrorInvalidData);
  }
  auto w = write_gathered_pages();
  // The last partial page goes through the cache: a write past it must cover the whole page.
  if (w && gathered_len_ > 0) {
    if (direct_ && !platform::set_direct_io(file_, false))
      w = platform::os_error(platform::kErrorInvalidHandle);
    direct_ = false;
    if (w) w = platform::write_all_at(file_, gathered_at_, {gathered_.get(), gathered_len_});
    if (w) {
      gathered_at_ += gathered_len_;
      gathered_len_ = 0;
    }
  }
  std::lock_guard l(mu_);
  if (!w) failed_ = w;
  return failed_;
}

bool PayloadWriter::own_buffer(uint64_t at, const Parked& p) {
  return p.len >= kOwnBufferMin && p.buf.cap >= lead(at) + p.len && on_page(p.buf.get());
}

// Each piece takes the partial page the one before it left (the first, the gathered one) in
// front of it, and all are written up to the last one's last whole page.
platform::Status PayloadWriter::write_run(std::vector<Parked>& run) {
  if (run.size() == 1) return write_piece(run.front().buf, run.front().len);
  if (auto w = write_gathered_pages(); !w) return w;
  std::vector<std::span<const uint8_t>> parts;
  parts.reserve(run.size());
  const uint8_t* carried = gathered_.get();
  size_t carried_len = gathered_len_;
  size_t written = 0;
  for (auto& p : run) {
    std::memcpy(p.buf.get(), carried, carried_len);
    const size_t total = carried_len + p.len;
    const size_t whole = total / kPage * kPage;
    parts.emplace_back(p.buf.get(), whole);
    written += whole;
    carried = p.buf.get() + whole;
    carried_len = total - whole;
  }
  if (auto w = write_pages(gathered_at_, parts); !w) return w;
  gathered_at_ += written;
  gathered_len_ = carried_len;
  std::memcpy(gathered_.get(), carried, carried_len);
  return {};
}

// The piece continues the gathered bytes. A large one takes the gathered partial page in front
// of it (its buffer has room there), is written up to its last whole page, and leaves the rest
// gathered for the next.
platform::Status PayloadWriter::write_piece(Buffer& buf, size_t len) {
  uint64_t at = gathered_at_ + gathered_len_;
  size_t head = lead(at);
  uint8_t* data = buf.get() + head;
  if (len < kOwnBufferMin || buf.cap < head + len || !on_page(buf.get())) return gather(data, len);
  if (auto w = write_gathered_pages(); !w) return w;
  // Only the partial page is left gathered: exactly the `head` bytes before the piece.
  std::memcpy(buf.get(), gathered_.get(), gathered_len_);
  size_t total = head + len;
  size_t whole = total / kPage * kPage;
  const std::span<const uint8_t> pages(buf.get(), whole);
  if (auto w = write_pages(gathered_at_, {&pages, 1}); !w) return w;
  gathered_at_ += whole;
  gathered_len_ = total - whole;
  std::memcpy(gathered_.get(), buf.get() + whole, gathered_len_);
  return {};
}

platform::Status PayloadWriter::gather(const uint8_t* data, size_t len) {
  while (len > 0) {
    size_t n = std::min(len, kGatherSize - gathered_len_);
    std::memcpy(gathered_.get() + gathered_len_, data, n);
    gathered_len_ += n;
    data += n;
    len -= n;
    if (gathered_len_ == kGatherSize)
      if (auto w = write_gathered_pages(); !w) return w;
  }
  return {};
}

// Writes the whole pages gathered; the partial page left moves to the front.
platform::Status PayloadWriter::write_gathered_pages() {
  size_t whole = gathered_len_ / kPage * kPage;
  if (whole == 0) return {};
  const std::span<const uint8_t> pages(gathered_.get(), whole);
  if (auto w = write_pages(gathered_at_, {&pages, 1}); !w) return w;
  gathered_len_ -= whole;
  std::memmove(gathered_.get(), gathered_.get() + whole, gathered_len_);
  gathered_at_ += whole;
  return {};
}

// Whole pages at a page offset, from buffers on pages. A file system that takes the flag but
// then refuses a write gets this and every later write through the cache.
platform::Status PayloadWriter::write_pages(uint64_t at,
                                            std::span<const std::span<const uint8_t>> parts) {
  if (direct_) {
    if (platform::write_all_at(file_, at, parts)) return {};
    direct_ = false;
    if (!platform::set_direct_io(file_, false))
      return platform::os_error(platform::kErrorInvalidHandle);
  }
  auto w = platform::write_all_at(file_, at, parts);
  size_t len = 0;
  for (auto p : parts) len += p.size();
  // The file is flushed at the end; starting large writes on their way now overlaps that.
  if (w && len >= kWritebackMin) platform::start_writeback(file_, at, len);
  return w;
}

}  // namespace vault_engine
