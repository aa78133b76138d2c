// ifthen: stores one predicate, binds it to live quotes, then activates it to fire once.

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/record/record.hpp"
#include "trading/ifthen_runtime.hpp"
#include "util/log.hpp"
#include "util/shlex.hpp"

namespace kx::app::cmds::predicates {
namespace {

namespace log = util::log;

constexpr const char* HELP =
    R"(Create an if-then predicate that triggers a command on condition.

    Usage:
        ifthen <predicate_expression>

    Arguments:
        predicate: Predicate in format 'if SYMBOL CONDITION: COMMAND'

    Returns:
        None (creates a running predicate)

    Examples:
        ifthen if AAPL last > 300: buy AAPL 100 AF
        ifthen while /ES bid < 4000: say ES is cheap
    )";

// Words at blanks outside quotes, each word keeping its quote characters: the
// predicate language gives quotes their own meaning ("is 'short'").
std::vector<std::string> wordsKeepingQuotes(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // Holds the quote character that is open, or 0 outside quotes. Remembering which one matters:
    // a double quote inside single quotes is plain text and does not close them.
    char quote = 0;
    for (char c : text) {
        if (quote) {
            word += c;
            if (c == quote) quote = 0;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Runs of blanks give no empty words, because a word is stored only once it has begun.
            // The clear() that follows is needed, since a moved-from string has no guaranteed
            // content.
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            if (c == '\'' || c == '"') quote = c;
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote throws, so setup() ends with this error and does not return false as it
    // does for a failed validation.
    if (quote) throw util::ShlexError("No closing quotation");
    if (inWord) words.push_back(std::move(word));
    return words;
}

// setup() splits the raw text, has argmap's convert and verify turn it into one string, and binds
// that. run() then parses it, checks its symbols, sets it up, checks its fields and activates it,
// in that order.
class IOpPredicateCreate : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*predicate",
                 .convert =
                     [](const util::json& words) {
                         // The words are joined again with one blank each, so spacing outside
                         // quotes is evened out while blanks inside a quoted word stay as typed.
                         // Text with nothing but blanks becomes an empty string, tested before
                         // substr because there is no start position to cut from.
                         std::string joined;
                         for (const auto& w : words) {
                             if (!joined.empty()) joined += ' ';
                             joined += w.get<std::string>();
                         }
                         const auto from = joined.find_first_not_of(" \t\r\n");
                         const auto to = joined.find_last_not_of(" \t\r\n");
                         return util::json(from == std::string::npos
                                               ? std::string()
                                               : joined.substr(from, to - from + 1));
                     },
                 .verify =
                     [](const util::json& text) {
                         // At least 11 bytes are needed: "if A: buy" has 9 and is refused, "if A:
                         // buy A" has 11 and passes. This is only a length check; the syntax is
                         // left to parse() in run().
                         return text.get<std::string>().size() > 10;
                     }}};
    }

    // The argument text is split keeping its quotes; otherwise as every command.
    bool setup() override {
        // A missing argument text counts as empty, which gives no words and so a predicate too
        // short for verify.
        std::vector<std::string> words = wordsKeepingQuotes(oargs.value_or(""));
        util::DArg d = argmap().front();
        if (!d.validate(util::json(words))) {
            log::error("Failed validation of argument {} ({})", 0, util::reprWords(words));
            return false;
        }
        // The words are moved only now, because the error message above still needs them.
        args = std::move(words);
        bind(d.usename(), std::move(d.val));
        return true;
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string text = arg("predicate").get<std::string>();
        log::info("[{}] Configuring predicate...", text);
        auto& runtime = *state->ifthenRuntime;
        // parse() hands out the id under which the runtime holds the predicate. It is not yet
        // activated while the checks below suspend this coroutine.
        const trading::PredicateId pid = runtime.parse(text);
        trading::CheckableRuntimeP wrapper = runtime[pid];
        log::info("[{}] Parsed: {}", pid, wrapper ? wrapper->text() : "None");
        // A predicate that could never be checked is refused, not left to fail on
        // every tick.
        std::optional<std::string> refusal;
        // Symbols are checked before set-up, so a predicate with an unknown one is never set up.
        // Fields can be checked only after set-up, because unknownField looks for the readers that
        // set-up attaches.
        if (wrapper) refusal = co_await unknownSymbol(*wrapper);
        if (!refusal) {
            co_await state->predicateSetup(wrapper);
            if (wrapper) refusal = unknownField(*wrapper);
        }
        if (refusal) {
            // The refused predicate leaves the runtime before the throw; otherwise it would stay
            // stored under an id the caller was never given.
            runtime.remove(pid);
            throw util::InputError(*refusal);
        }
        // Activation comes last, so a refused predicate is never activated.
        runtime.activate(pid, true);
        co_return util::json{{"id", pid}};
    }

  private:
    // The first symbol of the predicate that names no instrument.
    boost::asio::awaitable<std::optional<std::string>> unknownSymbol(
        trading::CheckableRuntime& predicate) {
        // Symbols are looked up one after another and the first failure ends the search, so the
        // message names a single symbol even if several are unknown. A leading colon marks a quote
        // row, which gets its own wording.
        for (const trading::Symbol& symbol : predicate.actuals()) {
            if (symbol.empty()) continue;
            auto [name, contract] = co_await state->positionalQuoteRepopulate(symbol);
            if (contract) continue;
            co_return symbol.starts_with(':') ? "No quote row for " + symbol
                                              : "No contract found for: " + symbol;
        }
        co_return std::nullopt;
    }

    // The first value lookup that set-up gave no reader: a field no quote has.
    static std::optional<std::string> unknownField(trading::CheckableRuntime& predicate) {
        // A lookup with neither symbol nor actual is bound to no quote, so a missing reader is no
        // failure there. The message prefers the actual name over the symbol.
        for (const trading::DataExtractorP& lookup : predicate.extractors())
            if ((lookup->symbol || lookup->actual) && !lookup->datafetcher)
                return fmt::format("[{}] No such field: {}",
                                   lookup->actual.value_or(lookup->symbol.value_or("")),
                                   lookup->datafield.value_or(""));
        return std::nullopt;
    }
};

}  // namespace

void load_ifthen() {
    commandModule<IOpPredicateCreate>(command("ifthen"), "IOpPredicateCreate",
                                      "kestrelix.cmds.predicates.ifthen", HELP);
}

}  // namespace kx::app::cmds::predicates
