// The template engine's parser: delimiters and white-space control, the tag
// statements, expressions, and the pass that finds a template's free names.

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "trading/template_ast.hpp"

namespace kx::trading::tmpl {

namespace {

// ---- the markup around text -------------------------------------------------------

struct Segment {
    enum class Kind { Data, Var, Block } kind = Kind::Data;
    std::string text;
    int line = 1;
};

int lineAt(std::string_view src, size_t pos) {
    // Lines count from 1, and a newline at pos itself isn't counted: in "a\nb", position 1 gives 1
    // and position 2 gives 2.
    int n = 1;
    for (size_t i = 0; i < pos && i < src.size(); ++i) n += src[i] == '\n';
    return n;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Where the tag that starts its content at `from` closes (the position of
// `closer`), skipping quoted texts; npos when it never does.
size_t findCloser(std::string_view src, size_t from, std::string_view closer) {
    // The open quote character, or 0 outside quotes. It lets {{ "}}" }} close at the second pair
    // of braces, and an apostrophe within double quotes doesn't end the text.
    char quote = 0;
    for (size_t i = from; i < src.size(); ++i) {
        const char c = src[i];
        if (quote) {
            // The escaped character is skipped, so \" doesn't end the quoted text. tokenize reads
            // escapes the same way, which keeps both in step on where a string ends.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (src.compare(i, closer.size(), closer) == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Cuts the source into text and tag contents in one pass. Text gathers in data until a variable or
// block tag flushes it, so it can still be trimmed from the right when the next tag opens.
std::vector<Segment> segments(std::string_view src, const Settings& settings) {
    std::vector<Segment> out;
    std::string data;
    bool stripNext = false;  // the previous tag ended with "-"
    size_t pos = 0;
    auto flushData = [&](int line) {
        if (!data.empty()) out.push_back({Segment::Kind::Data, std::move(data), line});
        data.clear();
    };
    while (pos <= src.size()) {
        // A lone brace is text: the search goes on until one is followed by {, % or #. In
        // "a{b{{c}}" it passes index 1 and stops at 3.
        size_t open = src.find('{', pos);
        while (open != std::string_view::npos && open + 1 < src.size() &&
               src[open + 1] != '{' && src[open + 1] != '%' && src[open + 1] != '#')
            open = src.find('{', open + 1);
        if (open + 1 >= src.size()) open = std::string_view::npos;
        std::string piece(src.substr(pos, open == std::string_view::npos ? std::string_view::npos
                                                                           : open - pos));
        // Only the new piece is trimmed, before it joins data, so text kept from before a comment
        // isn't touched: "a {# x -#} b" gives "a b".
        if (stripNext) {
            size_t keep = 0;
            while (keep < piece.size() && isSpace(piece[keep])) ++keep;
            piece.erase(0, keep);
            stripNext = false;
        }
        data += piece;
        if (open == std::string_view::npos) break;
        const char kind = src[open + 1];
        size_t inner = open + 2;
        const bool stripBefore = inner < src.size() && src[inner] == '-';
        const bool keepBefore = inner < src.size() && src[inner] == '+';
        if (stripBefore || keepBefore) ++inner;
        if (stripBefore) {
            while (!data.empty() && isSpace(data.back())) data.pop_back();
        } else if (settings.lstripBlocks && kind != '{' && !keepBefore) {
            // Finds where the blanks before the tag begin and drops them only when the tag comes
            // first on its line: "x\n  " becomes "x\n", while "x  " is kept.
            size_t back = data.size();
            while (back > 0 && (data[back - 1] == ' ' || data[back - 1] == '\t')) --back;
            if (back == 0 ? out.empty() : data[back - 1] == '\n') data.resize(back);
        }
        const int line = lineAt(src, open);
        const std::string_view closer = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
        // Quotes mean nothing in a comment, so the apostrophe in {# don't #} must not hide the
        // closer.
        size_t close = kind == '#' ? src.find(closer, inner) : findCloser(src, inner, closer);
        if (close == std::string_view::npos)
            throw TemplateSyntaxError(fmt::format("Missing end of tag '{}' (line {})", closer, line));
        size_t contentEnd = close;
        // The test against inner keeps a single "-" from counting twice: in {{-}} it was already
        // taken as the opening sign, and the content is empty.
        if (close > inner && src[close - 1] == '-') {
            stripNext = true;
            --contentEnd;
        }
        pos = close + 2;
        // At most one newline goes, and only after a block or comment tag. After "-" this isn't
        // needed, since the next piece loses all its leading white space.
        if (settings.trimBlocks && kind != '{' && !stripNext && pos < src.size() &&
            src[pos] == '\n')
            ++pos;
        // A comment makes no segment and doesn't flush, so the text on both sides of it ends up in
        // one Data segment.
        if (kind == '#') continue;
        flushData(line);
        out.push_back({kind == '{' ? Segment::Kind::Var : Segment::Kind::Block,
                       std::string(src.substr(inner, contentEnd - inner)), line});
    }
    flushData(lineAt(src, src.size()));
    return out;
}

// ---- expressions inside a tag -------------------------------------------------------

struct Token {
    // End closes the list that tokenize returns, and the expression parser relies on it to know
    // where to stop.
    enum class Kind { Name, Int, Float, Str, Op, End } kind = Kind::End;
    std::string text;
    Json value;
};

// Splits the content of one tag into tokens, giving just End when the content is empty. Errors
// carry the line on which the tag opens, even when the tag spans several lines.
std::vector<Token> tokenize(const std::string& s, int line) {
    std::vector<Token> out;
    size_t i = 0;
    auto fail = [&](const std::string& what) {
        throw TemplateSyntaxError(fmt::format("{} (line {})", what, line));
    };
    while (i < s.size()) {
        const char c = s[i];
        if (isSpace(c)) {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            // The cast matters because isalnum is undefined for negative values, which plain char
            // can hold for bytes above 127.
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            out.push_back({Token::Kind::Name, s.substr(i, j - i), {}});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            bool isFloat = false;
            // The dot belongs to the number only when a digit follows, so 1.5 is one token while
            // 1.x leaves the dot to be read as attribute access.
            if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
                isFloat = true;
                ++j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            }
            if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                // The exponent is taken only if a digit follows it and its optional sign: 2e3 is a
                // float, but 2em gives the integer 2 and then the name em.
                size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    isFloat = true;
                    j = k;
                    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                }
            }
            // stoll and stod would stop at an underscore, so 1_000 is converted from the text
            // 1000.
            std::string digits;
            for (size_t k = i; k < j; ++k)
                if (s[k] != '_') digits += s[k];
            Token t{isFloat ? Token::Kind::Float : Token::Kind::Int, digits, {}};
            try {
                t.value = isFloat ? Json(std::stod(digits)) : Json(std::stoll(digits));
            } catch (const std::exception&) {
                // An integer beyond the range of long long, such as 9223372036854775808, becomes a
                // float instead.
                t.kind = Token::Kind::Float;
                t.value = Json(std::stod(digits));
            }
            out.push_back(std::move(t));
            i = j;
        } else if (c == '\'' || c == '"') {
            std::string text;
            size_t j = i + 1;
            for (; j < s.size() && s[j] != c; ++j) {
                if (s[j] == '\\' && j + 1 < s.size()) {
                    const char e = s[++j];
                    text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                } else {
                    text += s[j];
                }
            }
            if (j >= s.size()) fail("unexpected end of string");
            out.push_back({Token::Kind::Str, text, Json(text)});
            i = j + 1;
        } else {
            // Two-character operators come before the one-character ones because the first match
            // wins; otherwise <= would be read as < and then =.
            static const char* ops[] = {"==", "!=", "<=", ">=", "//", "**", "<", ">", "+", "-",
                                        "*",  "/",  "%",  "~",  "(",  ")",  "[", "]", "{", "}",
                                        ",",  ".",  ":",  "|",  "="};
            bool matched = false;
            for (const char* op : ops) {
                const size_t n = std::char_traits<char>::length(op);
                if (s.compare(i, n, op) == 0) {
                    out.push_back({Token::Kind::Op, op, {}});
                    i += n;
                    matched = true;
                    break;
                }
            }
            if (!matched) fail(fmt::format("unexpected char '{}'", c));
        }
    }
    out.push_back({Token::Kind::End, "", {}});
    return out;
}

// A recursive-descent parser over the tokens of one tag. Its methods call each other from the
// loosest binding to the tightest: or, and, not, comparison, + and -, ~, the multiplying
// operators, then signs, filters and postfixes. Parser also uses it to read tag names and
// statement keywords.
class ExprParser {
  public:
    // depth and limits are kept as references and must outlive this object. Parser passes its own
    // counter to each expression it parses.
    ExprParser(std::vector<Token> tokens, int line, int& depth, const Limits& limits)
        : t_(std::move(tokens)), line_(line), depth_(depth), limits_(limits) {}

    ExprP parse() { return parseOr(); }
    bool atEnd() const { return peek().kind == Token::Kind::End; }
    // Past the end this keeps giving the End token, so looking ahead needs no bounds check. It
    // relies on a list with at least one token, since size() - 1 would wrap on an empty one.
    const Token& peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
    bool isName(const char* name, size_t ahead = 0) const {
        return peek(ahead).kind == Token::Kind::Name && peek(ahead).text == name;
    }
    bool isOp(const char* op) const { return peek().kind == Token::Kind::Op && peek().text == op; }
    Token next() { return t_[std::min(i_++, t_.size() - 1)]; }
    std::string expectName() {
        if (peek().kind != Token::Kind::Name) fail("expected a name, got '" + peek().text + "'");
        return next().text;
    }
    void expectOp(const char* op) {
        if (!isOp(op)) fail(fmt::format("expected '{}', got '{}'", op, peek().text));
        next();
    }
    void expectEnd() {
        if (!atEnd()) fail("expected end of tag, got '" + peek().text + "'");
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw TemplateSyntaxError(fmt::format("{} (line {})", what, line_));
    }

  private:
    // Counts one level of recursion for its lifetime, so that deeply nested input is refused
    // before it uses up the stack. When the constructor throws, the destructor doesn't run and the
    // count stays raised; this doesn't matter, as the exception ends the whole compile.
    struct Deeper {
        Deeper(int& d, const Limits& l, int line) : d_(d) {
            if (++d_ > l.maxNesting)
                throw TemplateLimitError(
                    fmt::format("Template nesting exceeds {} levels (line {})", l.maxNesting, line));
        }
        ~Deeper() { --d_; }
        int& d_;
    };

    ExprP make(Expr::Kind kind, std::string name = {}) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->name = std::move(name);
        e->line = line_;
        return e;
    }
    ExprP two(Expr::Kind kind, std::string name, ExprP a, ExprP b) {
        auto e = make(kind, std::move(name));
        e->kids.push_back(std::move(a));
        e->kids.push_back(std::move(b));
        return e;
    }

    ExprP parseOr() {
        ExprP left = parseAnd();
        // Looping instead of recursing groups the operators to the left: a or b or c becomes (a or
        // b) or c. The other binary levels work the same way.
        while (isName("or")) {
            next();
            left = two(Expr::Kind::Or, "or", std::move(left), parseAnd());
        }
        return left;
    }
    ExprP parseAnd() {
        ExprP left = parseNot();
        while (isName("and")) {
            next();
            left = two(Expr::Kind::And, "and", std::move(left), parseNot());
        }
        return left;
    }
    ExprP parseNot() {
        if (isName("not")) {
            // This recursion doesn't pass through parseUnary, so a chain of not needs its own
            // depth count.
            Deeper d(depth_, limits_, line_);
            next();
            auto e = make(Expr::Kind::Not);
            e->kids.push_back(parseNot());
            return e;
        }
        return parseCompare();
    }
    ExprP parseCompare() {
        ExprP left = parseMath1();
        for (;;) {
            std::string op;
            if (peek().kind == Token::Kind::Op &&
                (isOp("==") || isOp("!=") || isOp("<") || isOp(">") || isOp("<=") || isOp(">="))) {
                op = next().text;
            } else if (isName("in")) {
                next();
                op = "in";
            } else if (isName("not") && isName("in", 1)) {
                // Both names were checked before either is consumed, so a not without in stays in
                // place for the caller.
                next();
                next();
                op = "not in";
            } else {
                return left;
            }
            left = two(Expr::Kind::Compare, op, std::move(left), parseMath1());
        }
    }
    ExprP parseMath1() {
        // ~ binds tighter than + and -, so 1 + 2 ~ 3 groups as 1 + (2 ~ 3).
        ExprP left = parseConcat();
        while (isOp("+") || isOp("-")) {
            std::string op = next().text;
            left = two(Expr::Kind::Binary, op, std::move(left), parseConcat());
        }
        return left;
    }
    ExprP parseConcat() {
        ExprP left = parseMath2();
        while (isOp("~")) {
            next();
            left = two(Expr::Kind::Binary, "~", std::move(left), parseMath2());
        }
        return left;
    }
    ExprP parseMath2() {
        ExprP left = parseUnary();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            std::string op = next().text;
            left = two(Expr::Kind::Binary, op, std::move(left), parseUnary());
        }
        return left;
    }
    ExprP parseUnary() {
        // Operands are reached through here, and the count is held while parsePrimary runs, so
        // nested parentheses and lists are counted too: ((x)) reaches three levels.
        Deeper d(depth_, limits_, line_);
        if (isOp("-") || isOp("+")) {
            std::string op = next().text;
            auto e = make(Expr::Kind::Unary, op);
            e->kids.push_back(parseUnary());
            return e;
        }
        ExprP node = parsePostfix(parsePrimary());
        // Each filter wraps the value so far, so a.b|string becomes a Filter over the Attr. The
        // empty parentheses are optional, and a filter name other than string already fails at
        // compile time.
        while (isOp("|")) {
            next();
            std::string filter = expectName();
            if (filter != "string") fail("No filter named '" + filter + "'.");
            auto f = make(Expr::Kind::Filter, filter);
            f->kids.push_back(std::move(node));
            if (isOp("(")) {
                next();
                expectOp(")");
            }
            node = parsePostfix(std::move(f));
        }
        return node;
    }
    ExprP parsePrimary() {
        const Token tok = next();
        switch (tok.kind) {
            case Token::Kind::Name: {
                // These words become literals, so exprLoads doesn't take them for variables.
                static const std::map<std::string, Json> words = {
                    {"true", true},   {"True", true},  {"false", false},
                    {"False", false}, {"none", nullptr}, {"None", nullptr}};
                if (auto w = words.find(tok.text); w != words.end()) {
                    auto e = make(Expr::Kind::Literal);
                    e->value = w->second;
                    return e;
                }
                return make(Expr::Kind::Name, tok.text);
            }
            case Token::Kind::Int:
            case Token::Kind::Float: {
                auto e = make(Expr::Kind::Literal);
                e->value = tok.value;
                return e;
            }
            case Token::Kind::Str: {
                // Adjacent string literals join, so 'a' 'b' is the single text ab.
                std::string text = tok.text;
                while (peek().kind == Token::Kind::Str) text += next().text;
                auto e = make(Expr::Kind::Literal);
                e->value = text;
                return e;
            }
            case Token::Kind::Op:
                if (tok.text == "(") {
                    ExprP inner = parseOr();
                    expectOp(")");
                    return inner;
                }
                if (tok.text == "[") {
                    auto list = make(Expr::Kind::List);
                    // Testing for the bracket before each item allows an empty list and a comma
                    // after the last item, as in [1, 2,].
                    while (!isOp("]")) {
                        list->kids.push_back(parseOr());
                        if (!isOp(",")) break;
                        next();
                    }
                    expectOp("]");
                    return list;
                }
                break;
            case Token::Kind::End:
                fail("unexpected end of expression");
        }
        fail("unexpected '" + tok.text + "'");
    }
    // Wraps node once per suffix, from the inside out: a.b[0](x) becomes a Call whose first kid is
    // the Item over the Attr, followed by the argument x.
    ExprP parsePostfix(ExprP node) {
        for (;;) {
            if (isOp(".")) {
                next();
                // An integer after the dot is an index: a.0 builds the same Item as a[0].
                if (peek().kind == Token::Kind::Int) {
                    auto lit = make(Expr::Kind::Literal);
                    lit->value = next().value;
                    node = two(Expr::Kind::Item, "", std::move(node), std::move(lit));
                } else {
                    auto attr = make(Expr::Kind::Attr, expectName());
                    attr->kids.push_back(std::move(node));
                    node = std::move(attr);
                }
            } else if (isOp("[")) {
                next();
                ExprP key = parseOr();
                expectOp("]");
                node = two(Expr::Kind::Item, "", std::move(node), std::move(key));
            } else if (isOp("(")) {
                // Held for this call only, so calls nested in arguments add up while a chain such
                // as f()() doesn't.
                Deeper d(depth_, limits_, line_);
                next();
                auto call = make(Expr::Kind::Call);
                call->kids.push_back(std::move(node));
                while (!isOp(")")) {
                    call->kids.push_back(parseOr());
                    if (!isOp(",")) break;
                    next();
                }
                expectOp(")");
                node = std::move(call);
            } else {
                return node;
            }
        }
    }

    std::vector<Token> t_;
    size_t i_ = 0;
    int line_;
    int& depth_;
    const Limits& limits_;
};

// ---- statements ----------------------------------------------------------------------

class Parser {
  public:
    // parseBody and parseStatement build the tree by calling each other, with at_ as their shared
    // position: when a nested body returns, the outer one goes on behind its end tag. limits is
    // held by reference and must outlive the parser.
    Parser(std::vector<Segment> segs, const Limits& limits) : segs_(std::move(segs)), limits_(limits) {}

    Body parseTemplate() {
        // No end tag is accepted at the top level, so a stray endif or else goes to parseStatement
        // and is reported as unknown.
        std::string end;
        Body body = parseBody({}, end);
        return body;
    }

  private:
    ExprParser exprOf(const std::string& text, int line) {
        return ExprParser(tokenize(text, line), line, depth_, limits_);
    }

    // Nodes up to one of `ends` (its name is left in `endTag`, its parser in `endExpr`).
    Body parseBody(const std::vector<std::string>& ends, std::string& endTag) {
        // The template's own body counts as the first level: with maxNesting 2, an if is allowed
        // but an if inside it throws.
        if (++blockDepth_ > limits_.maxNesting)
            throw TemplateLimitError(fmt::format("Template nesting exceeds {} levels (line {})",
                                                 limits_.maxNesting, line_));
        Body body;
        while (at_ < segs_.size()) {
            const Segment& seg = segs_[at_++];
            line_ = seg.line;
            if (seg.kind == Segment::Kind::Data) {
                auto n = std::make_unique<Node>();
                n->kind = Node::Kind::Text;
                n->text = seg.text;
                body.push_back(std::move(n));
                continue;
            }
            ExprParser p = exprOf(seg.text, seg.line);
            if (seg.kind == Segment::Kind::Var) {
                auto n = std::make_unique<Node>();
                n->kind = Node::Kind::Output;
                n->line = seg.line;
                n->expr = p.parse();
                p.expectEnd();
                body.push_back(std::move(n));
                continue;
            }
            const std::string tag = p.expectName();
            if (std::find(ends.begin(), ends.end(), tag) != ends.end()) {
                // The end tag's parser is kept with the tag name already consumed, so the caller
                // can read what follows, such as the condition of an elif. The next end tag
                // replaces it, so the caller must finish with it before parsing another body.
                endTag = tag;
                endParser_ = std::make_unique<ExprParser>(std::move(p));
                --blockDepth_;
                return body;
            }
            body.push_back(parseStatement(tag, p, seg.line));
        }
        // The last entry of ends is the tag that closes the block, so an unclosed if is reported
        // as missing endif, although elif or else could also come next.
        if (!ends.empty())
            throw TemplateSyntaxError(fmt::format(
                "Unexpected end of template, expected '{}' (line {})", ends.back(), line_));
        --blockDepth_;
        return body;
    }

    std::unique_ptr<Node> parseStatement(const std::string& tag, ExprParser& p, int line) {
        auto n = std::make_unique<Node>();
        n->line = line;
        std::string end;
        if (tag == "if") {
            n->kind = Node::Kind::If;
            n->conditions.push_back(p.parse());
            p.expectEnd();
            for (;;) {
                n->branches.push_back(parseBody({"elif", "else", "endif"}, end));
                if (end == "elif") {
                    // The condition is added before the loop reads its branch, which keeps
                    // conditions and branches the same length; analyze pairs them by index.
                    n->conditions.push_back(endParser_->parse());
                    endParser_->expectEnd();
                    continue;
                }
                endParser_->expectEnd();
                if (end == "else") {
                    // Only endif is accepted from here on, so a second else or a late elif is an
                    // unknown tag.
                    n->otherwise = parseBody({"endif"}, end);
                    endParser_->expectEnd();
                }
                return n;
            }
        }
        if (tag == "for") {
            n->kind = Node::Kind::For;
            n->targets.push_back(p.expectName());
            while (p.isOp(",")) {
                p.next();
                n->targets.push_back(p.expectName());
            }
            if (!p.isName("in")) p.fail("expected 'in'");
            p.next();
            n->expr = p.parse();
            p.expectEnd();
            // A loop has exactly one branch, its body; analyze reads it as branches[0].
            n->branches.push_back(parseBody({"else", "endfor"}, end));
            endParser_->expectEnd();
            if (end == "else") {
                n->otherwise = parseBody({"endfor"}, end);
                endParser_->expectEnd();
            }
            return n;
        }
        if (tag == "set") {
            n->text = p.expectName();
            // The = decides the form: with it, the value is an expression inside the tag; without
            // it, the value is the body up to endset.
            if (p.isOp("=")) {
                p.next();
                n->kind = Node::Kind::Set;
                n->expr = p.parse();
                p.expectEnd();
                return n;
            }
            p.expectEnd();
            n->kind = Node::Kind::SetBlock;
            n->branches.push_back(parseBody({"endset"}, end));
            endParser_->expectEnd();
            return n;
        }
        // These tags keep only their name. What follows is tokenized but not parsed, and names in
        // it aren't reported as free, since analyze passes over Loader nodes.
        if (tag == "include" || tag == "import" || tag == "from" || tag == "extends") {
            n->kind = Node::Kind::Loader;
            n->text = tag;
            return n;
        }
        throw TemplateSyntaxError(fmt::format("Encountered unknown tag '{}'. (line {})", tag, line));
    }

    std::vector<Segment> segs_;
    size_t at_ = 0;
    int line_ = 1;
    int depth_ = 0;       // expression nesting
    int blockDepth_ = 0;  // statement nesting
    const Limits& limits_;
    std::unique_ptr<ExprParser> endParser_;  // the parser of the last end tag
};

// ---- free names ----------------------------------------------------------------------

bool isGlobal(const std::string& name) {
    // Reading one of these names doesn't list it among the template's free names, even when the
    // template hasn't set it.
    return name == "range" || name == "dict" || name == "lipsum" || name == "cycler" ||
           name == "joiner" || name == "namespace";
}

void exprLoads(const Expr& e, const std::set<std::string>& scope, std::set<std::string>& free) {
    // Only Name nodes read a variable. Attribute and filter names sit in the same field but don't
    // count, so user.name adds just user.
    if (e.kind == Expr::Kind::Name && !scope.count(e.name) && !isGlobal(e.name))
        free.insert(e.name);
    for (const auto& k : e.kids) exprLoads(*k, scope, free);
}

void analyze(const Body& body, std::set<std::string>& scope, std::set<std::string>& free) {
    // Statements are walked in source order while scope grows, so a name read before the tag that
    // sets it is free even though it is set later.
    for (const auto& n : body) {
        switch (n->kind) {
            case Node::Kind::Text:
            case Node::Kind::Loader:
                break;
            case Node::Kind::Output:
                exprLoads(*n->expr, scope, free);
                break;
            case Node::Kind::Set:
                // The value is examined before the name is bound, so set x = x + 1 reports x when
                // nothing has set it earlier.
                exprLoads(*n->expr, scope, free);
                scope.insert(n->text);
                break;
            case Node::Kind::SetBlock: {
                // A copy, so names set inside the block don't reach the code after it; only the
                // block's target does.
                std::set<std::string> inner = scope;
                analyze(n->branches[0], inner, free);
                scope.insert(n->text);
                break;
            }
            case Node::Kind::If: {
                // A name set in every branch is defined after the if; one set in only
                // some of them is read from the arguments when the others run.
                std::vector<std::set<std::string>> after;
                for (size_t i = 0; i < n->branches.size(); ++i) {
                    exprLoads(*n->conditions[i], scope, free);
                    // Each branch starts from the scope before the if, because what one branch
                    // sets isn't there when another runs.
                    after.push_back(scope);
                    analyze(n->branches[i], after.back(), free);
                }
                // The else path counts even when the template has none: its empty body leaves the
                // scope as it was, so a name set only in the if branch isn't set everywhere.
                after.push_back(scope);
                analyze(n->otherwise, after.back(), free);
                std::set<std::string> added;
                for (const auto& s : after)
                    for (const auto& name : s)
                        if (!scope.count(name)) added.insert(name);
                // With x set in both the if and the else, x just joins scope. Set in the if alone,
                // it is also free. Since it is recorded by then, later reads have nothing to add.
                for (const auto& name : added) {
                    bool everywhere = true;
                    for (const auto& s : after) everywhere = everywhere && s.count(name);
                    if (!everywhere) free.insert(name);
                    scope.insert(name);
                }
                break;
            }
            case Node::Kind::For: {
                exprLoads(*n->expr, scope, free);
                std::set<std::string> inner = scope;
                // The targets and loop are bound after the iterable was examined, so for x in x
                // still reports the outer x.
                inner.insert(n->targets.begin(), n->targets.end());
                inner.insert("loop");
                analyze(n->branches[0], inner, free);
                // The else part starts from the outer scope, without the loop variables or the
                // names set in the body.
                std::set<std::string> otherwise = scope;
                analyze(n->otherwise, otherwise, free);
                break;
            }
        }
    }
}

}  // namespace

CompiledTemplate compile(std::string_view source, const Settings& settings) {
    std::string src(source);
    // One final line ending is dropped, either \n or \r\n, so "a\n\n" keeps one newline.
    if (!src.empty() && src.back() == '\n') {
        src.pop_back();
        if (!src.empty() && src.back() == '\r') src.pop_back();
    }
    auto nodes = std::make_shared<CompiledNodes>();
    // The limits must be copied in before the parser is built, because it refers to this copy
    // while it runs.
    nodes->limits = settings.limits;
    Parser parser(segments(src, settings), nodes->limits);
    nodes->body = parser.parseTemplate();
    // Nothing is bound at the start, so a name the template reads before binding it ends up in
    // undeclared, apart from the globals.
    std::set<std::string> scope;
    analyze(nodes->body, scope, nodes->undeclared);
    CompiledTemplate t;
    t.nodes_ = std::move(nodes);
    return t;
}

const std::set<std::string>& CompiledTemplate::undeclaredVariables() const {
    // The set was filled by compile and lives in the nodes, so the reference is valid only as long
    // as they are. nodes_ must be set, as compile does.
    return nodes_->undeclared;
}

}  // namespace kx::trading::tmpl
