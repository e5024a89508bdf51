#pragma once
// Windows error codes and the texts a Simplified-Chinese Windows shows for them.
#include <cstdint>
#include <expected>
#include <string>

namespace platform {

enum : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidDrive = 15,
  kErrorCurrentDirectory = 16,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorNotReady = 21,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorBadNetpath = 53,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorBadPathname = 161,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorMoreData = 234,
  kErrorDirectory = 267,
  kErrorNotAReparsePoint = 4390,
  kErrorCantResolveFilename = 1921,
  kErrorFileNotFoundRegistry = 2,  // registry value or key missing: same code as files
  kErrorCancelled = 1223,
  kErrorTimeout = 1460,
  kErrorInvalidData = 13,
};

// An operating-system failure: a Windows error code.
struct OsError {
  uint32_t code = 0;

  // The system message for the code, as FormatMessageW gives it on a Chinese Windows
  // ("拒绝访问。"), without a trailing line break.
  std::string message() const;
  // The message followed by " (os error N)": how such an error reads inside a message text.
  std::string display() const;
  bool operator==(const OsError&) const = default;
};

template <class T>
using Result = std::expected<T, OsError>;
using Status = std::expected<void, OsError>;

inline std::unexpected<OsError> os_error(uint32_t code) {
  return std::unexpected(OsError{code});
}

// Maps a host errno value to the Windows code that the same failure gives on Windows.
uint32_t win_error_from_errno(int err);
// The code for the calling thread's current errno.
OsError last_os_error();

// The system message of any Windows error code ("系统找不到指定的文件。").
std::string system_message(uint32_t code);

}  // namespace platform
