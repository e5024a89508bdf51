#pragma once
// One icon on many folders in one call, and the batch answer record.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_icons/icon_apply.h"

namespace folder_icons {

struct BatchIconResult {
  size_t success_count = 0;
  size_t fail_count = 0;
  std::vector<IconOpResult> results;  // one per given folder, in the given order

  void add(IconOpResult r) {
    (r.success ? success_count : fail_count)++;
    results.push_back(std::move(r));
  }
};

// {"successCount","failCount","results"} in this order.
nlohmann::ordered_json batch_result_value(const BatchIconResult& r);

// The body of batch_replace_icons. Fails only when the icon itself is unusable.
[[nodiscard]] std::expected<BatchIconResult, std::string> batch_replace_icons(
    const std::vector<std::string>& folders, std::string_view icon_id, std::string_view icon);

}  // namespace folder_icons
