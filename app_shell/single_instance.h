#pragma once
// One running instance per user and machine. The first start listens on a Unix socket in a
// per-user runtime folder (mode 0700, owned by us); a later start sends its argument list and
// working folder there and ends with exit code 0. Both ends check the peer's user id.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app_shell {

struct InstanceRequest {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// Where the socket lives: $XDG_RUNTIME_DIR/brindlecove, else brindlecove-runtime in the user's
// own cache folder ($XDG_CACHE_HOME, else ~/.cache), never the shared temporary folder; created
// 0700 and refused when it is a link, another user's, or open to others.
[[nodiscard]] std::expected<std::filesystem::path, std::string> runtime_folder();

// The socket's name for the identifier on the current stand-in machine (a different
// BRINDLECOVE_MACHINE is another machine, so its instance is separate).
std::filesystem::path socket_path(const std::filesystem::path& folder,
                                  const std::string& identifier);

class SingleInstance {
 public:
  // Receives a later start's request. `post` moves it to the main loop (tests run it at once).
  using Callback = std::function<void(InstanceRequest)>;
  using Post = std::function<void(std::function<void()>)>;

  enum class Role { First, HandedOver };

  // Takes the instance or hands `self` to the running one. On First, the listener runs until the
  // object is destroyed or release() is called.
  [[nodiscard]] static std::expected<std::pair<Role, std::unique_ptr<SingleInstance>>, std::string>
  acquire(const std::filesystem::path& socket, const InstanceRequest& self, Callback callback,
          Post post);

  ~SingleInstance();
  // From now on a later start's request is refused unanswered, so that start keeps its request
  // and takes the instance itself once this one is gone (a program that is quitting). A request
  // acknowledged before has been handed to `post` when this returns.
  void stop_taking();
  // Stops listening and gives up the instance (before a restart).
  void release();

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_shell
