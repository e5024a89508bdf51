#pragma once
// Wiping the secrets this code owns (password copies, derived and data keys) as soon as they are
// no longer needed, on every path out of a scope.
#include <openssl/crypto.h>

#include <optional>
#include <string>
#include <utility>

namespace common {

// Overwrites a text's whole buffer (a short text moved from keeps its bytes in place) and
// empties it.
inline void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.capacity());
  secret.clear();
}

// Overwrites a byte vector or key array.
template <class T>
void wipe(T& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

template <class T>
void wipe(std::optional<T>& secret) {
  if (secret) wipe(*secret);
}

// Wipes the secret it names when the scope ends, on return and on an exception alike.
template <class T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& secret) : secret_(secret) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(secret_); }

 private:
  T& secret_;
};

// A secret text owned by one holder (a command, then its job), wiped when it goes away. Moving it
// on wipes the source, so no copy stays behind.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(SecretText&& o) noexcept : text_(o.text_) { wipe(o.text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText& operator=(SecretText&&) = delete;
  ~SecretText() { wipe(text_); }
  const std::string& get() const { return text_; }
  std::string& get() { return text_; }

 private:
  std::string text_;
};

}  // namespace common
