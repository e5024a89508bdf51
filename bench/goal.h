// One line per goal, in the form bench/run.sh gathers into its closing summary:
//   goal: <figure>: <value>x (<op> <limit>x) met|MISSED
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline void print_goal(const std::string& figure, double value, std::string_view op, double limit) {
  const bool met = op == "<=" ? value <= limit : op == "<" ? value < limit : value >= limit;
  std::printf("goal: %s: %.2fx (%.*s %gx) %s\n", figure.c_str(), value, int(op.size()), op.data(),
              limit, met ? "met" : "MISSED");
}
