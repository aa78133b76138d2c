/*
 * Turns typed order text into an OrderRequest and answers questions about the result. OLang::parse
 * trims the text and gives it to a BuyParser, which asks for one token at a time and names the
 * context it is in, so that the same word can be a side in one place and a symbol in another. The
 * token text goes through the TreeToOrder handlers, and the Order constructor then normalises the
 * symbol and may refuse it. A parse can therefore end in a syntax error or in the leg's own error.
 * The reading position lives in the BuyParser of a single call, so nothing carries over to the
 * next parse.
 */
#include "trading/buylang.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "trading/ascii_case.hpp"
#include "trading/fees.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading {

// ---- errors ---------------------------------------------------------------------

namespace {

// The set is sorted, so the names come out in the same order for the same set; an empty set gives
// an empty string.
std::string joinNames(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

}  // namespace

// The base class is initialised before the members, so the message is built from allowedNames
// before the last initialiser moves it away. A position at or past the end of the text shows as an
// empty pair of quotes.
UnexpectedCharacters::UnexpectedCharacters(std::string_view text, size_t p,
                                           std::set<std::string> allowedNames)
    : ParseError(fmt::format("No terminal matches '{}' in the current parser context, at line {} "
                             "col {}; expected one of: {}",
                             p < text.size() ? std::string(1, text[p]) : std::string(),
                             lineOf(text, p), columnOf(text, p), joinNames(allowedNames))),
      pos(p),
      line(lineOf(text, p)),
      column(columnOf(text, p)),
      allowed(std::move(allowedNames)) {}

// The message copies tok, tokKind and expectedNames while they are still whole; the members take
// them over by move afterwards.
UnexpectedToken::UnexpectedToken(std::string_view text, size_t p, std::string tok,
                                 std::string tokKind, std::set<std::string> expectedNames)
    : ParseError(
          fmt::format("Unexpected token '{}' ({}) at line {}, column {}; expected one of: {}", tok,
                      tokKind, lineOf(text, p), columnOf(text, p), joinNames(expectedNames))),
      token(std::move(tok)),
      kind(std::move(tokKind)),
      pos(p),
      line(lineOf(text, p)),
      column(columnOf(text, p)),
      expected(std::move(expectedNames)) {}

UnexpectedEndOfInput::UnexpectedEndOfInput(std::set<std::string> expectedNames)
    : ParseError("Unexpected end of input; expected one of: " + joinNames(expectedNames)),
      expected(std::move(expectedNames)) {}

// ---- sides and words ----------------------------------------------------------------

std::string sideName(Side s) {
    // The order of this table is the order of the joined names, whatever order the flags were
    // combined in: SELL | BTO gives "BTO|SELL". A value with no flag set gives an empty string.
    static constexpr std::pair<Side, const char*> names[] = {
        {Side::BTO, "BTO"}, {Side::STO, "STO"},   {Side::BTC, "BTC"},    {Side::STC, "STC"},
        {Side::BUY, "BUY"}, {Side::SELL, "SELL"}, {Side::UNSET, "UNSET"}};
    std::string out;
    for (auto [flag, name] : names) {
        if (!intersects(s, flag)) continue;
        if (!out.empty()) out += "|";
        out += name;
    }
    return out;
}

const std::set<std::string> FORBIDDEN_SYMBOL_PARTS = {"BUY", "SELL"};

namespace {

// The whitespace of the "C" character classes.
bool isBlank(char c) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Without leading and trailing whitespace, in place.
void stripInPlace(std::string& s) {
    std::string_view kept = stripView(s);
    // kept is a view into s, so its offset has to be worked out before s changes. The tail is
    // erased first because erasing the front would shift the position at which the tail begins.
    size_t begin = static_cast<size_t>(kept.data() - s.data());
    s.erase(begin + kept.size());
    s.erase(0, begin);
}

}  // namespace

bool looksLikeOrderCommand(std::string_view text) {
    // Each place a part occurs, with whitespace or an end on both sides.
    for (const auto& part : FORBIDDEN_SYMBOL_PARTS) {
        // A hit inside a longer word does not end the search, which resumes one character further
        // on: in "XBUY BUY" the hit at 1 is rejected and the one at 5 accepted. The comparison is
        // case-sensitive, so text in lower case does not match.
        for (size_t at = text.find(part); at != std::string_view::npos;
             at = text.find(part, at + 1)) {
            size_t end = at + part.size();
            if ((at == 0 || isBlank(text[at - 1])) && (end == text.size() || isBlank(text[end])))
                return true;
        }
    }
    return false;
}

// ---- Order ----------------------------------------------------------------------------

Order::Order(Side s, int64_t mult, std::string sym, std::optional<double> lim)
    : side(s), multiplier(mult), symbol(std::move(sym)), limit(lim) {
    // Upper-casing comes before the command check, which knows its words in upper case, and
    // trimming comes before the blanks are counted, so that outer blanks do not count.
    upperInPlace(symbol);
    stripInPlace(symbol);
    size_t blank = symbol.find(' ');
    // Fewer than two spaces ends the check at once. "BUY AAPL" has one and is kept as a symbol,
    // while "BUY 5 AAPL" has two and goes on to be refused. Unquoted text gets here too, since
    // stock() turns underscores into spaces.
    if (blank == std::string::npos || symbol.find(' ', blank + 1) == std::string::npos) return;
    if (!looksLikeOrderCommand(symbol)) return;
    std::string parts;
    for (const auto& p : FORBIDDEN_SYMBOL_PARTS) {
        if (!parts.empty()) parts += ", ";
        parts += "'" + p + "'";
    }
    throw AssertionError(
        "Why does your order symbol look like an order command? Requested order symbol: "
        "self.symbol='" +
        symbol + "' but our commands have FORBIDDEN_SYMBOL_PARTS={" + parts + "}");
}

std::string Order::underlying() const {
    // The 15 characters are six date digits, the C or P, and eight strike digits, so
    // "AAPL240119C00150000" gives "AAPL". A symbol of 15 characters or fewer has no room for a
    // root and gives an empty string.
    return symbol.size() > 15 ? symbol.substr(0, symbol.size() - 15) : std::string();
}

bool Order::isBuy() const {
    // A leg whose side is UNSET, as in a single-symbol request, matches neither this mask nor the
    // one in isSell.
    return intersects(side, Side::BTO | Side::BTC | Side::BUY);
}
bool Order::isSell() const {
    return intersects(side, Side::STO | Side::STC | Side::SELL);
}
bool Order::isOpen() const {
    // Plain BUY and SELL do not say whether they open or close a position, so both isOpen and
    // isClose are false for them.
    return intersects(side, Side::BTO | Side::STO);
}
bool Order::isClose() const {
    return intersects(side, Side::BTC | Side::STC);
}
bool Order::isCall() const {
    // The ninth character from the end stands just before the eight strike digits; in the 19
    // characters of "AAPL240119C00150000" that is index 10, the C.
    return symbol.size() > 15 && symbol[symbol.size() - 9] == 'C';
}
bool Order::isPut() const {
    return symbol.size() > 15 && symbol[symbol.size() - 9] == 'P';
}

std::optional<double> Order::strike() const {
    // Too short for an option is no error and gives no value; a symbol that is long enough but has
    // a tail that is not a number throws below.
    if (symbol.size() <= 15) return std::nullopt;
    std::string tail = symbol.substr(symbol.size() - 8);
    std::string_view digits = tail;
    bool negative = false;
    // One leading sign is taken off by hand because allDigits accepts nothing but 0 to 9.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (!allDigits(digits))
        throw util::Error("invalid strike in option symbol " + symbol + ": '" + tail + "'");
    // At most eight digits reach this point, so the conversion cannot overflow. The strike is
    // written in thousandths: "00150000" reads as 150000 and gives 150.0.
    double v = static_cast<double>(std::stoll(std::string(digits)));
    return (negative ? -v : v) / 1000.0;
}

std::string Order::repr() const {
    return fmt::format("Order(side=Side.{}, multiplier={}, symbol='{}', limit={})", sideName(side),
                       multiplier, symbol, limit ? fmt::format("{}", *limit) : "None");
}

// ---- OrderRequest -----------------------------------------------------------------------

std::vector<std::string> OrderRequest::symbols() const {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(o.symbol);
    return out;
}

double OrderRequest::totalQuantity() const {
    // The sum and the product stay in integers and become a double at the very end. Legs of 1 and
    // 2 with a size of 10 give 30; sides play no part, so sold legs add to the total as bought
    // ones do.
    int64_t sum = 0;
    for (const auto& o : orders) sum += o.multiplier;
    return static_cast<double>(sum * size);
}

double OrderRequest::fees() const {
    // Legs are split by direction, each with its multiplier times the request size. A leg without
    // a limit is priced at zero, and a leg with an UNSET side lands in neither list and so adds
    // nothing to the fees.
    std::vector<OptionFees::Leg> buys, sells;
    for (const auto& o : orders) {
        double price = o.limit && *o.limit != 0 ? *o.limit : 0.0;
        if (o.isBuy()) buys.emplace_back(o.multiplier * size, price);
    }
    for (const auto& o : orders) {
        double price = o.limit && *o.limit != 0 ? *o.limit : 0.0;
        if (o.isSell()) sells.emplace_back(o.multiplier * size, price);
    }
    OptionFees f;
    f.legs_buy = std::move(buys);
    f.legs_sell = std::move(sells);
    return f.total();
}

// Recognises legs in the ratio 1-2-1, in whatever order they were typed, with all calls or all
// puts and the body traded against both wings. Multipliers are taken as written, so 2-4-2 is not a
// match even though the ratio is the same.
bool OrderRequest::isButterfly() const {
    if (orders.size() != 3) return false;
    std::vector<const Order*> wings, body;
    for (const auto& o : orders) {
        if (o.multiplier == 1)
            wings.push_back(&o);
        else if (o.multiplier == 2)
            body.push_back(&o);
        else
            return false;
    }
    if (wings.size() != 2 || body.size() != 1) return false;
    const Order *a = wings[0], *b = wings[1], *c = body[0];
    // A mix of calls and puts fails both tests, and so does a leg that is a plain stock symbol.
    bool calls = a->isCall() && b->isCall() && c->isCall();
    bool puts = a->isPut() && b->isPut() && c->isPut();
    if (!calls && !puts) return false;
    if (a->isBuy() && b->isBuy() && c->isSell()) return true;
    if (a->isSell() && b->isSell() && c->isBuy()) return true;
    return false;
}

// Start and end show only whether they are set, not the time they hold, so two requests that
// differ in time alone can print the same.
std::string OrderRequest::repr() const {
    std::string legs;
    for (const auto& o : orders) {
        if (!legs.empty()) legs += ", ";
        legs += o.repr();
    }
    return fmt::format("OrderRequest(orders=[{}], size={}, start={}, end={})", legs, size,
                       start ? "<time>" : "None", end ? "<time>" : "None");
}

// ---- grammar and handlers -----------------------------------------------------------------

const std::string_view BUYLANG_GRAMMAR = R"grammar(
// Buy language: one symbol, or a spread of legs
cmd: single_order | spread

option: /\/?[A-Z]{1,6}\d{6}[PC]\d{8}(-[A-Z0-9]+)?/
stock: /\/?[:A-Za-z0-9\/\._-]{1,15}/

single_order: stock | option | string
spread: spread_leg+
spread_leg: side qty spread_symbol
spread_symbol: stock | option | string
qty: /[0-9]+/?

side: bto | sto | btc | stc | buy | sell
bto: "buy to open"i | "bto"i
sto: "sell to open"i | "sto"i
btc: "buy to close"i | "btc"i
stc: "sell to close"i | "stc"i
buy: "buy"i
sell: "sell"i

string: ESCAPED_STRING_DOUBLE | ESCAPED_STRING_SINGLE
WHITESPACE: (" " | "\t" | "\n")+
COMMENT: /#[^\n]*/
_STRING_INNER: /.*?/
_STRING_ESC_INNER: _STRING_INNER /(?<!\\)(\\\\)*?/
ESCAPED_STRING_DOUBLE: "\"" _STRING_ESC_INNER "\""
ESCAPED_STRING_SINGLE: "'" _STRING_ESC_INNER "'"
%ignore WHITESPACE
%ignore COMMENT
)grammar";

OrderRequest TreeToOrder::cmd(std::vector<Order> legs) const {
    // Size stays at its default of 1 and start and end stay unset, since the language has no words
    // for them.
    OrderRequest r;
    r.orders = std::move(legs);
    return r;
}

std::vector<Order> TreeToOrder::single_order(const std::string& symbol) const {
    // Without a side word the leg gets UNSET and a quantity of 1; the constructor can still refuse
    // a quoted symbol that reads like a command.
    return {Order(Side::UNSET, 1, upperText(symbol))};
}

std::string TreeToOrder::stock(std::string_view text) const {
    std::string s(text);
    // An underscore lets an unquoted symbol hold a space: "BRK_B" becomes "BRK B". Quoted text
    // does not pass through here and keeps its underscores.
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

std::string TreeToOrder::option(std::string_view text) const {
    return std::string(text);
}

std::string TreeToOrder::string(std::string_view quoted) const {
    // Cuts one character from each end, so the argument must include both quotes. Backslashes
    // inside are kept as typed.
    return std::string(quoted.substr(1, quoted.size() - 2));
}

std::string TreeToOrder::spread_symbol(const std::string& symbol) const {
    return upperText(symbol);
}

std::vector<Order> TreeToOrder::spread(std::vector<Order> legs) const {
    return legs;
}

Order TreeToOrder::spread_leg(Side side, int64_t q, const std::string& symbol) const {
    return Order(side, q, symbol);
}

// A missing quantity means 1, whereas a typed "0" stays 0.
int64_t TreeToOrder::qty(std::optional<std::string_view> digits) const {
    if (!digits) return 1;
    int64_t v = 0;
    for (char c : *digits) {
        // Tested before the multiplication, because signed overflow is undefined. With v at most
        // (INT64_MAX - 9) / 10, v * 10 plus a digit up to 9 still fits.
        if (v > (INT64_MAX - 9) / 10)
            throw util::Error("quantity too large: " + std::string(*digits));
        v = v * 10 + (c - '0');
    }
    return v;
}

// ---- lexer and parser -----------------------------------------------------------------------

namespace {

enum class Tok {
    SellToClose,
    BuyToClose,
    SellToOpen,
    BuyToOpen,
    Option,
    StringDouble,
    StringSingle,
    Qty,
    Stock,
    Sell,
    Btc,
    Bto,
    Buy,
    Stc,
    Sto,
};

// A row of the lexer's table. The literal must be in lower case, since the first-letter filter and
// equalsFolded compare typed text against it that way. The name is what error messages show, and
// side has a meaning for keywords alone.
struct TokInfo {
    Tok kind;
    const char* name;
    std::string_view literal;  // keyword text, or empty for a pattern
    Side side;
};

// The tie-break order of the lexer: the first that matches wins.
constexpr TokInfo kTokens[] = {
    {Tok::SellToClose, "SELL_TO_CLOSE", "sell to close", Side::STC},
    {Tok::BuyToClose, "BUY_TO_CLOSE", "buy to close", Side::BTC},
    {Tok::SellToOpen, "SELL_TO_OPEN", "sell to open", Side::STO},
    {Tok::BuyToOpen, "BUY_TO_OPEN", "buy to open", Side::BTO},
    {Tok::Option, "OPTION", {}, Side::UNSET},
    {Tok::StringDouble, "ESCAPED_STRING_DOUBLE", {}, Side::UNSET},
    {Tok::StringSingle, "ESCAPED_STRING_SINGLE", {}, Side::UNSET},
    {Tok::Qty, "QTY", {}, Side::UNSET},
    {Tok::Stock, "STOCK", {}, Side::UNSET},
    {Tok::Sell, "SELL", "sell", Side::SELL},
    {Tok::Btc, "BTC", "btc", Side::BTC},
    {Tok::Bto, "BTO", "bto", Side::BTO},
    {Tok::Buy, "BUY", "buy", Side::BUY},
    {Tok::Stc, "STC", "stc", Side::STC},
    {Tok::Sto, "STO", "sto", Side::STO},
};

// Works by exclusion, so a new token kind that is not a side keyword has to be added here, or the
// parser would take it for a side.
bool isSideToken(Tok t) {
    return t != Tok::Option && t != Tok::StringDouble && t != Tok::StringSingle && t != Tok::Qty &&
           t != Tok::Stock;
}

// Gives the length matched at p, or kNoMatch. It ignores context; next() filters by context first,
// while fail() leaves the filter out on purpose.
size_t matchToken(Tok kind, const TokInfo& info, std::string_view s, size_t p) {
    switch (kind) {
        case Tok::Option:
            return matchOccOption(s, p);
        case Tok::StringDouble:
            return matchQuoted(s, p, '"');
        case Tok::StringSingle:
            return matchQuoted(s, p, '\'');
        case Tok::Qty:
            return matchDigits(s, p);
        case Tok::Stock:
            return matchSymbol(s, p, 15);
        default:
            return matchLiteralCI(s, p, info.literal);
    }
}

// info points into the static kTokens table and text is a view of the parser's input, so a Lexed
// must not outlive that input.
struct Lexed {
    const TokInfo* info = nullptr;
    size_t pos = 0, len = 0;
    std::string_view text;
};

// Names what has just been read. It decides which tokens may follow and which names an error lists
// as expected.
enum class Context { Start, AfterSide, AfterQty, AfterLeg, AfterSingle };

bool allowed(Context c, Tok t) {
    switch (c) {
        case Context::Start:
            // A quantity cannot open a command, so leading digits are left for the symbol pattern
            // to try.
            return t != Tok::Qty;
        case Context::AfterSide:
            return !isSideToken(t);
        case Context::AfterQty:
            // The quantity has been read, so a second number can match as a symbol: in "bto 1 700"
            // the 700 is what is traded.
            return !isSideToken(t) && t != Tok::Qty;
        case Context::AfterLeg:
            return isSideToken(t);
        case Context::AfterSingle:
            return false;
    }
    return false;
}

bool endAllowed(Context c) {
    return c == Context::AfterLeg || c == Context::AfterSingle;
}

// Good for one run over one text, because pos_ only moves forward. It holds a view of the text and
// a reference to the handlers, and both must outlive it.
class BuyParser {
  public:
    BuyParser(std::string_view text, const TreeToOrder& t) : s_(text), t_(t) {}

    OrderRequest run() {
        // The first token settles the form: a symbol must be the whole text, while a side word
        // opens a list of legs.
        Lexed first = next(Context::Start);
        if (first.info->kind == Tok::Stock || first.info->kind == Tok::Option ||
            first.info->kind == Tok::StringDouble || first.info->kind == Tok::StringSingle) {
            // A text that goes on after the symbol is a syntax error, whatever the
            // symbol would have made of a leg.
            std::string symbol = symbolValue(first);
            expectEnd(Context::AfterSingle);
            return t_.cmd(t_.single_order(symbol));
        }
        std::vector<Order> legs;
        legs.reserve(4);
        Lexed sideTok = first;
        while (true) {
            // Taken now because sideTok is overwritten with the next leg's side word before this
            // leg is built.
            Side side = sideTok.info->side;
            Lexed tok = next(Context::AfterSide);
            int64_t q;
            if (tok.info->kind == Tok::Qty) {
                q = t_.qty(tok.text);
                tok = next(Context::AfterQty);
            } else {
                q = t_.qty(std::nullopt);
            }
            // A leg is made once what follows it is read, as a parser reduces it on
            // its lookahead: a syntax error there comes before the leg's own refusal.
            const bool last = atEnd();
            if (!last) sideTok = next(Context::AfterLeg);
            // The leg record upper-cases its symbol as spread_symbol would.
            legs.emplace_back(side, q, symbolValue(tok));
            // Uses the saved flag and does not call atEnd() again. In "bto AAPL sto" the text is
            // used up once "sto" is read, yet the loop must go round again to report the missing
            // symbol.
            if (last) break;
        }
        return t_.cmd(t_.spread(std::move(legs)));
    }

  private:
    std::string symbolValue(const Lexed& tok) const {
        switch (tok.info->kind) {
            case Tok::Option:
                return t_.option(tok.text);
            case Tok::Stock:
                return t_.stock(tok.text);
            default:
                return t_.string(tok.text);
        }
    }

    // Also moves pos_ past whitespace and comments, which next() and fail() rely on to find pos_
    // at the start of a token.
    bool atEnd() {
        pos_ = skipIgnored(s_, pos_);
        return pos_ >= s_.size();
    }

    void expectEnd(Context c) {
        if (atEnd()) return;
        fail(c);
    }

    Lexed next(Context c) {
        if (atEnd()) fail(c);
        // The first row that matches wins, not the longest match, so the order of kTokens decides.
        // Kinds the context forbids are passed over, which lets "sell" be read as a symbol after a
        // side.
        for (const auto& info : kTokens) {
            if (!allowed(c, info.kind)) continue;
            // Most keywords fail on their first letter (lower case in the table).
            if (!info.literal.empty() && (s_[pos_] | 0x20) != info.literal[0]) continue;
            size_t n = matchToken(info.kind, info, s_, pos_);
            if (n == kNoMatch) continue;
            Lexed lx{&info, pos_, n, s_.substr(pos_, n)};
            // At the start a bare word that is a short side keyword is that keyword.
            if (c == Context::Start && info.kind == Tok::Stock) {
                // Stock stands before the short keywords in the table, so "bto" first matches as a
                // symbol and is swapped here. The whole word has to be equal, so "btox" stays a
                // symbol; phrases with a space had their turn earlier in the table.
                for (const auto& kw : kTokens) {
                    if (!kw.literal.empty() && isSideToken(kw.kind) &&
                        equalsFolded(lx.text, kw.literal) &&
                        kw.literal.find(' ') == std::string_view::npos) {
                        lx.info = &kw;
                        break;
                    }
                }
            }
            // The position moves on only after a match, so a failure reports the place where the
            // unmatched text begins.
            pos_ += n;
            return lx;
        }
        fail(c);
    }

    // Chooses the error by what stands at pos_: nothing left, a token that is known but not
    // allowed here, or text that no token matches. After a complete leg, a stray symbol is thus
    // reported as an unexpected token.
    [[noreturn]] void fail(Context c) {
        std::set<std::string> expected;
        for (const auto& info : kTokens)
            if (allowed(c, info.kind)) expected.insert(info.name);
        if (endAllowed(c)) expected.insert("$END");
        if (pos_ >= s_.size()) throw UnexpectedEndOfInput(expected);
        for (const auto& info : kTokens) {
            size_t n = matchToken(info.kind, info, s_, pos_);
            if (n != kNoMatch)
                throw UnexpectedToken(s_, pos_, std::string(s_.substr(pos_, n)), info.name,
                                      expected);
        }
        throw UnexpectedCharacters(s_, pos_, expected);
    }

    std::string_view s_;
    const TreeToOrder& t_;
    size_t pos_ = 0;
};

}  // namespace

OrderRequest OLang::parse(std::string_view text) const {
    // Positions, lines and columns in errors count from the start of the stripped text, not from
    // the text the caller passed in.
    return BuyParser(stripView(text), transformer_).run();
}

OrderRequest OLang::parseDebug(std::string_view text) const {
    // Parsing comes first, so a text that is refused throws before anything is printed.
    OrderRequest r = parse(text);
    std::cout << "\tResult as dict:\n";
    std::cout << "{'orders': [";
    for (size_t i = 0; i < r.orders.size(); ++i) {
        const auto& o = r.orders[i];
        std::cout << (i ? ", " : "") << "{'side': " << sideName(o.side)
                  << ", 'multiplier': " << o.multiplier << ", 'symbol': '" << o.symbol
                  << "', 'limit': " << (o.limit ? fmt::format("{}", *o.limit) : "None") << "}";
    }
    std::cout << "], 'size': " << r.size << ", 'start': None, 'end': None}\n";
    std::cout << "\n\tResult as class:\n" << r.repr() << "\n";
    return r;
}

}  // namespace kx::trading
