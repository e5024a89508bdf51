#include "vault_engine/payload_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "test_support/test_machine.h"

namespace vault_engine::test {
namespace {

constexpr size_t kPage = platform::kDirectIoAlign;
constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;
constexpr decltype(statfs::f_type) kExt4Magic = 0xEF53;

// A folder on the memory file system, removed afterwards; empty where there is none.
class ShmFolder {
 public:
  ShmFolder() {
    char templ[] = "/dev/shm/bc-writer-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(templ)) path_ = templ;
  }
  ~ShmFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Drive D: on the test folder's file system, drive M: (where there is one) in memory.
class PayloadWriterTest : public ::testing::Test {
 protected:
  PayloadWriterTest()
      : machine_({{'D', {}, platform::DriveType::Fixed, "Data", 0xD1, {}, {}},
                  {'M', shm_.path(), platform::DriveType::Fixed, "Mem", 0xD2, {}, {}}}) {}

  // The bytes of piece k: a pattern of its own, so that a piece written at the wrong place or
  // a page carried wrongly shows.
  // Filled through a plain pointer: the sanitizer build runs this unoptimised, where each
  // string index is a call.
  static std::string piece_bytes(size_t k, size_t len) {
    std::string s(len, '\0');
    char* out = s.data();
    uint64_t x = k * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < len; ++i) {
      if (i % 8 == 0) x = x * 6364136223846793005ull + 1442695040888963407ull;
      out[i] = char(x >> (56 - 8 * (i % 8)));
    }
    return s;
  }

  // Puts the pieces of `sizes` (laid end to end) in `order`, from `threads` threads (thread t
  // takes every t-th piece of the order, in turn), finishes and reads the file back.
  std::string write(const std::string& path, const std::vector<size_t>& sizes,
                    std::vector<size_t> order, unsigned threads = 1,
                    size_t parked_max = 64 * kMiB, bool* went_direct = nullptr) {
    auto file = platform::File::open(path, platform::OpenMode::Write);
    EXPECT_TRUE(file);
    if (!file) return {};
    std::vector<uint64_t> at(sizes.size() + 1, 0);
    for (size_t k = 0; k < sizes.size(); ++k) at[k + 1] = at[k] + sizes[k];
    BufferPool pool(PayloadWriter::room(2 * kMiB), 256 * kKiB, 8);
    PayloadWriter w(*file, pool, [] { return false; }, parked_max);
    std::atomic<int> failures{0};
    auto run = [&](unsigned t) {
      for (size_t i = t; i < order.size(); i += threads) {
        size_t k = order[i];
        Buffer b = pool.take(PayloadWriter::room(sizes[k]));
        std::string bytes = piece_bytes(k, sizes[k]);
        std::copy(bytes.begin(), bytes.end(), b.get() + PayloadWriter::lead(at[k]));
        if (!w.put(at[k], std::move(b), sizes[k])) ++failures;
      }
    };
    std::vector<std::thread> pool_threads;
    for (unsigned t = 0; t < threads; ++t) pool_threads.emplace_back(run, t);
    for (auto& t : pool_threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    if (went_direct) *went_direct = w.direct();
    EXPECT_TRUE(w.finish(at.back()));
    file->close();
    auto back = platform::read_file(path);
    EXPECT_TRUE(back);
    return back ? *back : std::string();
  }

  static std::string expected(const std::vector<size_t>& sizes) {
    std::string s;
    for (size_t k = 0; k < sizes.size(); ++k) s += piece_bytes(k, sizes[k]);
    return s;
  }

  // Where two files first differ (npos: nowhere), rather than megabytes of both in a failure.
  static size_t first_difference(const std::string& got, const std::string& want) {
    if (got.size() == want.size() && std::memcmp(got.data(), want.data(), got.size()) == 0)
      return std::string::npos;  // the usual answer, without an element-wise walk
    auto m = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return m.first == got.end() && m.second == want.end() ? std::string::npos
                                                          : size_t(m.first - got.begin());
  }

  static std::vector<size_t> in_order(size_t n) {
    std::vector<size_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = k;
    return v;
  }

  ShmFolder shm_;
  platform::TestMachine machine_;
};

struct Layout {
  const char* name;
  std::vector<size_t> sizes;
};

std::vector<Layout> layouts() {
  const size_t big = 256 * kKiB;  // the smallest piece written from its own buffer
  const size_t chunk = kMiB + 33;  // as large chunks are laid out, smaller
  std::vector<size_t> small_then_big(220, 10 * kKiB + 33);  // more than one gathering
  small_then_big.push_back(chunk);
  small_then_big.push_back(7);
  return {
      {"one byte", {1}},
      {"one page", {kPage}},
      {"a page less one, then one", {kPage - 1, 1}},
      {"a page and one, then a page less one", {kPage + 1, kPage - 1}},
      {"large pieces on and off the pages", {big, big + 1, big - 1, 33, big, kPage - 33, big}},
      {"a large piece starting one byte short of a page", {kPage - 1, big, big + kPage + 1}},
      {"chunks as a file packs them", {chunk, chunk, 5}},
      {"chunks ending on a page", {kPage - 33, chunk, 2 * kMiB - kPage + 1}},
      {"small pieces around large ones", small_then_big},
  };
}

TEST_F(PayloadWriterTest, PiecesInAnyOrderMakeTheFileByteForByte) {
  std::vector<std::pair<std::string, char>> drives = {{"test folder", 'D'}};
  if (!shm_.path().empty()) drives.push_back({"memory file system", 'M'});
  for (const auto& [fs_name, letter] : drives) {
    for (const auto& layout : layouts()) {
      SCOPED_TRACE(fs_name + ", " + layout.name);
      const std::string path = std::string(1, letter) + ":\\payload.bin";
      const std::string want = expected(layout.sizes);
      const size_t n = layout.sizes.size();
      const size_t same = std::string::npos;
      EXPECT_EQ(first_difference(write(path, layout.sizes, in_order(n)), want), same)
          << "in order";
      std::vector<size_t> reversed = in_order(n);
      std::reverse(reversed.begin(), reversed.end());
      EXPECT_EQ(first_difference(write(path, layout.sizes, reversed), want), same)
          << "last first";
      std::vector<size_t> shuffled = in_order(n);
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
      EXPECT_EQ(first_difference(write(path, layout.sizes, shuffled), want), same) << "shuffled";
      // As the sealers hand them over: several threads, each with pieces in turn, and little
      // room for the pieces that wait.
      EXPECT_EQ(first_difference(write(path, layout.sizes, in_order(n), 4, 1), want), same)
          << "four threads";
    }
  }
}

// A write past the cache that is not whole pages is refused, and the writer then quietly goes on
// through the cache: on a file system known to take such writes, every write must have gone
// past it.
TEST_F(PayloadWriterTest, EveryWriteGoesPastTheCacheWhereTheFileSystemTakesIt) {
  struct statfs st {};
  if (::statfs(machine_.host('D').c_str(), &st) != 0 || st.f_type != kExt4Magic)
    GTEST_SKIP() << "the test folder is not on ext4";
  for (const auto& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    bool direct = false;
    EXPECT_EQ(first_difference(write("D:\\payload.bin", layout.sizes,
                                     in_order(layout.sizes.size()), 1, 64 * kMiB, &direct),
                               expected(layout.sizes)),
              std::string::npos);
    EXPECT_TRUE(direct);
  }
}

TEST_F(PayloadWriterTest, FailuresAreReportedAndNeverTakenForAWholeFile) {
  BufferPool pool(PayloadWriter::room(kMiB), 256 * kKiB, 2);
  auto piece = [&](size_t len) {
    Buffer b = pool.take(PayloadWriter::room(len));
    std::fill(b.get(), b.get() + PayloadWriter::room(len), uint8_t(1));
    return b;
  };
  ASSERT_TRUE(platform::write_file("D:\\payload.bin", "x"));

  {  // a file that takes no writes
    auto file = platform::File::open("D:\\payload.bin", platform::OpenMode::Read);
    ASSERT_TRUE(file);
    PayloadWriter w(*file, pool, [] { return false; });
    EXPECT_FALSE(w.put(0, piece(kMiB), kMiB));
    EXPECT_FALSE(w.put(kMiB, piece(10), 10)) << "a later piece after a failed write";
    EXPECT_FALSE(w.finish(kMiB + 10));
  }
  {  // a piece never handed over
    auto file = platform::File::open("D:\\payload.bin", platform::OpenMode::Write);
    ASSERT_TRUE(file);
    PayloadWriter w(*file, pool, [] { return false; });
    ASSERT_TRUE(w.put(0, piece(100), 100));
    ASSERT_TRUE(w.put(200, piece(100), 100));
    EXPECT_EQ(w.finish(300).error().code, platform::kErrorInvalidData);
  }
  {  // waiting for room ends once the work has stopped elsewhere
    auto file = platform::File::open("D:\\payload.bin", platform::OpenMode::Write);
    ASSERT_TRUE(file);
    std::atomic<bool> stopped{false};
    PayloadWriter w(*file, pool, [&] { return stopped.load(); }, 1);
    ASSERT_TRUE(w.put(100, piece(100), 100));  // waits for the piece at 0, which never comes
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stopped = true;
    });
    EXPECT_EQ(w.put(200, piece(100), 100).error().code, platform::kErrorCancelled);
    stopper.join();
  }
}

}  // namespace
}  // namespace vault_engine::test
