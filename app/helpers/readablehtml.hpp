#pragma once
// The plain text of a broker message that may hold HTML (news bulletins, error texts).

#include <string>
#include <string_view>

namespace kx::app {

// The character data of `html` in document order, tags removed and character
// references decoded, then every run of a line break and the white space after
// it (further line breaks included) collapsed to one line break. Tags add no
// characters of their own; comments and the contents of script and style
// elements are not text. Accepts any input, markup or not; never throws on
// malformed markup.
std::string readableHTML(std::string_view html);

}  // namespace kx::app
