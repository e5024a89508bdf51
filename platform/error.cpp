// Windows error codes: the Simplified-Chinese system texts and the errno mapping.
#include "platform/error.h"

#include <cerrno>
#include <string>
#include <unordered_map>

namespace platform {

namespace {

// FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM) on a zh-CN Windows, trailing CR LF removed.
const std::unordered_map<uint32_t, const char*>& message_table() {
  // Turns error numbers into what the program reports: a host errno into a Windows code, and a
  // Windows code into its Chinese text. last_os_error feeds errno through win_error_from_errno,
  // and OsError's methods look their code up here through system_message. The table is built once,
  // on the first call, and not changed afterwards. Each code the errno mapping can yield has an
  // entry, so a newly mapped code needs one too, or its text falls back to the generic form.
  static const std::unordered_map<uint32_t, const char*> table = {
      {0, "操作成功完成。"},
      {1, "函数不正确。"},
      {2, "系统找不到指定的文件。"},
      {3, "系统找不到指定的路径。"},
      {4, "系统无法打开文件。"},
      {5, "拒绝访问。"},
      {6, "句柄无效。"},
      {8, "存储空间不足，无法处理此命令。"},
      {13, "数据无效。"},
      {14, "存储空间不足，无法完成此操作。"},
      {15, "系统找不到指定的驱动器。"},
      {16, "无法删除目录。"},
      {17, "系统无法将文件移到不同的驱动器。"},
      {18, "没有更多文件。"},
      {19, "介质受写入保护。"},
      {21, "设备未就绪。"},
      {23, "数据错误(循环冗余检查)。"},
      {31, "连到系统上的设备没有发挥作用。"},
      {32, "另一个程序正在使用此文件，进程无法访问。"},
      {33, "另一个程序已锁定文件的一部分，进程无法访问。"},
      {38, "已到文件结尾。"},
      {39, "磁盘已满。"},
      {50, "不支持该请求。"},
      {53, "找不到网络路径。"},
      {59, "出现了意外的网络错误。"},
      {64, "指定的网络名不再可用。"},
      {67, "找不到网络名。"},
      {80, "文件存在。"},
      {87, "参数错误。"},
      {109, "管道已结束。"},
      {112, "磁盘空间不足。"},
      {122, "传递给系统调用的数据区域太小。"},
      {123, "文件名、目录名或卷标语法不正确。"},
      {145, "目录不是空的。"},
      {161, "指定的路径无效。"},
      {170, "请求的资源在使用中。"},
      {183, "当文件已存在时，无法创建该文件。"},
      {206, "文件名或扩展名太长。"},
      {234, "更多数据可用。"},
      {259, "没有可用的数据了。"},
      {267, "目录名称无效。"},
      {995, "由于线程退出或应用程序请求，已中止 I/O 操作。"},
      {1117, "由于 I/O 设备错误，无法运行此项请求。"},
      {1168, "找不到元素。"},
      {1223, "操作已被用户取消。"},
      {1314, "客户端没有所需的特权。"},
      {1359, "发生内部错误。"},
      {1392, "文件或目录损坏且无法读取。"},
      {1460, "这个操作返回因为超时时间已过。"},
      {1603, "安装时发生严重错误"},
      {1921, "系统无法解析文件名。"},
      {4390, "文件或目录不是一个重分析点。"},
      {10060, "由于连接方在一段时间后没有正确答复或连接的主机没有反应，连接尝试失败。"},
      {10061, "由于目标计算机积极拒绝，无法连接。"},
  };
  return table;
}

}  // namespace

std::string system_message(uint32_t code) {
  const auto& t = message_table();
  // Code 5 gives its table text; 7 has no entry and gives "OS Error 7 (FormatMessageW() returned
  // error 317)".
  if (auto it = t.find(code); it != t.end()) return it->second;
  // What the standard library prints when FormatMessageW knows no text for the code.
  return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error 317)";
}

std::string OsError::message() const {
  return system_message(code);
}

std::string OsError::display() const {
  // For code 5 this reads "拒绝访问。 (os error 5)"; a code with no entry shows its number twice.
  return message() + " (os error " + std::to_string(code) + ")";
}

uint32_t win_error_from_errno(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    // ENOENT does not say whether the file or a folder above it is missing, so both cases come out
    // as code 2, not 3.
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    // Windows refuses to open a folder as a plain file with access denied, hence EISDIR here.
    case EISDIR:
      return kErrorAccessDenied;
    case EROFS:
      return kErrorWriteProtect;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case EBUSY:
      return kErrorBusy;
    case ETXTBSY:
      return kErrorSharingViolation;
    // EWOULDBLOCK has the same value on Linux, so a lock refused without waiting lands here too; a
    // second case label for it would not compile.
    case EAGAIN:
      return kErrorLockViolation;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBADF:
      return kErrorInvalidHandle;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EXDEV:
      return kErrorNotSameDevice;
    case EIO:
      return 1117;
    case ETIMEDOUT:
      return kErrorTimeout;
    case ECANCELED:
      return kErrorCancelled;
    case ENOTSUP:
      return kErrorNotSupported;
    case ENOSYS:
      return kErrorInvalidFunction;
    case EPIPE:
      return kErrorBrokenPipe;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EILSEQ:
      return kErrorInvalidName;
    case ENXIO:
    case ENOMEDIUM:
      return kErrorNotReady;
    case ENODEV:
      return kErrorInvalidDrive;
    case ECONNREFUSED:
      return 10061;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return kErrorBadNetpath;
    // Unlisted values share one code, so the original errno cannot be recovered from the result.
    default:
      return 1359;  // ERROR_INTERNAL_ERROR
  }
}

// Call it straight after the failing call: a later library call may overwrite errno.
OsError last_os_error() {
  return OsError{win_error_from_errno(errno)};
}

}  // namespace platform
