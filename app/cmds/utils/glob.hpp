#pragma once
// Wildcard patterns over symbols and group members.

#include <string>

namespace kx::app::cmds {

// Shell-style wildcard match of the whole text: "*", "?", "[...]" sets with
// ranges and "!" negation ("]" first is a member; an unclosed "[" is literal);
// case kept, no escapes.
bool globMatch(const std::string& pattern, const std::string& text);

}  // namespace kx::app::cmds
