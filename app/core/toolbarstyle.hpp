#pragma once
// The bottom toolbar's colours: a style of one rule, the class "bottom-toolbar"
// and its style text in the line editor's notation ("fg:#002B36 bg:#839496").
// The text's words: "fg:" and "bg:" with a colour; a bare colour (foreground);
// the attributes bold, italic, underline, strike, blink, reverse, hidden and
// their "no" forms; "noinherit". A colour is "default" (the terminal's own),
// "#RGB", "#RRGGBB", an "ansi" name ("ansired", "ansibrightblue") or a colour
// name ("white", "black", "orange").

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace kx::app::core {

// A style text the notation cannot read.
class ToolbarStyleError : public util::Error, public util::InputFault {
  public:
    using util::Error::Error;
};

class ToolbarStyle {
  public:
    static constexpr const char* TOOLBAR_CLASS = "bottom-toolbar";

    // The one rule "bottom-toolbar": "fg:default bg:default".
    ToolbarStyle();
    // Throws ToolbarStyleError for a text the notation cannot read.
    static ToolbarStyle fromText(std::string styleText);

    // (class, style text) in order.
    const std::vector<std::pair<std::string, std::string>>& rules() const { return rules_; }
    // The style text of the toolbar's class ("" when the style has no rule for it).
    std::string text() const;
    // The terminal's SGR parameters for the toolbar ("39;49", "38;2;0;43;54;48;2;131;148;150").
    const std::string& sgr() const { return sgr_; }

    bool operator==(const ToolbarStyle& o) const { return rules_ == o.rules_; }

  private:
    std::vector<std::pair<std::string, std::string>> rules_;
    std::string sgr_;
};

// The SGR parameters of one style text; throws ToolbarStyleError.
std::string sgrForStyle(std::string_view styleText);

}  // namespace kx::app::core
