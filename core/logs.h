#pragma once
// diag.log, the crash logs (one file per second's entries plus crash_all.log), front-end error
// entries, and the process-wide hook for unexpected internal failures.
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

// Appends "[<unix seconds>] <message>\n" to diag.log in the data folder named by LOCALAPPDATA.
// Writes nothing when LOCALAPPDATA is unusable; every error is swallowed. Any thread.
void diag_log(std::string_view message);

// app_data_dir()\crash_logs, created (with its parents) on every call; a failure is ignored.
std::string crash_log_dir();

// Kind labels of crash entries.
inline constexpr std::string_view kFrontendErrorKind = "Frontend Error";
inline constexpr std::string_view kPanicKind = "Native Panic";

// Appends one entry to crash_<unix seconds>.log and to crash_all.log. Never fails visibly.
void write_crash_log(std::string_view kind, std::string_view message, std::string_view details);
// One "Frontend Error" entry from the interface's report.
void write_frontend_error(std::string_view message, std::string_view source,
                          std::string_view lineno, std::string_view colno, std::string_view stack);
// Returns the text of every per-entry crash file (each cut to 20000 characters) and deletes
// them. An entry being written meanwhile is either returned and deleted or left for next time.
std::vector<std::string> drain_crash_logs();
// Puts drained texts back, unchanged, each as its own entry file, so that the next drain returns
// them again (for texts the web service did not take). Never fails visibly.
void requeue_crash_logs(const std::vector<std::string>& texts);

// "YYYY-MM-DD HH:MM:SS" in UTC+8 for a Unix time in seconds.
std::string crash_timestamp(int64_t unix_secs);
// The ten-line CRLF entry block.
std::string format_crash_entry(std::string_view timestamp, std::string_view kind,
                               std::string_view message, std::string_view details);

// The call stack at the caller, one frame per line.
std::string capture_stack_trace();

// An internal failure raised on purpose (the program's equivalent of an assertion that stops the
// thread). Carries where it was raised and the call stack at that point.
class PanicError : public std::runtime_error {
 public:
  explicit PanicError(const std::string& message,
                      std::source_location where = std::source_location::current());
  const std::source_location& where() const { return where_; }
  const std::string& stack() const { return stack_; }

 private:
  std::source_location where_;
  std::string stack_;
};

// Raises a PanicError at the caller's location.
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// The hook for unexpected internal failures: writes the crash entry ("panicked at
// file:line:col", with ":\n<payload>" when the payload is text; the call stack as details) and
// "Panic: <message>" to standard error. `stack` empty: captured here.
void panic_hook(std::optional<std::string_view> payload, const std::source_location& where,
                std::string_view stack = {});
// panic_hook for an exception caught at `where` (a PanicError reports its own location).
void report_exception(std::exception_ptr e, const std::source_location& where);

// Installs the hook process-wide: an exception that escapes everything (std::terminate) is
// recorded before the process ends with exit code 101.
void install_panic_hook();

// Runs a thread body so that no exception escapes: a failure is recorded as panic_hook would and
// the body simply ends. True when `fn` returned normally.
//   platform::start_detached([] { core::guarded([] { work(); }); });
template <class F>
bool guarded(F&& fn, std::source_location where = std::source_location::current()) noexcept {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    report_exception(std::current_exception(), where);
    return false;
  }
}

}  // namespace core
