#pragma once
// Reading a whole file with the checks made on the open file itself, so that nothing can swap
// the file between the check and the read.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"

namespace platform {

struct ReadRefusal {
  enum Kind { Os, Link, NotFile, TooLarge, NotAdmitted } kind = Os;
  OsError os;  // for Os
};

// Opens `path` once (without following a final link unless `follow_links`), refuses a link, and
// anything but a regular file (folders, pipes, devices), and a file larger than `max_size`
// bytes, then reads it whole.
[[nodiscard]] std::expected<std::string, ReadRefusal> read_regular_file(std::string_view path,
                                                                        uint64_t max_size,
                                                                        bool follow_links);

// Whether a path on a share may be opened at all. Its form is judged before anything touches it
// (on Windows, opening it connects and authenticates): only a caller that knows the user handed
// that very path over admits it. Device, pipe and other verbatim forms are never opened.
enum class NetworkPaths { Refused, Admitted };

// A scope check made on the file itself: judges the path's form (path_form: a device form, or a
// share unless `network` admits it, is NotAdmitted untouched), opens `path` once without following
// a final link, asks `admit` about what canonicalize() gives for the open file (NotAdmitted when it
// says no, or when the host cannot name the open file), then reads it as read_regular_file does.
// A link swapped in anywhere along the path after an earlier look cannot lead the read elsewhere.
using AdmitCanonical = std::function<bool(std::string_view canonical)>;
[[nodiscard]] std::expected<std::string, ReadRefusal> read_admitted_file(
    std::string_view path, uint64_t max_size, const AdmitCanonical& admit,
    NetworkPaths network = NetworkPaths::Refused);
// The same checks, giving the open regular file instead of its bytes (a copy's source).
[[nodiscard]] std::expected<File, ReadRefusal> open_admitted_file(
    std::string_view path, const AdmitCanonical& admit,
    NetworkPaths network = NetworkPaths::Refused);

}  // namespace platform
