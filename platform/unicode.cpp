/*
 * Asks GLib for a code point's general category and accepts the letter and number categories;
 * everything else, such as a combining mark or punctuation, is refused.
 */
#include "platform/unicode.h"

#include <glib.h>

namespace platform {

bool is_letter_or_number(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
