// Windows command lines: the shell's splitter (CommandLineToArgvW), the C runtime's
// splitter, and quoting that both give back unchanged.
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"

namespace platform {

namespace {
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
}  // namespace

std::vector<std::string> command_line_to_argv(std::string_view s) {
  std::vector<std::string> argv;
  if (s.empty()) {
    argv.push_back(current_exe());  // the documented answer for an empty command line
    return argv;
  }
  size_t i = 0;
  std::string cur;
  // The program name: up to the next quote when quoted, else up to a blank; no escapes.
  if (s[0] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') cur += s[i++];
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && !is_blank(s[i])) cur += s[i++];
  }
  argv.push_back(cur);
  cur.clear();
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i >= s.size()) return argv;
  // The arguments: quotes are counted; a third quote in a row gives a literal quote and ends
  // the quoted part ("" inside quotes ends the quotes, unlike the newer C runtime).
  int qcount = 0;
  size_t bcount = 0;
  bool have = false;
  while (i < s.size()) {
    char c = s[i];
    if (is_blank(c) && qcount == 0) {
      argv.push_back(cur);
      cur.clear();
      have = false;
      bcount = 0;
      while (i < s.size() && is_blank(s[i])) ++i;
      continue;
    }
    have = true;
    if (c == '\\') {
      cur += c;
      ++bcount;
      ++i;
    } else if (c == '"') {
      if ((bcount & 1) == 0) {
        cur.erase(cur.size() - bcount / 2);
        ++qcount;
      } else {
        cur.erase(cur.size() - bcount / 2 - 1);
        cur += '"';
      }
      ++i;
      bcount = 0;
      while (i < s.size() && s[i] == '"') {
        if (++qcount == 3) {
          cur += '"';
          qcount = 0;
        }
        ++i;
      }
      if (qcount == 2) qcount = 0;
    } else {
      cur += c;
      bcount = 0;
      ++i;
    }
  }
  if (have || qcount) argv.push_back(cur);
  return argv;
}

std::vector<std::string> crt_split_args(std::string_view s) {
  std::vector<std::string> argv;
  size_t i = 0;
  // Program name: quotes toggle, no escapes, ends at a blank outside quotes.
  std::string cur;
  bool in_quotes = false;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      in_quotes = !in_quotes;
      ++i;
      continue;
    }
    if (!in_quotes && is_blank(c)) break;
    cur += c;
    ++i;
  }
  argv.push_back(cur);
  in_quotes = false;
  for (;;) {
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i >= s.size()) break;
    cur.clear();
    for (;;) {
      bool copy = true;
      size_t n = 0;
      while (i < s.size() && s[i] == '\\') {
        ++i;
        ++n;
      }
      if (i < s.size() && s[i] == '"') {
        if (n % 2 == 0) {
          if (in_quotes && i + 1 < s.size() && s[i + 1] == '"') {
            ++i;  // "" inside quotes: one literal quote, still quoted
          } else {
            copy = false;
            in_quotes = !in_quotes;
          }
        }
        n /= 2;
      }
      cur.append(n, '\\');
      if (i >= s.size() || (!in_quotes && is_blank(s[i]))) break;
      if (copy) cur += s[i];
      ++i;
    }
    argv.push_back(cur);
  }
  return argv;
}

std::string quote_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  size_t n = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++n;
      continue;
    }
    if (c == '"') {
      out.append(2 * n + 1, '\\');
    } else {
      out.append(n, '\\');
    }
    n = 0;
    out += c;
  }
  out.append(2 * n, '\\');  // doubled so the closing quote stays a quote
  out += '"';
  return out;
}

std::string join_command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t k = 0; k < argv.size(); ++k) {
    if (k) out += ' ';
    if (k == 0) {
      // The program name takes no escapes: quote it whole when it has blanks.
      const std::string& p = argv[0];
      if (p.empty() || p.find_first_of(" \t") != std::string::npos)
        out += "\"" + p + "\"";
      else
        out += p;
    } else {
      out += quote_arg(argv[k]);
    }
  }
  return out;
}

}  // namespace platform
