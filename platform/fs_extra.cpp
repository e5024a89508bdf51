/*
 * Reads a file whole, or hands it over open, through one descriptor. open_checked turns the path
 * into an Fd, and fstat, the type and size checks and the reads then use that descriptor, so they
 * all concern the same file even if the path is changed meanwhile. Each early return closes the
 * descriptor through Fd's destructor. Only open_admitted_file lets it outlive the call, by passing
 * it on to the File.
 */
#include "platform/fs_extra.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/internal.h"
#include "platform/path.h"

namespace platform {

namespace {

std::unexpected<ReadRefusal> refuse(ReadRefusal::Kind kind, uint32_t code = 0) {
  return std::unexpected(ReadRefusal{kind, OsError{code}});
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  // The source is left at -1, which the destructor skips, so a descriptor moved out through
  // std::expected is closed once.
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Leaves `f` open for its owner and never returns more than max_size bytes. st_size only sets the
// first buffer size; the end of the file is where read gives 0.
std::expected<std::string, ReadRefusal> read_open_file(const Fd& f, uint64_t max_size) {
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return refuse(ReadRefusal::Os, win_error_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return refuse(ReadRefusal::NotFile);
  if (static_cast<uint64_t>(st.st_size) > max_size) return refuse(ReadRefusal::TooLarge);

  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  auto read_some = [&](char* to, size_t len) -> ssize_t {
    for (;;) {
      ssize_t n = ::read(f.fd, to, len);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  for (;;) {
    if (got == data.size()) {
      // The file may have grown since fstat: look for more before making room for it.
      char probe[4096];
      const ssize_t n = read_some(probe, sizeof probe);
      if (n < 0) return refuse(ReadRefusal::Os, win_error_from_errno(errno));
      if (n == 0) break;
      // The size is checked again because fstat's answer may be out of date: with max_size 10 and
      // st_size 8, a probe that finds 3 more bytes makes 11 and is refused.
      if (got + static_cast<size_t>(n) > max_size) return refuse(ReadRefusal::TooLarge);
      data.append(probe, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      continue;
    }
    // A read may give fewer bytes than asked, so the loop goes on from `got` until the buffer is
    // full or the file ends.
    const ssize_t n = read_some(data.data() + got, data.size() - got);
    if (n < 0) return refuse(ReadRefusal::Os, win_error_from_errno(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);  // shrunk since fstat: what is there
  return data;
}

// Opens `path` for reading; with `admit`, judges its form first and the open file's canonical
// path after.
std::expected<Fd, ReadRefusal> open_checked(std::string_view path, bool follow_links,
                                            const AdmitCanonical* admit, NetworkPaths network) {
  if (admit) {
    const PathForm form = path_form(path);
    if (form == PathForm::Device ||
        (form == PathForm::Network && network != NetworkPaths::Admitted))
      return refuse(ReadRefusal::NotAdmitted);
  }
  auto host = to_host(path);
  if (!host) return refuse(ReadRefusal::Os, host.error().code);
  // Non-blocking so that a pipe put in the file's place cannot hang the open.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  Fd f{::open(host->c_str(), flags)};
  if (f.fd < 0) {
    // Without O_NOFOLLOW, ELOOP means too many links in the path and goes out as an Os refusal.
    if (!follow_links && errno == ELOOP) return refuse(ReadRefusal::Link);
    return refuse(ReadRefusal::Os, win_error_from_errno(errno));
  }
  if (admit) {
    auto canonical = detail::canonical_of_open(f.fd);
    if (!canonical || !(*admit)(*canonical)) return refuse(ReadRefusal::NotAdmitted);
  }
  return f;
}

}  // namespace

std::expected<std::string, ReadRefusal> read_regular_file(std::string_view path, uint64_t max_size,
                                                          bool follow_links) {
  // With no `admit`, open_checked judges neither form nor canonical path, so the NetworkPaths
  // value has no effect here.
  auto f = open_checked(path, follow_links, nullptr, NetworkPaths::Refused);
  if (!f) return std::unexpected(f.error());
  return read_open_file(*f, max_size);
}

std::expected<std::string, ReadRefusal> read_admitted_file(std::string_view path, uint64_t max_size,
                                                           const AdmitCanonical& admit,
                                                           NetworkPaths network) {
  auto f = open_checked(path, false, &admit, network);
  if (!f) return std::unexpected(f.error());
  return read_open_file(*f, max_size);
}

std::expected<File, ReadRefusal> open_admitted_file(std::string_view path,
                                                    const AdmitCanonical& admit,
                                                    NetworkPaths network) {
  auto f = open_checked(path, false, &admit, network);
  if (!f) return std::unexpected(f.error());
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return refuse(ReadRefusal::Os, win_error_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return refuse(ReadRefusal::NotFile);
  // Reads block again: it is a regular file.
  const int flags = ::fcntl(f->fd, F_GETFL);
  // Clears just the O_NONBLOCK that open_checked set and keeps the other status flags.
  if (flags < 0 || ::fcntl(f->fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return refuse(ReadRefusal::Os, win_error_from_errno(errno));
  // Going through the descriptor's /proc entry names the file that is held, not whatever `path`
  // leads to now. It needs the descriptor still open; if no name is found, the File gets an empty
  // one.
  auto host = detail::final_host_path("/proc/self/fd/" + std::to_string(f->fd));
  // Ownership leaves `f` only after the last refusal, so the failing returns above still close the
  // descriptor.
  const int fd = std::exchange(f->fd, -1);
  return detail::FileAccess::adopt(fd, host.value_or(std::string()));
}

}  // namespace platform
