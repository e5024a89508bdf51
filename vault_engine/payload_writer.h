#pragma once
// One file written front to back from pieces that several threads finish in any order, past the
// system's file cache where the file system allows it. Writes past the cache must cover whole
// pages, while the pieces start and end anywhere: each piece is written together with the part
// of a page the one before it left over, and leaves its own unfinished page to the next. Large
// pieces are written from their own buffers (laid out so that their pages line up with the
// file's); small ones are gathered into a buffer of the writer's and written together.
//
//   PayloadWriter w(file, pool, [&] { return stopped(); });
//   Buffer b = pool.take(PayloadWriter::room(len));
//   fill(b.get() + PayloadWriter::lead(at), len);
//   w.put(at, std::move(b), len);  // from any thread, pieces in any order
//   ...
//   w.finish(end);                 // then flush the file
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/file_io_extra.h"
#include "platform/fs.h"
#include "vault_engine/buffer_pool.h"

namespace vault_engine {

class PayloadWriter {
 public:
  // Where a piece bound for file offset `at` starts in its buffer.
  static size_t lead(uint64_t at) { return size_t(at % platform::kDirectIoAlign); }
  // The buffer size a piece of `len` bytes needs.
  static size_t room(size_t len) { return len + platform::kDirectIoAlign; }

  // `file` is open for writing and empty. Buffers go back to `pool` once written. `stopped` is
  // asked while a put() waits for room, so that a failure elsewhere ends the wait. At most
  // `parked_max` bytes wait for the pieces before them.
  PayloadWriter(platform::File& file, BufferPool& pool, std::function<bool()> stopped,
                size_t parked_max = 64u << 20);
  ~PayloadWriter();
  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;

  // Hands over the piece [at, at + len), which stands at lead(at) in `buf` (of at least
  // room(len) bytes). The piece is written at once if the file has reached it, with every piece
  // waiting behind it, else kept until then; waits while too much is kept. A failed write fails
  // this and every later call.
  [[nodiscard]] platform::Status put(uint64_t at, Buffer buf, size_t len);

  // Writes what is still held (its last partial page through the cache) once every piece up to
  // `end` has been put. The caller then flushes the file.
  [[nodiscard]] platform::Status finish(uint64_t end);

  // Whether writes go past the file cache (false where the file system refuses).
  [[nodiscard]] bool direct() const { return direct_; }

 private:
  struct Parked {
    Buffer buf;
    size_t len = 0;
  };

  // Whether a piece bound for `at` can be written from its own buffer.
  [[nodiscard]] static bool own_buffer(uint64_t at, const Parked& p);
  // Pieces that follow one another, each written from its own buffer, in one write.
  [[nodiscard]] platform::Status write_run(std::vector<Parked>& run);
  [[nodiscard]] platform::Status write_piece(Buffer& buf, size_t len);
  [[nodiscard]] platform::Status gather(const uint8_t* data, size_t len);
  [[nodiscard]] platform::Status write_gathered_pages();
  [[nodiscard]] platform::Status write_pages(uint64_t at,
                                             std::span<const std::span<const uint8_t>> parts);

  platform::File& file_;
  BufferPool& pool_;
  std::function<bool()> stopped_;
  size_t parked_max_;

  std::mutex mu_;
  std::condition_variable room_;
  std::map<uint64_t, Parked> parked_;
  size_t parked_bytes_ = 0;
  uint64_t taken_ = 0;  // every piece before this offset has been taken for writing
  bool writing_ = false;
  platform::Status failed_;

  // Only the thread that is writing touches these. The run being written:
  std::vector<Parked> run_;
  // the gathered bytes stand for the file from
  // gathered_at_ (on a page) on.
  std::unique_ptr<uint8_t[], AlignedFree> gathered_;
  size_t gathered_len_ = 0;
  uint64_t gathered_at_ = 0;
  bool direct_ = false;
};

}  // namespace vault_engine
