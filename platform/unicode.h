#pragma once
// Unicode character classes from the system's character database (GetStringTypeW's C1 classes).
namespace platform {

// Letters of any script (upper, lower, title case, modifier and other letters) and numbers
// (decimal digits, letter numbers such as Roman numerals, other numbers such as "½" or "①").
bool is_letter_or_number(char32_t c);

}  // namespace platform
