/*
 * Turns failures into text entries in the crash_logs folder and later hands them out. An exception
 * caught by guarded or reaching std::terminate passes through report_exception to panic_hook,
 * which writes it with write_crash_log; front-end errors join at that last step. An entry goes
 * both to a per-second file, which the drain returns and deletes, and to crash_all.log, which the
 * drain leaves alone. One mutex covers entry writes, drain and requeue. The recording functions
 * swallow their own exceptions, so reporting a failure does not raise another.
 */
#include "core/logs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>

#include "common/text.h"
#include "core/app_paths.h"
#include "core/program_version.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/stack_trace.h"

namespace core {
namespace {

// Text past this limit is missing from what the drain returns, although the whole file is deleted.
constexpr size_t kDrainCharLimit = 20000;

// Serialises crash-file writes with the drain in this process, so an entry is never appended
// between the drain's read and its delete. Recursive: a failure inside a holder may report again.
std::recursive_mutex& crash_files_mutex() {
  static std::recursive_mutex m;
  return m;
}

void append_file(const std::string& path, std::string_view data) noexcept {
  try {
    auto f = platform::File::open(path, platform::OpenMode::Append);
    if (!f) return;
    // Logging never fails visibly.
    std::ignore = f->write_all(data);
  } catch (...) {
  }
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string pad(int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

bool is_leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// crash_all.log fits the pattern too and must be excluded by name, or the drain would delete it.
// Requeued "_unsent" files do match.
bool is_entry_file_name(std::string_view name) {
  return name.size() >= 6 && name.starts_with("crash_") && name.ends_with(".log") &&
         name != "crash_all.log";
}

}  // namespace

// ---- diag.log ----

void diag_log(std::string_view message) {
  try {
    auto base = local_app_data_env();
    if (!base) return;
    const std::string path = platform::join(*base, kAppIdentifier, "diag.log");
    // The line is built whole and handed over in one call, since no lock guards diag.log.
    std::string line = "[" + std::to_string(platform::unix_now_secs()) + "] ";
    line.append(message);
    line += '\n';
    append_file(path, line);
  } catch (...) {
  }
}

// ---- crash entries ----

std::string crash_log_dir() {
  const std::string dir = platform::join(app_data_dir(), "crash_logs");
  // A missing folder shows as a failed write of the entry, which is swallowed too.
  std::ignore = platform::create_dir_all(dir);
  return dir;
}

std::string crash_timestamp(int64_t unix_secs) {
  // Adding eight hours first lets plain UTC arithmetic give UTC+8. Negative times count as 0,
  // which prints as 1970-01-01 08:00:00.
  const int64_t t = (unix_secs < 0 ? 0 : unix_secs) + 8 * 3600;
  int64_t days = t / 86400;
  const int64_t secs_of_day = t % 86400;
  int64_t year = 1970;
  // Whole years, then whole months, are taken off the day count. For 1709164800, days is 19782;
  // the years 1970 to 2023 use 19723, leaving 59; January leaves 28, which is below leap
  // February's 29, so the result is 2024-02-29 08:00:00.
  while (true) {
    const int64_t len = is_leap(year) ? 366 : 365;
    if (days < len) break;
    days -= len;
    ++year;
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (month < 11) {
    const int len = kMonthDays[month] + (month == 1 && is_leap(year) ? 1 : 0);
    if (days < len) break;
    days -= len;
    ++month;
  }
  return pad(year, 4) + "-" + pad(month + 1, 2) + "-" + pad(days + 1, 2) + " " +
         pad(secs_of_day / 3600, 2) + ":" + pad(secs_of_day % 3600 / 60, 2) + ":" +
         pad(secs_of_day % 60, 2);
}

std::string format_crash_entry(std::string_view timestamp, std::string_view kind,
                               std::string_view message, std::string_view details) {
  const std::string eq(40, '='), dash(40, '-');
  std::string e;
  e.reserve(256 + message.size() + details.size());
  e += eq + "\r\n";
  e += "时间: ";
  e.append(timestamp);
  e += "\r\n类型: ";
  e.append(kind);
  e += "\r\n消息: ";
  e.append(message);
  e += "\r\n版本: ";
  e.append(program_version());
  e += "\r\n" + dash + "\r\n";
  e += "调用栈:\r\n";
  e.append(details);
  e += "\r\n" + eq + "\r\n\r\n";
  return e;
}

void write_crash_log(std::string_view kind, std::string_view message, std::string_view details) {
  try {
    const std::string dir = crash_log_dir();
    // One clock reading serves both the timestamp and the file name, so they agree. Entries of the
    // same second are appended to the same file.
    const int64_t secs = platform::unix_now_secs();
    // Kept valid UTF-8 so the drain can always return it.
    const std::string entry =
        common::sanitize_utf8(format_crash_entry(crash_timestamp(secs), kind, message, details));
    std::lock_guard lock(crash_files_mutex());
    append_file(platform::join(dir, "crash_" + std::to_string(secs) + ".log"), entry);
    append_file(platform::join(dir, "crash_all.log"), entry);
  } catch (...) {
  }
}

void write_frontend_error(std::string_view message, std::string_view source,
                          std::string_view lineno, std::string_view colno, std::string_view stack) {
  try {
    // Without a stack this position is all the details, such as "at app.js:12:5"; otherwise it
    // follows the stack as a last line.
    std::string where = "at ";
    where.append(source).append(":").append(lineno).append(":").append(colno);
    std::string details;
    if (stack.empty()) {
      details = where;
    } else {
      details.append(stack).append("\n  ").append(where);
    }
    write_crash_log(kFrontendErrorKind, message, details);
  } catch (...) {
  }
}

std::vector<std::string> drain_crash_logs() {
  std::vector<std::string> out;
  try {
    const std::string dir = crash_log_dir();
    std::lock_guard lock(crash_files_mutex());
    auto listing = platform::list_dir(dir);
    if (!listing) return out;
    for (const auto& entry : *listing) {
      if (!is_entry_file_name(entry.name)) continue;
      const std::string path = platform::join(dir, entry.name);
      auto text = platform::read_file(path);
      // A file that cannot be read or is not valid UTF-8 skips this block and is removed without
      // being returned.
      if (text && common::is_valid_utf8(*text)) {
        // Another process may append meanwhile: if the file is no longer what was read, leave
        // it whole for the next drain rather than delete an entry unread.
        auto now = platform::stat_entry(path);
        if (!now || now->size != text->size()) continue;
        // Copied out before the delete: if this throws, the file stays, and the texts gathered so
        // far are still returned.
        out.emplace_back(common::utf8_prefix(*text, kDrainCharLimit));
      }
      // An entry that cannot be deleted is returned again by the next drain.
      std::ignore = platform::remove_file(path);
    }
  } catch (...) {
  }
  return out;
}

void requeue_crash_logs(const std::vector<std::string>& texts) {
  try {
    const std::string dir = crash_log_dir();
    const int64_t secs = platform::unix_now_secs();
    std::lock_guard lock(crash_files_mutex());
    int n = 0;
    for (const auto& text : texts) {
      if (text.empty()) continue;
      // A fresh name per text: appending to an existing entry file would merge two reports.
      for (int tries = 0; tries < 1000; ++tries) {
        // The counter rises on every try, so a name is not tried twice in one call. If an earlier
        // requeue in the same second left _unsent0, the first text takes _unsent1 and the next
        // starts at _unsent2. After 1000 failed tries the text is dropped.
        const std::string name =
            "crash_" + std::to_string(secs) + "_unsent" + std::to_string(n++) + ".log";
        auto f = platform::File::open(platform::join(dir, name), platform::OpenMode::CreateNew);
        if (!f) continue;
        // Logging never fails visibly.
        std::ignore = f->write_all(std::string_view(text));
        break;
      }
    }
  } catch (...) {
  }
}

// ---- internal failures ----

std::string capture_stack_trace() {
  try {
    // Leaves out this function's own frame: the trace starts where the failure was seen.
    const std::vector<std::string> frames = platform::stack_trace(/*skip=*/1);
    std::string out;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!out.empty()) out += '\n';
      out += pad(static_cast<int64_t>(i), 3) + ": " + frames[i];
    }
    return out;
  } catch (...) {
    return {};
  }
}

// The stack is captured at construction, before unwinding removes the frames that led to the
// failure.
PanicError::PanicError(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where), stack_(capture_stack_trace()) {}

void panic(const std::string& message, std::source_location where) {
  // The location is passed on explicitly, because the constructor's default would name this line
  // instead of the caller's.
  throw PanicError(message, where);
}

void panic_hook(std::optional<std::string_view> payload, const std::source_location& where,
                std::string_view stack) {
  try {
    std::string message = "panicked at ";
    message += where.file_name();
    message += ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
    if (payload) {
      message += ":\n";
      message += common::sanitize_utf8(*payload);
    }
    // A PanicError whose own capture failed also arrives with an empty stack and gets a trace of
    // this place instead.
    const std::string details = stack.empty() ? capture_stack_trace() : std::string(stack);
    write_crash_log(kPanicKind, message, details);
    write_stderr("Panic: " + message + "\n");
  } catch (...) {
  }
}

void report_exception(std::exception_ptr e, const std::source_location& where) {
  try {
    // Rethrowing is how the type is found, so e must not be null. The outer try catches what a
    // handler below throws, which its sibling handlers would not.
    try {
      std::rethrow_exception(e);
    } catch (const PanicError& p) {
      // PanicError must be caught before std::exception, its base, or its own location and stack
      // would be lost.
      panic_hook(std::string_view(p.what()), p.where(), p.stack());
    } catch (const std::exception& x) {
      panic_hook(std::string_view(x.what()), where);
    } catch (const std::string& s) {
      panic_hook(std::string_view(s), where);
    } catch (const char* s) {
      // A null pointer counts as no payload, since a string_view cannot be built from it.
      panic_hook(s ? std::optional<std::string_view>(s) : std::nullopt, where);
    } catch (...) {
      panic_hook(std::nullopt, where);
    }
  } catch (...) {
  }
}

namespace {

// Per thread, to tell a failure inside the reporting itself from another thread that also
// terminates.
thread_local bool t_in_terminate = false;

[[noreturn]] void on_terminate() noexcept {
  // A second entry on this thread must leave before the lock below, which it already holds.
  if (t_in_terminate) std::_Exit(101);
  t_in_terminate = true;
  // The first failing thread reports; any other one waits here until the process is gone.
  static std::mutex once;
  once.lock();
  const auto where = std::source_location::current();
  if (auto e = std::current_exception()) {
    report_exception(e, where);
  } else {
    panic_hook(std::string_view("terminate called without an active exception"), where);
  }
  // Ends the process without running static destructors, which could pull objects from under
  // threads still running.
  std::_Exit(101);
}

}  // namespace

void install_panic_hook() {
  std::set_terminate(on_terminate);
}

}  // namespace core
