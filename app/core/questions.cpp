/*
 * Turns a question object into one terminal prompt: a non-empty choice list becomes a selection or
 * a checkbox list, anything else a text line, and a cancelled prompt comes back as nullopt. The
 * constructors fill name and msg from each other, so giving either one is enough. The isset()
 * overloads compare against the broker's sentinel, the optional ones by way of the plain ones.
 */
#include "app/core/questions.hpp"

namespace kx::app {

std::vector<char> selectionShortcuts(size_t count) {
    static constexpr char kKeys[] = "1234567890abcdefghijklmnopqrstuvwxyz";
    // sizeof counts the terminating NUL, hence the minus one: 10 digits and 26 letters give 36.
    constexpr size_t kMax = sizeof(kKeys) - 1;
    if (count > kMax) {
        throw QuestionError("A list with shortcuts supports a maximum of 36 choices, got " +
                            std::to_string(count));
    }
    return std::vector<char>(kKeys, kKeys + count);
}

Q::Q(std::string name_, std::string msg_, std::optional<std::vector<ChoiceItem>> choices_,
     std::string value_)
    : name(std::move(name_)),
      msg(std::move(msg_)),
      choices(std::move(choices_)),
      value(std::move(value_)) {
    if (msg.empty()) msg = name;
    if (name.empty()) name = msg;
}

boost::asio::awaitable<std::optional<std::string>> Q::ask(TerminalPrompts& prompts,
                                                          TextSettings extra) const {
    if (choices && !choices->empty()) {
        std::vector<Choice> entries;
        for (const auto& c : *choices) {
            if (auto* text = std::get_if<std::string>(&c))
                entries.push_back({*text, *text});
            else
                entries.push_back(std::get<Choice>(c));
        }
        // Called only for its throw: a list of more than 36 entries fails before the prompt
        // starts.
        selectionShortcuts(entries.size());
        co_return co_await prompts.select(msg, entries);
    }
    co_return co_await prompts.text(msg, value, extra);
}

CB::CB(std::string name_, std::string msg_, std::optional<std::vector<Choice>> choices_)
    : name(std::move(name_)), msg(std::move(msg_)), choices(std::move(choices_)) {
    if (msg.empty()) msg = name;
    if (name.empty()) name = msg;
}

boost::asio::awaitable<std::optional<CB::Answer>> CB::ask(TerminalPrompts& prompts,
                                                          TextSettings extra) const {
    if (choices && !choices->empty()) {
        auto ticked = co_await prompts.checkbox(msg, *choices);
        // Cancelling stays distinct from Enter with nothing ticked, which yields an Answer holding
        // an empty vector.
        if (!ticked) co_return std::nullopt;
        co_return Answer{std::move(*ticked)};
    }
    auto typed = co_await prompts.text(msg, "", extra);
    if (!typed) co_return std::nullopt;
    co_return Answer{std::move(*typed)};
}

bool isset(double x) {
    // An exact comparison, so zero, infinities and NaN all count as set.
    return x != UNSET_DOUBLE;
}

bool isset(const util::Decimal& x) {
    static const util::Decimal unset = util::Decimal::fromDouble(UNSET_DOUBLE);
    return !(x == unset);
}

bool isset(const std::optional<double>& x) {
    return x && isset(*x);
}
bool isset(const std::optional<util::Decimal>& x) {
    return x && isset(*x);
}

}  // namespace kx::app
