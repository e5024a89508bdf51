// A small JSON reader that reports failures the way the records' original reader words them
// ("missing field `rel` at line 1 column 11"), so stored texts and messages stay the same.
#include "vault_engine/record_reader.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace vault_engine {

namespace {

// Turns JSON bytes into typed records or a generic JSON value in one forward pass, and answers the
// first failure as a text with its line and column. read_whole puts a Cursor at the start of the
// bytes, hands it to a reader and then requires that only blanks are left. A reader looks at the
// next byte through the cursor and either parses it or reports what stood there instead. Records
// are tables of fields that read_struct matches against an object's keys or an array's positions.
// A parsing step that returns false has already set the error text, so callers just pass the false
// upwards.
constexpr int kMaxDepth = 128;

// U64 holds the non-negative integers and I64 the negative ones. F64 takes everything else:
// fractions, exponents, "-0" and integers too large for 64 bits.
enum class NumKind { U64, I64, F64 };
// Only the member that kind selects has a meaning; the other two keep their zeros.
struct Number {
  NumKind kind = NumKind::U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// Rust-style display of a float: no exponent, at least one decimal ("1.5", "-0.0", "1e20" as
// "100000000000000000000.0").
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", d);
  auto e = s.find_first_of("eE");
  // fmt switches to an exponent for very large and very small values. The digits are then laid out
  // by hand, with `point` as the number of digits that stand before the decimal point.
  if (e != std::string::npos) {
    bool neg = s[0] == '-';
    std::string mant = s.substr(neg ? 1 : 0, e - (neg ? 1 : 0));
    int exp = std::atoi(s.c_str() + e + 1);
    std::string digits;
    int point = 0;
    auto dot = mant.find('.');
    if (dot == std::string::npos) {
      digits = mant;
      point = int(mant.size());
    } else {
      digits = mant.substr(0, dot) + mant.substr(dot + 1);
      point = int(dot);
    }
    // 1e20 arrives as "1e+20": digits "1", point 1 + 20 = 21, so twenty zeros are appended. 1.5e-7
    // gives digits "15" and point 1 - 7 = -6, so six zeros go between "0." and "15", which makes
    // 0.00000015.
    point += exp;
    std::string out;
    if (point <= 0) {
      out = "0." + std::string(size_t(-point), '0') + digits;
    } else if (size_t(point) >= digits.size()) {
      out = digits + std::string(size_t(point) - digits.size(), '0');
    } else {
      out = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
    }
    s = (neg ? "-" : "") + out;
  }
  // Whole numbers come out of both paths without a point, so 1 becomes "1.0" and -0.0, printed as
  // "-0", becomes "-0.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A read position over bytes it does not own, together with the first error met. The bytes must
// outlive the cursor. Nothing moves the position backwards, so a reader has to choose its path
// from peek_ws before it consumes anything.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool failed() const { return !err_.empty(); }
  const std::string& error() const { return err_; }

  // Records the first failure with the position after `consumed` bytes.
  bool fail_at(size_t consumed, std::string_view msg) {
    // A later failure never replaces an earlier one, so the text names the original cause even
    // when a caller reports again on its way out.
    if (err_.empty()) {
      size_t line = 1, col = 0;
      for (size_t k = 0; k < consumed && k < s_.size(); ++k) {
        if (s_[k] == '\n') {
          ++line;
          col = 0;
        } else {
          ++col;
        }
      }
      err_ = fmt::format("{} at line {} column {}", msg, line, col);
    }
    return false;
  }
  // Use this when the offending input is already consumed: the position is that of the last byte
  // read.
  bool fail_here(std::string_view msg) { return fail_at(i_, msg); }
  // Use this when the offending byte has only been looked at: it is counted as if consumed. The
  // cap at the input's size makes both forms give the same position at the end of the input.
  bool fail_peek(std::string_view msg) { return fail_at(std::min(s_.size(), i_ + 1), msg); }

  // Skips blanks; the next byte, or none at the end.
  [[nodiscard]] std::optional<char> peek_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
    if (i_ >= s_.size()) return std::nullopt;
    return s_[i_];
  }
  // Has no bounds check of its own, so it may only follow a peek_ws that returned a byte.
  void eat() { ++i_; }

  // Matches the rest of a literal whose first letter the caller has eaten. A wrong byte is
  // consumed before the failure, so "nulx" fails at column 4. What follows the literal is not
  // looked at here; the enclosing list, map or at_end rejects it.
  [[nodiscard]] bool parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      char c = s_[i_++];
      if (c != expected) return fail_here("expected ident");
    }
    return true;
  }

  // At the opening quote (already consumed).
  [[nodiscard]] bool parse_string(std::string& out) {
    out.clear();
    while (true) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      // The unsigned cast matters where char is signed: bytes of 0x80 and above would otherwise be
      // negative and pass for control characters below 0x20.
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        // Raw bytes are copied unchecked and the whole decoded string is validated once at the
        // closing quote. An encoding error is therefore reported just after that quote, not at the
        // bad byte.
        if (!common::is_valid_utf8(out)) return fail_here("invalid unicode code point");
        return true;
      }
      if (c < 0x20) {
        ++i_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += char(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A low surrogate may only come second in a pair, so one standing first is refused.
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
              ++i_;
              return fail_here("unexpected end of hex escape");
            }
            i_ += 2;
            uint32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF)
              return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          common::append_utf8(out, cp);
          break;
        }
        default:
          return fail_here("invalid escape");
      }
    }
  }

  // At the first character of a number ('-' or a digit, not consumed).
  [[nodiscard]] bool parse_number(Number& n) {
    size_t start = i_;
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    char c = s_[i_];
    if (c < '0' || c > '9') return fail_peek("invalid number");
    uint64_t sig = 0;
    bool overflow = false;
    if (c == '0') {
      ++i_;
      // A leading zero must stand alone: "0" and "0.5" are numbers, "01" is not.
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return fail_peek("invalid number");
    } else {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        unsigned d = unsigned(s_[i_] - '0');
        // Tests before multiplying, so sig never wraps. With sig at 1844674407370955161 a next
        // digit 5 still fits and gives UINT64_MAX, while a 6 sets overflow. The flag then stays
        // set, and the loop goes on only to consume the remaining digits.
        if (sig > (UINT64_MAX - d) / 10) overflow = true;
        if (!overflow) sig = sig * 10 + d;
        ++i_;
      }
    }
    // An integer beyond 64 bits is not an error here; it becomes a double. An integer field later
    // refuses it as a floating point, not as a value out of range.
    bool is_float = overflow;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      if (s_[i_] < '0' || s_[i_] > '9') return fail_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      is_float = true;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      if (s_[i_] < '0' || s_[i_] > '9') return fail_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      is_float = true;
    }
    if (!is_float) {
      if (!neg) {
        n.kind = NumKind::U64;
        n.u = sig;
        return true;
      }
      if (sig == 0) {  // "-0" is a float in the original reader
        n.kind = NumKind::F64;
        n.f = -0.0;
        return true;
      }
      // The magnitude of INT64_MIN is one more than INT64_MAX and cannot be negated as an int64_t,
      // so it has a case of its own. A negative number beyond it falls through to the double
      // below.
      if (sig <= uint64_t(INT64_MAX) + 1) {
        n.kind = NumKind::I64;
        n.i = sig == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(sig);
        return true;
      }
    }
    // strtod needs a terminated string, which a view into the input is not, so exactly the bytes
    // accepted above are copied out.
    std::string text(s_.substr(start, i_ - start));
    double d = std::strtod(text.c_str(), nullptr);
    // Input such as 1e400 becomes infinite and is refused, so an F64 number is always finite.
    if (std::isinf(d)) return fail_here("number out of range");
    n.kind = NumKind::F64;
    n.f = d;
    return true;
  }

  // Skips one value of any kind (still checking its syntax).
  bool skip_value(int depth = 0) {
    auto p = peek_ws();
    if (!p) return fail_peek("EOF while parsing a value");
    switch (*p) {
      case 'n':
        eat();
        return parse_ident("ull");
      case 't':
        eat();
        return parse_ident("rue");
      case 'f':
        eat();
        return parse_ident("alse");
      case '"': {
        eat();
        std::string tmp;
        return parse_string(tmp);
      }
      case '[': {
        // The recursion uses the call stack, so nesting in the input has to be bounded. Depth
        // starts at 0: 128 nested lists or maps pass and the one inside them fails, before its
        // bracket is consumed.
        if (depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
        eat();
        bool first = true;
        while (true) {
          int more = next_element(first);
          if (more < 0) return false;
          if (more == 0) break;
          if (!skip_value(depth + 1)) return false;
        }
        return end_seq();
      }
      case '{': {
        if (depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
        eat();
        bool first = true;
        while (true) {
          std::string key;
          int more = next_key(first, key);
          if (more < 0) return false;
          if (more == 0) break;
          if (!object_colon() || !skip_value(depth + 1)) return false;
        }
        return end_map();
      }
      default:
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
          Number n;
          return parse_number(n);
        }
        return fail_peek("expected value");
    }
  }

  // Steps over the ',' before the next entry of a list or map closed by `close`: 1 when an
  // entry follows, 0 at `close` (not consumed), -1 on failure.
  int next_entry(bool& first, char close, std::string_view eof_text,
                 std::string_view separator_text) {
    auto p = peek_ws();
    if (!p) return (fail_peek(eof_text), -1);
    if (*p == close) return 0;
    if (*p == ',' && !first) {
      eat();
      p = peek_ws();
    } else if (first) {
      first = false;
    } else {
      return (fail_peek(separator_text), -1);
    }
    if (!p) return (fail_peek("EOF while parsing a value"), -1);
    if (*p == close) return (fail_peek("trailing comma"), -1);
    return 1;
  }

  // Before an array element: 1 when one follows, 0 at ']' (not consumed), -1 on failure.
  int next_element(bool& first) {
    return next_entry(first, ']', "EOF while parsing a list", "expected `,` or `]`");
  }
  // Consumes the bracket that next_element left in place. The comma case arises when read_struct
  // has filled all its fields from an array without asking for another element: surplus values
  // then end as "trailing characters".
  [[nodiscard]] bool end_seq() {
    auto p = peek_ws();
    if (!p) return fail_peek("EOF while parsing a list");
    if (*p == ']') {
      eat();
      return true;
    }
    if (*p == ',') {
      eat();
      auto q = peek_ws();
      if (q && *q == ']') return fail_peek("trailing comma");
      return fail_peek("trailing characters");
    }
    return fail_peek("trailing characters");
  }

  // Before a key: 1 with the key read, 0 at '}' (not consumed), -1 on failure.
  int next_key(bool& first, std::string& key) {
    int r = next_entry(first, '}', "EOF while parsing an object", "expected `,` or `}`");
    if (r != 1) return r;
    // Dereferencing is sound because next_entry returned 1 only after seeing a byte, and another
    // peek does not move past it.
    if (*peek_ws() != '"') return (fail_peek("key must be a string"), -1);
    eat();
    return parse_string(key) ? 1 : -1;
  }
  // Must run between next_key and the value, as next_key stops right after the key's closing
  // quote.
  [[nodiscard]] bool object_colon() {
    auto p = peek_ws();
    if (!p) return fail_peek("EOF while parsing an object");
    if (*p != ':') return fail_peek("expected `:`");
    eat();
    return true;
  }
  [[nodiscard]] bool end_map() {
    auto p = peek_ws();
    if (!p) return fail_peek("EOF while parsing an object");
    if (*p == '}') {
      eat();
      return true;
    }
    if (*p == ',') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }

  // After a value that was not what a field expects: consumes scalars (as the original reader
  // does) and describes what was found.
  [[nodiscard]] std::optional<std::string> describe_unexpected() {
    auto p = peek_ws();
    if (!p) {
      fail_peek("EOF while parsing a value");
      return std::nullopt;
    }
    switch (*p) {
      case 'n':
        eat();
        if (!parse_ident("ull")) return std::nullopt;
        return std::string("null");
      case 't':
        eat();
        if (!parse_ident("rue")) return std::nullopt;
        return std::string("boolean `true`");
      case 'f':
        eat();
        if (!parse_ident("alse")) return std::nullopt;
        return std::string("boolean `false`");
      case '"': {
        eat();
        std::string s;
        if (!parse_string(s)) return std::nullopt;
        return "string " + common::debug_quoted(s);
      }
      case '[':
        return std::string("sequence");
      case '{':
        return std::string("map");
      default:
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
          Number n;
          if (!parse_number(n)) return std::nullopt;
          return describe(n);
        }
        fail_peek("expected value");
        return std::nullopt;
    }
  }
  static std::string describe(const Number& n) {
    switch (n.kind) {
      case NumKind::U64:
        return fmt::format("integer `{}`", n.u);
      case NumKind::I64:
        return fmt::format("integer `{}`", n.i);
      case NumKind::F64:
        return fmt::format("floating point `{}`", float_text(n.f));
    }
    return {};
  }
  // Always returns false. If the value could not even be described, its syntax error stands and no
  // type error is added.
  bool invalid_type(std::string_view expected) {
    auto found = describe_unexpected();
    if (!found) return false;
    return fail_here(fmt::format("invalid type: {}, expected {}", *found, expected));
  }
  bool invalid_value(std::string_view found, std::string_view expected) {
    return fail_here(fmt::format("invalid value: {}, expected {}", found, expected));
  }

  // A complete value followed by anything but blanks fails, so two values in a row are not
  // accepted as one.
  [[nodiscard]] bool at_end() {
    if (peek_ws()) return fail_peek("trailing characters");
    return true;
  }

 private:
  [[nodiscard]] bool hex4(uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      const int d = common::hex_digit_value(s_[i_++]);
      if (d < 0) return fail_here("invalid escape");
      v = v << 4 | uint32_t(d);
    }
    return true;
  }
  std::string_view s_;
  // Bytes before this index are consumed. The bounds tests rely on it never passing the end of the
  // input.
  size_t i_ = 0;
  // Empty means no failure so far, which is why each failure needs a text of its own.
  std::string err_;
};

// ---- typed values ------------------------------------------------------------------------

// An integer of type T named `name` ("u64", "u32", "i64"): a number out of T's range is an
// invalid value, a fraction or exponent an invalid type. Non-negative numbers parse as U64 and
// negative ones as I64.
template <class T>
[[nodiscard]] bool read_integer(Cursor& c, T& out, std::string_view name) {
  // The first byte decides: a minus or a digit goes to the number parser, and anything else is
  // reported as a wrong type.
  auto p = c.peek_ws();
  if (!p) return c.fail_peek("EOF while parsing a value");
  if (*p != '-' && (*p < '0' || *p > '9')) return c.invalid_type(name);
  Number n;
  if (!c.parse_number(n)) return false;
  if (n.kind == NumKind::U64) {
    // The maximum of T is widened to 64 bits before comparing, so the cast below cannot lose
    // anything. For u32, 4294967295 passes and 4294967296 is an invalid value.
    if (n.u > uint64_t(std::numeric_limits<T>::max()))
      return c.invalid_value(Cursor::describe(n), name);
    out = T(n.u);
    return true;
  }
  if (n.kind == NumKind::I64) {
    // For unsigned types the branch is compiled out and every negative integer is an invalid
    // value.
    if constexpr (std::is_signed_v<T>) {
      if (n.i >= int64_t(std::numeric_limits<T>::min())) {
        out = T(n.i);
        return true;
      }
    }
    return c.invalid_value(Cursor::describe(n), name);
  }
  // Only F64 is left here. Even 1.0 and -0 are refused, the latter as "floating point `-0.0`".
  return c.fail_here(fmt::format("invalid type: {}, expected {}", Cursor::describe(n), name));
}

[[nodiscard]] bool read_u64(Cursor& c, uint64_t& out) {
  return read_integer(c, out, "u64");
}
[[nodiscard]] bool read_u32(Cursor& c, uint32_t& out) {
  return read_integer(c, out, "u32");
}
[[nodiscard]] bool read_i64(Cursor& c, int64_t& out) {
  return read_integer(c, out, "i64");
}

[[nodiscard]] bool read_bool(Cursor& c, bool& out) {
  auto p = c.peek_ws();
  if (!p) return c.fail_peek("EOF while parsing a value");
  if (*p == 't') {
    c.eat();
    if (!c.parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (*p == 'f') {
    c.eat();
    if (!c.parse_ident("alse")) return false;
    out = false;
    return true;
  }
  // Numbers and strings are not converted: 1 or "true" fails as an invalid type.
  return c.invalid_type("a boolean");
}

[[nodiscard]] bool read_text(Cursor& c, std::string& out) {
  auto p = c.peek_ws();
  if (!p) return c.fail_peek("EOF while parsing a value");
  if (*p == '"') {
    c.eat();
    return c.parse_string(out);
  }
  // Null is a wrong type too, not an empty or missing text.
  return c.invalid_type("a string");
}

template <class T, class F>
[[nodiscard]] bool read_seq(Cursor& c, std::vector<T>& out, F&& element) {
  auto p = c.peek_ws();
  if (!p) return c.fail_peek("EOF while parsing a value");
  if (*p != '[') return c.invalid_type("a sequence");
  c.eat();
  // The list read replaces whatever the record held. On failure the vector keeps the elements read
  // so far, so the result counts only when true is returned.
  out.clear();
  bool first = true;
  while (true) {
    int more = c.next_element(first);
    if (more < 0) return false;
    if (more == 0) break;
    // A fresh value per element keeps optional fields of one entry from carrying over into the
    // next.
    T v{};
    if (!element(c, v)) return false;
    out.push_back(std::move(v));
  }
  return c.end_seq();
}

// ---- records -----------------------------------------------------------------------------

struct Field {
  std::string_view key;
  bool required;
  // The callbacks hold references to the record being filled, so a field table must not outlive
  // the call it is built for.
  std::function<bool(Cursor&)> read;
};

// One record, as an object or as an array of its values in field order. Optional fields keep
// whatever default the caller's record already holds.
[[nodiscard]] bool read_struct(Cursor& c, std::string_view name, const std::vector<Field>& fields) {
  auto p = c.peek_ws();
  if (!p) return c.fail_peek("EOF while parsing a value");
  if (*p == '{') {
    c.eat();
    // Tracks by field index what has been read, both to catch repeated keys and to find missing
    // ones at the end.
    std::vector<bool> seen(fields.size(), false);
    bool first = true;
    std::string key;
    bool ok = true;
    while (ok) {
      int more = c.next_key(first, key);
      if (more < 0) return false;
      if (more == 0) break;
      size_t k = 0;
      while (k < fields.size() && fields[k].key != key) ++k;
      // Checked before the colon and the value, so a repeat is reported at its key. Only known
      // keys are tracked; a repeated unknown key is skipped each time.
      if (k < fields.size() && seen[k]) {
        std::ignore =
            c.peek_ws();  // the original reader stands after the blanks that follow the key
        return c.fail_here(fmt::format("duplicate field `{}`", key));
      }
      if (!c.object_colon()) return false;
      // The search ran off the table, so no field has this key.
      if (k == fields.size()) {
        if (!c.skip_value()) return false;
        continue;
      }
      seen[k] = true;
      if (!fields[k].read(c)) return false;
    }
    // The closing brace is consumed before the search for missing fields, so that error stands
    // after the record: "{}" read as a ChunkEntry says "missing field `offset`" at column 2. With
    // several missing, the first in table order is named.
    if (!c.end_map()) return false;
    for (size_t k = 0; k < fields.size(); ++k)
      if (!seen[k] && fields[k].required)
        return c.fail_here(fmt::format("missing field `{}`", fields[k].key));
    return true;
  }
  if (*p == '[') {
    c.eat();
    bool first = true;
    size_t k = 0;
    for (; k < fields.size(); ++k) {
      int more = c.next_element(first);
      if (more < 0) return false;
      if (more == 0) break;
      if (!fields[k].read(c)) return false;
    }
    // The array ended early, with k values read. That is allowed only if every remaining field is
    // optional: a FileEntry of 8 values lacks just "chunks" and passes, while one of 7 fails with
    // "invalid length 7" and 9 expected elements.
    if (k < fields.size()) {
      for (size_t m = k; m < fields.size(); ++m) {
        if (fields[m].required) {
          std::ignore = c.end_seq();  // consumes the ']' so the position is after it
          return c.fail_here(fmt::format("invalid length {}, expected struct {} with {} elements",
                                         k, name, fields.size()));
        }
      }
    }
    // Also reached when all fields were filled, and then it is the check that refuses surplus
    // values.
    return c.end_seq();
  }
  return c.invalid_type(fmt::format("struct {}", name));
}

// The table's order is part of the format: the array form assigns values by position. Reordering
// lines here, or in the other tables, changes how such records are read.
[[nodiscard]] bool read_chunk(Cursor& c, ChunkEntry& e) {
  return read_struct(c, "ChunkEntry",
                     {{"offset", true, [&](Cursor& x) { return read_u64(x, e.offset); }},
                      {"length", true, [&](Cursor& x) { return read_u64(x, e.length); }},
                      {"plain_len", true, [&](Cursor& x) { return read_u64(x, e.plain_len); }},
                      {"sha256", true, [&](Cursor& x) { return read_text(x, e.sha256); }}});
}

// "chunks" is the last field and the only optional one, so the array form can leave it off. Each
// chunk in it is a full record that goes through read_struct again.
[[nodiscard]] bool read_file_entry(Cursor& c, FileEntry& e) {
  return read_struct(
      c, "FileEntry",
      {{"rel", true, [&](Cursor& x) { return read_text(x, e.rel); }},
       {"plain_size", true, [&](Cursor& x) { return read_u64(x, e.plain_size); }},
       {"mtime_secs", true, [&](Cursor& x) { return read_u64(x, e.mtime_secs); }},
       {"mtime_nanos", true, [&](Cursor& x) { return read_u32(x, e.mtime_nanos); }},
       {"attrs", true, [&](Cursor& x) { return read_u32(x, e.attrs); }},
       {"sha256", true, [&](Cursor& x) { return read_text(x, e.sha256); }},
       {"offset", true, [&](Cursor& x) { return read_u64(x, e.offset); }},
       {"length", true, [&](Cursor& x) { return read_u64(x, e.length); }},
       {"chunks", false, [&](Cursor& x) { return read_seq(x, e.chunks, read_chunk); }}});
}

[[nodiscard]] bool read_dir_entry(Cursor& c, DirEntry& e) {
  return read_struct(c, "DirEntry",
                     {{"rel", true, [&](Cursor& x) { return read_text(x, e.rel); }},
                      {"mtime_secs", true, [&](Cursor& x) { return read_u64(x, e.mtime_secs); }},
                      {"mtime_nanos", true, [&](Cursor& x) { return read_u32(x, e.mtime_nanos); }},
                      {"attrs", true, [&](Cursor& x) { return read_u32(x, e.attrs); }}});
}

// Any JSON value (objects keep the last of repeated keys, as a map does).
[[nodiscard]] bool read_any(Cursor& c, nlohmann::json& out, int depth = 0) {
  auto p = c.peek_ws();
  if (!p) return c.fail_peek("EOF while parsing a value");
  switch (*p) {
    case 'n':
      c.eat();
      out = nullptr;
      return c.parse_ident("ull");
    case 't':
      c.eat();
      out = true;
      return c.parse_ident("rue");
    case 'f':
      c.eat();
      out = false;
      return c.parse_ident("alse");
    case '"': {
      c.eat();
      std::string s;
      if (!c.parse_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (depth >= kMaxDepth) return c.fail_peek("recursion limit exceeded");
      c.eat();
      out = nlohmann::json::array();
      bool first = true;
      while (true) {
        int more = c.next_element(first);
        if (more < 0) return false;
        if (more == 0) break;
        nlohmann::json v;
        if (!read_any(c, v, depth + 1)) return false;
        out.push_back(std::move(v));
      }
      return c.end_seq();
    }
    case '{': {
      if (depth >= kMaxDepth) return c.fail_peek("recursion limit exceeded");
      c.eat();
      out = nlohmann::json::object();
      bool first = true;
      while (true) {
        std::string key;
        int more = c.next_key(first, key);
        if (more < 0) return false;
        if (more == 0) break;
        if (!c.object_colon()) return false;
        nlohmann::json v;
        if (!read_any(c, v, depth + 1)) return false;
        // Assigning through the key overwrites an earlier value, where inserting would keep the
        // first one.
        out[key] = std::move(v);
      }
      return c.end_map();
    }
    default:
      if (*p == '-' || (*p >= '0' && *p <= '9')) {
        Number n;
        if (!c.parse_number(n)) return false;
        // The three kinds are stored as distinct JSON number types, so integers up to UINT64_MAX
        // stay exact instead of passing through a double.
        if (n.kind == NumKind::U64)
          out = n.u;
        else if (n.kind == NumKind::I64)
          out = n.i;
        else
          out = n.f;
        return true;
      }
      return c.fail_peek("expected value");
  }
}

// The one entry for all public readers. The record is value-initialised here, which supplies what
// optional fields keep when absent. at_end runs only after the reader succeeded, and a partly
// filled value is never returned.
template <class T, class F>
[[nodiscard]] std::expected<T, std::string> read_whole(std::string_view bytes, F&& reader) {
  Cursor c(bytes);
  T value{};
  if (!reader(c, value) || !c.at_end()) return std::unexpected(c.error());
  return value;
}

}  // namespace

// Every field is required, so an array form needs all fifteen values. Only types and ranges are
// checked here: the texts are taken as they come, and created_at may be negative.
std::expected<VaultHeader, std::string> read_vault_header(std::string_view bytes) {
  return read_whole<VaultHeader>(bytes, [](Cursor& c, VaultHeader& h) {
    return read_struct(
        c, "VaultHeader",
        {{"vault_id", true, [&](Cursor& x) { return read_text(x, h.vault_id); }},
         {"format_version", true, [&](Cursor& x) { return read_u32(x, h.format_version); }},
         {"original_path", true, [&](Cursor& x) { return read_text(x, h.original_path); }},
         {"shell_path", true, [&](Cursor& x) { return read_text(x, h.shell_path); }},
         {"created_at", true, [&](Cursor& x) { return read_i64(x, h.created_at); }},
         {"state", true, [&](Cursor& x) { return read_text(x, h.state); }},
         {"kdf_memory_kib", true, [&](Cursor& x) { return read_u32(x, h.kdf_memory_kib); }},
         {"kdf_iterations", true, [&](Cursor& x) { return read_u32(x, h.kdf_iterations); }},
         {"kdf_parallelism", true, [&](Cursor& x) { return read_u32(x, h.kdf_parallelism); }},
         {"salt_p", true, [&](Cursor& x) { return read_text(x, h.salt_p); }},
         {"salt_r", true, [&](Cursor& x) { return read_text(x, h.salt_r); }},
         {"wrapped_dek_p", true, [&](Cursor& x) { return read_text(x, h.wrapped_dek_p); }},
         {"verifier_p", true, [&](Cursor& x) { return read_text(x, h.verifier_p); }},
         {"wrapped_dek_r", true, [&](Cursor& x) { return read_text(x, h.wrapped_dek_r); }},
         {"verifier_r", true, [&](Cursor& x) { return read_text(x, h.verifier_r); }}});
  });
}

std::expected<VaultManifest, std::string> read_manifest(std::string_view bytes) {
  return read_whole<VaultManifest>(bytes, [](Cursor& c, VaultManifest& m) {
    // Has to come before read_struct, which leaves an absent optional field as it finds it.
    m.chunked = false;  // the older layout has no such key
    return read_struct(
        c, "VaultManifest",
        {{"dirs", true, [&](Cursor& x) { return read_seq(x, m.dirs, read_dir_entry); }},
         {"files", true, [&](Cursor& x) { return read_seq(x, m.files, read_file_entry); }},
         {"folder_attrs", true, [&](Cursor& x) { return read_u32(x, m.folder_attrs); }},
         {"folder_mtime_secs", true, [&](Cursor& x) { return read_u64(x, m.folder_mtime_secs); }},
         {"folder_mtime_nanos", true, [&](Cursor& x) { return read_u32(x, m.folder_mtime_nanos); }},
         {"excluded", true,
          [&](Cursor& x) {
            return read_seq(x, m.excluded,
                            [](Cursor& y, std::string& s) { return read_text(y, s); });
          }},
         {"total_bytes", true, [&](Cursor& x) { return read_u64(x, m.total_bytes); }},
         {"chunked", false, [&](Cursor& x) { return read_bool(x, m.chunked); }},
         {"vault_id", false, [&](Cursor& x) { return read_text(x, m.vault_id); }},
         {"lock_counter", false, [&](Cursor& x) { return read_u64(x, m.lock_counter); }}});
  });
}

// The lambda is needed because read_whole calls its reader with two arguments, and read_any's
// default depth does not carry over when the function itself is passed.
std::expected<nlohmann::json, std::string> read_json_value(std::string_view bytes) {
  return read_whole<nlohmann::json>(bytes,
                                    [](Cursor& c, nlohmann::json& v) { return read_any(c, v); });
}

// The first five fields are required and the last four optional, so an array form may hold five to
// nine values, dropping fields only from the end.
std::expected<Journal, std::string> read_journal(std::string_view bytes) {
  return read_whole<Journal>(bytes, [](Cursor& c, Journal& j) {
    return read_struct(
        c, "Journal",
        {{"vault_id", true, [&](Cursor& x) { return read_text(x, j.vault_id); }},
         {"state", true, [&](Cursor& x) { return read_text(x, j.state); }},
         {"original_path", true, [&](Cursor& x) { return read_text(x, j.original_path); }},
         {"shell_path", true, [&](Cursor& x) { return read_text(x, j.shell_path); }},
         {"tmp_rename", true, [&](Cursor& x) { return read_text(x, j.tmp_rename); }},
         {"hide_lock", false, [&](Cursor& x) { return read_bool(x, j.hide_lock); }},
         {"job", false, [&](Cursor& x) { return read_text(x, j.job); }},
         {"restore_dir", false, [&](Cursor& x) { return read_text(x, j.restore_dir); }},
         {"backup_path", false, [&](Cursor& x) { return read_text(x, j.backup_path); }}});
  });
}

}  // namespace vault_engine
