/*
 * Turns JSON text into a value tree while refusing repeated keys, and reads typed fields out of
 * that tree. The parser sends its events to a builder that keeps a stack of open containers and
 * the key path to the innermost one; a callback that returns false stops the parse, and its reason
 * becomes the error of the result. The field readers share one contract: an absent key succeeds
 * and leaves the output alone, and a failed read does not change it either.
 */
#include "vault_store/strict_json.h"

#include <limits>
#include <set>

namespace vault_store::strict_json {
namespace {

// Builds the value while watching for repeated keys; nlohmann's own DOM parser lets a repeated
// key silently overwrite the earlier one.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(const RepeatableObject& repeatable) : repeatable_(repeatable) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary value"); }

  bool start_object(std::size_t) override {
    // open() has already added this object's key to path_, so the predicate sees the object's own
    // path: ["vaults"] for the value of a top-level "vaults", and an empty path for the outermost
    // object.
    Json* obj = open(Json::object());
    if (!obj) return false;
    bool allow = repeatable_ && repeatable_(path_);
    frames_.push_back(Frame{obj, {}, allow, true});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    // Keys are recorded only where repeats are forbidden. The set belongs to the frame, so the
    // same key may occur in sibling or nested objects.
    if (!f.allow_repeat && !f.keys.insert(k).second) return fail("duplicate field `" + k + "`");
    pending_key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Json* arr = open(Json::array());
    if (!arr) return false;
    frames_.push_back(Frame{arr, {}, false, false});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

  Json result;
  std::string error;

 private:
  struct Frame {
    Json* value;
    std::set<std::string> keys;
    bool allow_repeat;
    bool is_object;
  };

  bool fail(std::string why) {
    // The first reason is kept, as it is the one closest to the cause.
    if (error.empty()) error = std::move(why);
    return false;
  }
  // Places a scalar; containers go through open().
  bool put(Json v) { return open(std::move(v)) != nullptr; }
  // Puts a value in the innermost open container, or makes it the result when none is open, and
  // returns where it now lives. The frames hold such pointers safely across growth: a parent gains
  // no element while a child is open, so an open child is never moved.
  Json* open(Json v) {
    bool container = v.is_object() || v.is_array();
    if (frames_.empty()) {
      result = std::move(v);
      return &result;
    }
    Frame& f = frames_.back();
    Json* slot;
    if (f.is_object) {
      slot = &(*f.value)[pending_key_];  // a permitted repeat replaces the earlier value
      *slot = std::move(v);
      if (container) path_.push_back(pending_key_);
    } else {
      f.value->push_back(std::move(v));
      slot = &f.value->back();
      // Array elements share the path entry "[]", so a predicate cannot tell one index from
      // another.
      if (container) path_.push_back("[]");
    }
    return slot;
  }
  bool close() {
    frames_.pop_back();
    // The outermost container added no path entry, so one is removed only while a parent frame
    // remains.
    if (!frames_.empty()) path_.pop_back();
    return true;
  }

  // Held by reference, so the predicate must outlive the builder; parse() keeps both for the
  // length of one call.
  const RepeatableObject& repeatable_;
  std::vector<Frame> frames_;
  std::vector<std::string> path_;
  std::string pending_key_;
};

std::string wrong_type(const char* key) {
  return std::string("invalid type for `") + key + "`";
}

const Json* find(const Json& obj, const char* key) {
  // A key whose value is null is found, so the readers report a wrong type for it instead of
  // treating it as absent.
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Read<Json> parse(std::string_view text, const RepeatableObject& repeatable) {
  // nlohmann skips a leading byte-order mark by itself, so it has to be refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
  StrictBuilder b(repeatable);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                         /*strict=*/true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
  return std::move(b.result);
}

Read<void> read_text(const Json& obj, const char* key, std::string& out) {
  const Json* v = find(obj, key);
  if (!v) return {};
  if (!v->is_string()) return std::unexpected(wrong_type(key));
  out = v->get<std::string>();
  return {};
}

Read<void> read_flag(const Json& obj, const char* key, bool& out) {
  const Json* v = find(obj, key);
  if (!v) return {};
  if (!v->is_boolean()) return std::unexpected(wrong_type(key));
  out = v->get<bool>();
  return {};
}

namespace {
// Whole numbers only: nlohmann keeps non-negative integers unsigned, negative ones signed and
// anything with a fraction or an exponent as a float.
[[nodiscard]] Read<void> read_unsigned(const Json& obj, const char* key, uint64_t max,
                                       uint64_t& out) {
  const Json* v = find(obj, key);
  if (!v) return {};
  uint64_t n;
  if (v->is_number_unsigned()) {
    n = v->get<uint64_t>();
  } else if (v->is_number_integer() && v->get<int64_t>() == 0) {
    n = 0;  // "-0"
  } else {
    return std::unexpected(wrong_type(key));
  }
  if (n > max) return std::unexpected(std::string("number out of range for `") + key + "`");
  out = n;
  return {};
}
}  // namespace

Read<void> read_u32(const Json& obj, const char* key, uint32_t& out) {
  // Starting from the present value means that an absent key writes the same number back.
  uint64_t n = out;
  auto r = read_unsigned(obj, key, std::numeric_limits<uint32_t>::max(), n);
  if (!r) return r;
  out = static_cast<uint32_t>(n);
  return {};
}

Read<void> read_u64(const Json& obj, const char* key, uint64_t& out) {
  return read_unsigned(obj, key, std::numeric_limits<uint64_t>::max(), out);
}

Read<void> read_i64(const Json& obj, const char* key, int64_t& out) {
  const Json* v = find(obj, key);
  if (!v) return {};
  if (v->is_number_unsigned()) {
    uint64_t n = v->get<uint64_t>();
    // Without this test 9223372036854775808, one above the signed maximum, would turn negative in
    // the cast.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected(std::string("number out of range for `") + key + "`");
    out = static_cast<int64_t>(n);
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  return std::unexpected(wrong_type(key));
}

std::string pretty(const Json& value) {
  // The replace handler matters: with the default one, dump() throws on invalid UTF-8.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vault_store::strict_json
