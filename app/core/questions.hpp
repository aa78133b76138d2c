#pragma once
// Self-asking terminal questions (Q: a selection or a text line; CB: a
// checkbox list or a text line) and the test for the broker's unset number.

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "broker/unset.hpp"
#include "util/decimal.hpp"

namespace kx::app {

// One entry of a selection or checkbox list: the title shown, the value returned.
struct Choice {
    std::string title;
    std::string value;
    bool operator==(const Choice&) const = default;
};

// Settings of a text question that the prompt loop passes on.
struct TextSettings {
    std::function<std::string()> bottom_toolbar;  // text shown below the line
    std::optional<double> refresh_interval;       // seconds between toolbar redraws
    std::string style;                            // SGR parameters of the toolbar ("7")
};

// Thrown for a question the terminal cannot ask (a selection of more than 36).
class QuestionError : public util::Error {
  public:
    using util::Error::Error;
};

// The terminal's question prompts. Each yields nullopt when the user
// interrupts it (after writing "Cancelled by user"); an end of input on a text
// question is thrown.
class TerminalPrompts {
  public:
    virtual ~TerminalPrompts() = default;
    // Pointer shown before each choice, shortcut keys selectionShortcuts(),
    // arrow keys on, j/k movement off.
    virtual boost::asio::awaitable<std::optional<std::string>> select(
        std::string msg, std::vector<Choice> choices) = 0;
    // j/k movement off; yields the values of the ticked entries.
    virtual boost::asio::awaitable<std::optional<std::vector<std::string>>> checkbox(
        std::string msg, std::vector<Choice> choices) = 0;
    // `defaultText` is typed in and editable.
    virtual boost::asio::awaitable<std::optional<std::string>> text(std::string msg,
                                                                    std::string defaultText,
                                                                    TextSettings extra) = 0;
};

// Shortcut keys of a selection of `count` choices: 1..9, 0, a..z.
// Throws QuestionError for more than 36.
std::vector<char> selectionShortcuts(size_t count);

struct Q {
    using ChoiceItem = std::variant<std::string, Choice>;

    std::string name;
    std::string msg;
    std::optional<std::vector<ChoiceItem>> choices;
    std::string value;  // default answer of a text question

    // An empty msg takes the name, then an empty name takes the msg.
    Q(std::string name = "", std::string msg = "",
      std::optional<std::vector<ChoiceItem>> choices = std::nullopt, std::string value = "");

    // `prompts` and this question must outlive the operation.
    // A selection when there are choices (extra settings unused), else a text
    // question with `value` as default. nullopt when cancelled.
    boost::asio::awaitable<std::optional<std::string>> ask(TerminalPrompts& prompts,
                                                           TextSettings extra = {}) const;

    bool operator==(const Q&) const = default;
};

struct CB {
    // The ticked values of a checkbox list, or the typed text.
    using Answer = std::variant<std::vector<std::string>, std::string>;

    std::string name;
    std::string msg;
    std::optional<std::vector<Choice>> choices;

    CB(std::string name = "", std::string msg = "",
       std::optional<std::vector<Choice>> choices = std::nullopt);

    // A checkbox list when there are choices (extra settings unused), else a
    // text question without default. nullopt when cancelled.
    boost::asio::awaitable<std::optional<Answer>> ask(TerminalPrompts& prompts,
                                                      TextSettings extra = {}) const;

    bool operator==(const CB&) const = default;
};

using broker::UNSET_DOUBLE;  // the largest finite double

// Whether a number from the broker carries a value.
inline bool isset(std::nullopt_t) {
    return false;
}
bool isset(double x);
bool isset(const util::Decimal& x);
bool isset(const std::optional<double>& x);
bool isset(const std::optional<util::Decimal>& x);

}  // namespace kx::app
