#pragma once
// Shell-like word splitting under POSIX rules: blanks separate words; single
// quotes keep their content literally; double quotes keep their content, a
// backslash in them escapes only '"' or '\'; outside quotes a backslash makes
// the next character literal; touching pieces form one word; "" gives an
// empty word; '#' is an ordinary character.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace kx::util {

// An unclosed quote, or a backslash that ends the text (an invalid value): the
// words split are the user's.
class ShlexError : public Error, public InputFault {
  public:
    using Error::Error;
};

std::vector<std::string> shlexSplit(std::string_view text);

// shlexSplit(text).size(), without making the words; throws as shlexSplit does.
size_t shlexWordCount(std::string_view text);

}  // namespace kx::util
