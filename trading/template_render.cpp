// The template engine's renderer: values, Python-style text forms, and the
// evaluation of the parsed statements within the engine's limits.

#include <cctype>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "trading/ascii_case.hpp"
#include "trading/ifthen_value.hpp"
#include "trading/template_ast.hpp"

namespace kx::trading::tmpl {

namespace {

std::string typeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "NoneType";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "int";
        case Json::value_t::number_float: return "float";
        case Json::value_t::string: return "str";
        case Json::value_t::array: return "list";
        case Json::value_t::object: return "dict";
        default: return "object";
    }
}

// Quotes with ' unless the text holds a ' and no ", so it's becomes "it's". A text with both kinds
// keeps ' as the delimiter and gets a backslash before every ' in it.
std::string reprText(const std::string& s) {
    const char q = s.find('\'') != std::string::npos && s.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        if (c == '\\' || c == q) out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out + q;
}

}  // namespace

// A text is quoted here but bare in pyStr(), so a prints as a on its own and as 'a' inside a list.
// Containers recurse through this function, which keeps nested texts quoted.
std::string pyRepr(const Json& v) {
    if (v.is_string()) return reprText(v.get<std::string>());
    if (v.is_array()) {
        std::string out = "[";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + pyRepr(v[i]);
        return out + "]";
    }
    if (v.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, x] : v.items()) {
            out += (first ? "" : ", ") + reprText(k) + ": " + pyRepr(x);
            first = false;
        }
        return out + "}";
    }
    return pyStr(v);
}

std::string pyStr(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer: return std::to_string(v.get<int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
        case Json::value_t::number_float: return doubleText(v.get<double>());
        case Json::value_t::string: return v.get<std::string>();
        default: return pyRepr(v);
    }
}

namespace {

// A value while rendering: JSON, undefined (with the message its misuse gives), or a
// bound method of a map or text.
struct Val {
    Val() = default;
    Val(Json v) : j(std::move(v)) {}  // NOLINT: a plain value
    Json j;
    bool undefined = false;
    std::string hint;
    std::string method;  // with j the receiver
    bool range = false;  // the global range()

    // Stores the message now and throws nothing. undefinedUse() raises it if the value is misused
    // later, while printing, testing and iterating check the flag and carry on.
    static Val undef(std::string why) {
        Val v;
        v.undefined = true;
        v.hint = std::move(why);
        return v;
    }
};

bool isNum(const Json& v) {
    return v.is_number() || v.is_boolean();
}
double num(const Json& v) {
    return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
}
bool isInt(const Json& v) {
    return v.is_number_integer() || v.is_number_unsigned() || v.is_boolean();
}
int64_t integer(const Json& v) {
    return v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<int64_t>();
}

// Follows Python: zero, null and empty values are false, but the text "0" and the list [0] are
// true. The flags come first because j says nothing about them.
bool truthy(const Val& v) {
    if (v.undefined) return false;
    if (!v.method.empty() || v.range) return true;
    const Json& j = v.j;
    switch (j.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return j.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return j.get<int64_t>() != 0;
        case Json::value_t::number_float: return j.get<double>() != 0.0;
        case Json::value_t::string: return !j.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !j.empty();
        default: return true;
    }
}

// Undefined equals another undefined but not null. Numbers and booleans are compared as doubles,
// so 1 == 1.0 and True == 1 hold; other pairs go to the JSON library's comparison.
bool equal(const Val& a, const Val& b) {
    if (a.undefined || b.undefined) return a.undefined && b.undefined;
    if (isNum(a.j) && isNum(b.j)) return num(a.j) == num(b.j);
    return a.j == b.j;
}

class Renderer {
  public:
    Renderer(const CompiledNodes& nodes, const Json& vars) : nodes_(nodes), vars_(vars) {}

    std::string run() {
        std::string out;
        body(nodes_.body, out);
        return out;
    }

  private:
    // Counts statements, expressions and loop passes together over the whole render, nested ones
    // included. The counter goes up before the test, so exactly maxSteps steps pass and the next
    // one throws.
    void step() {
        if (++steps_ > nodes_.limits.maxSteps)
            throw TemplateLimitError(
                fmt::format("Template rendering exceeds {} steps", nodes_.limits.maxSteps));
    }
    // Tests the size before the text grows. The limit applies to the text passed as out, so a
    // captured set block is measured on its own, and again when it is printed.
    void append(std::string& out, const std::string& text) {
        if (out.size() + text.size() > nodes_.limits.maxOutput)
            throw TemplateLimitError(
                fmt::format("Template output exceeds {} bytes", nodes_.limits.maxOutput));
        out += text;
    }
    [[noreturn]] static void undefinedUse(const Val& v) { throw UndefinedError(v.hint); }
    static Json plain(const Val& v) {
        if (v.undefined) undefinedUse(v);
        return v.j;
    }

    // Searches the innermost frame first, then the caller's variables, then the built-in range. A
    // set or loop name therefore hides a variable, and a variable named range hides the function.
    // A name found nowhere gives an undefined value, not an exception.
    Val lookup(const std::string& name) const {
        for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
            if (auto it = f->find(name); it != f->end()) return Val{it->second};
        if (vars_.is_object())
            if (auto it = vars_.find(name); it != vars_.end()) return Val{*it};
        if (name == "range") {
            Val r;
            r.range = true;
            return r;
        }
        return Val::undef(fmt::format("'{}' is undefined", name));
    }
    // Writes to the innermost frame even when an outer one has the name. A set inside a for
    // therefore ends with its pass, while one inside an if stays, since if opens no frame. Outside
    // any block the bottom frame is made on first use.
    void assign(const std::string& name, Json v) {
        if (frames_.empty()) frames_.emplace_back();
        frames_.back()[name] = std::move(v);
    }

    void body(const Body& nodes, std::string& out) {
        for (const auto& n : nodes) node(*n, out);
    }

    void node(const Node& n, std::string& out) {
        step();
        switch (n.kind) {
            case Node::Kind::Text:
                append(out, n.text);
                return;
            case Node::Kind::Output: {
                // An undefined value prints as nothing. The check has to come before text(), which
                // would turn its null j into None.
                Val v = eval(*n.expr);
                if (!v.undefined) append(out, text(v));
                return;
            }
            case Node::Kind::Set:
                assign(n.text, plainValue(eval(*n.expr)));
                return;
            case Node::Kind::SetBlock: {
                std::string captured;
                // The extra frame keeps names set inside the block from leaking out. It is popped
                // before assign(), so that the block's own name lands in the enclosing frame.
                frames_.emplace_back();
                body(n.branches[0], captured);
                frames_.pop_back();
                assign(n.text, Json(captured));
                return;
            }
            case Node::Kind::If:
                for (size_t i = 0; i < n.conditions.size(); ++i) {
                    if (truthy(eval(*n.conditions[i]))) {
                        body(n.branches[i], out);
                        return;
                    }
                }
                body(n.otherwise, out);
                return;
            case Node::Kind::For:
                loop(n, out);
                return;
            case Node::Kind::Loader:
                // Thrown when the statement is reached, so an include in a branch that is not
                // taken does not stop the render.
                throw TemplateLoaderError("no loader for this environment specified");
        }
    }

    // An undefined value assigned stays undefined for later reads.
    Json plainValue(const Val& v) {
        if (v.undefined) return Json();
        if (!v.method.empty() || v.range) throw TemplateTypeError("cannot assign a function");
        return v.j;
    }

    std::string text(const Val& v) {
        if (!v.method.empty() || v.range) return "<built-in method " + v.method + ">";
        return pyStr(v.j);
    }

    // Copies the elements into items first, so a set in the body cannot change the sequence being
    // walked. A map yields its keys. An undefined value yields nothing and, like an empty
    // collection, leads to the else body.
    void loop(const Node& n, std::string& out) {
        Val seq = eval(*n.expr);
        std::vector<Json> items;
        if (!seq.undefined) {
            const Json& j = seq.j;
            if (j.is_array()) {
                items.assign(j.begin(), j.end());
            } else if (j.is_object()) {
                for (const auto& [k, v] : j.items()) items.emplace_back(k);
            } else if (j.is_string()) {
                for (char c : j.get<std::string>()) items.emplace_back(std::string(1, c));
            } else {
                throw TemplateTypeError("'" + typeName(j) + "' object is not iterable");
            }
        }
        if (items.empty()) {
            body(n.otherwise, out);
            return;
        }
        const int64_t length = static_cast<int64_t>(items.size());
        for (int64_t i = 0; i < length; ++i) {
            step();
            // A new frame for each pass drops the names that the previous pass set.
            frames_.emplace_back();
            // This reference holds until body() runs: a nested block may grow frames_ and move its
            // elements, so the frame has to be filled before that.
            auto& frame = frames_.back();
            const Json& item = items[static_cast<size_t>(i)];
            if (n.targets.size() == 1) {
                frame[n.targets[0]] = item;
            } else {
                // With several names, an item must be a list of exactly that length, as in "for k,
                // v in m.items()", where an item is [key, value]. A single name takes the item
                // whole, list or not.
                if (!item.is_array() || item.size() != n.targets.size())
                    throw TemplateTypeError(fmt::format("cannot unpack into {} names", n.targets.size()));
                for (size_t t = 0; t < n.targets.size(); ++t) frame[n.targets[t]] = item[t];
            }
            // Written after the targets, so loop wins over a target of that name. With 3 items the
            // first pass has index 1, index0 0, revindex 3 and revindex0 2; the last has index 3
            // and revindex 1. An inner for hides the outer loop value until its frame is popped.
            frame["loop"] = Json{{"index", i + 1},       {"index0", i},
                                 {"revindex", length - i}, {"revindex0", length - i - 1},
                                 {"first", i == 0},        {"last", i == length - 1},
                                 {"length", length}};
            body(n.branches[0], out);
            frames_.pop_back();
        }
    }

    Val eval(const Expr& e) {
        step();
        switch (e.kind) {
            case Expr::Kind::Literal: return Val{e.value};
            case Expr::Kind::Name: return lookup(e.name);
            case Expr::Kind::List: {
                Json list = Json::array();
                for (const auto& k : e.kids) list.push_back(plainValue(eval(*k)));
                return Val{list};
            }
            case Expr::Kind::Attr: return attribute(eval(*e.kids[0]), e.name);
            case Expr::Kind::Item: return item(eval(*e.kids[0]), eval(*e.kids[1]));
            case Expr::Kind::Call: return call(e);
            case Expr::Kind::Filter: {
                Val v = eval(*e.kids[0]);
                return Val{Json(v.undefined ? std::string() : text(v))};
            }
            case Expr::Kind::Not: return Val{Json(!truthy(eval(*e.kids[0])))};
            case Expr::Kind::And: {
                // The result is the deciding operand itself, not a boolean: "0 and 5" gives 0, "2
                // and 5" gives 5. The right side is skipped when the left is false, so "x and x.y"
                // raises nothing for an undefined x.
                Val a = eval(*e.kids[0]);
                return truthy(a) ? eval(*e.kids[1]) : a;
            }
            case Expr::Kind::Or: {
                Val a = eval(*e.kids[0]);
                return truthy(a) ? a : eval(*e.kids[1]);
            }
            case Expr::Kind::Unary: {
                Json v = plain(eval(*e.kids[0]));
                if (!isNum(v))
                    throw TemplateTypeError("bad operand type for unary " + e.name + ": '" +
                                            typeName(v) + "'");
                if (e.name == "+") return Val{v};
                return isInt(v) ? Val{Json(-integer(v))} : Val{Json(-num(v))};
            }
            case Expr::Kind::Compare: return compare(e.name, eval(*e.kids[0]), eval(*e.kids[1]));
            case Expr::Kind::Binary: return binary(e.name, eval(*e.kids[0]), eval(*e.kids[1]));
        }
        return {};
    }

    // A map's own entry wins over a method of the same name, so a map with a key "items" gives
    // that entry. A missing name gives undefined, which fails at the next access: with b missing,
    // a.b prints nothing and a.b.c throws the message about b.
    Val attribute(const Val& v, const std::string& name) {
        if (v.undefined) undefinedUse(v);
        const Json& j = v.j;
        if (j.is_object()) {
            if (auto it = j.find(name); it != j.end()) return Val{*it};
            if (name == "get" || name == "keys" || name == "values" || name == "items") {
                Val m{j};
                m.method = name;
                return m;
            }
        } else if (j.is_string() && (name == "upper" || name == "lower" || name == "strip")) {
            Val m{j};
            m.method = name;
            return m;
        }
        return Val::undef(fmt::format("'{} object' has no attribute '{}'", typeName(j), name));
    }

    // Looks at entries and elements but not at methods, so m["items"] finds a key or gives
    // undefined. An undefined key raises an error.
    Val item(const Val& v, const Val& key) {
        if (v.undefined) undefinedUse(v);
        const Json k = plain(key);
        const Json& j = v.j;
        if (j.is_object() && k.is_string()) {
            if (auto it = j.find(k.get<std::string>()); it != j.end()) return Val{*it};
        } else if ((j.is_array() || j.is_string()) && isInt(k)) {
            const int64_t size = j.is_array() ? static_cast<int64_t>(j.size())
                                              : static_cast<int64_t>(j.get<std::string>().size());
            int64_t i = integer(k);
            // Negative positions count from the end: with size 3, -1 becomes 2, while -4 becomes
            // -1, which fails the test below and gives undefined.
            if (i < 0) i += size;
            if (i >= 0 && i < size) {
                if (j.is_array()) return Val{j[static_cast<size_t>(i)]};
                return Val{Json(std::string(1, j.get<std::string>()[static_cast<size_t>(i)]))};
            }
        } else if (j.is_object() || j.is_array() || j.is_string()) {
            // a key of the wrong kind: no such entry
        } else {
            throw TemplateTypeError("'" + typeName(j) + "' object is not subscriptable");
        }
        return Val::undef(fmt::format("'{} object' has no attribute {}", typeName(j), pyRepr(k)));
    }

    // Arguments are evaluated before the callee is checked, so an error in an argument is reported
    // ahead of an undefined function. A plain value has an empty method name and falls through to
    // the last throw.
    Val call(const Expr& e) {
        Val callee = eval(*e.kids[0]);
        std::vector<Val> args;
        for (size_t i = 1; i < e.kids.size(); ++i) args.push_back(eval(*e.kids[i]));
        if (callee.undefined) undefinedUse(callee);
        if (callee.range) return range(args);
        const Json& self = callee.j;
        const std::string& m = callee.method;
        if (m == "get") {
            if (args.empty() || args.size() > 2)
                throw TemplateTypeError("get expected 1 or 2 arguments");
            const Json key = plain(args[0]);
            if (key.is_string())
                if (auto it = self.find(key.get<std::string>()); it != self.end()) return Val{*it};
            // Without a default the result is null, which prints as None and, unlike a missing
            // attribute, is a defined value.
            return args.size() == 2 ? args[1] : Val{Json()};
        }
        if (m == "keys" || m == "values" || m == "items") {
            Json out = Json::array();
            for (const auto& [k, x] : self.items()) {
                if (m == "keys") out.push_back(k);
                else if (m == "values") out.push_back(x);
                else out.push_back(Json::array({k, x}));
            }
            return Val{out};
        }
        if (m == "upper" || m == "lower" || m == "strip") {
            std::string s = self.get<std::string>();
            if (m == "strip") {
                // On a text of blanks alone, the first search gives npos and the erase removes
                // everything. The second search then also gives npos, and npos + 1 wraps to 0, so
                // nothing is left to cut.
                s.erase(0, s.find_first_not_of(" \t\r\n"));
                s.erase(s.find_last_not_of(" \t\r\n") + 1);
            } else {
                if (m == "upper")
                    upperInPlace(s);
                else
                    lowerInPlace(s);
            }
            return Val{Json(s)};
        }
        throw TemplateTypeError("'" + typeName(self) + "' object is not callable");
    }

    // One argument is the stop; two are start and stop; a third is the step. The stop itself is
    // left out: range(3) gives 0, 1, 2 and range(5, 0, -2) gives 5, 3, 1.
    Val range(const std::vector<Val>& args) {
        std::vector<int64_t> n;
        for (const auto& a : args) {
            Json j = plain(a);
            if (!isInt(j)) throw TemplateTypeError("range() takes whole numbers");
            n.push_back(integer(j));
        }
        if (n.empty() || n.size() > 3) throw TemplateTypeError("range expected 1 to 3 arguments");
        const int64_t start = n.size() == 1 ? 0 : n[0];
        const int64_t stop = n.size() == 1 ? n[0] : n[1];
        const int64_t stepBy = n.size() == 3 ? n[2] : 1;
        if (stepBy == 0) throw TemplateTypeError("range() arg 3 must not be zero");
        Json out = Json::array();
        for (int64_t i = start; stepBy > 0 ? i < stop : i > stop; i += stepBy) {
            // Elements cost no steps, so this check is what bounds a long range. Exactly maxRange
            // elements are allowed.
            if (out.size() >= nodes_.limits.maxRange)
                throw TemplateLimitError(
                    fmt::format("Template range exceeds {} elements", nodes_.limits.maxRange));
            out.push_back(i);
        }
        return Val{out};
    }

    Val compare(const std::string& op, const Val& a, const Val& b) {
        if (op == "==") return Val{Json(equal(a, b))};
        if (op == "!=") return Val{Json(!equal(a, b))};
        if (op == "in" || op == "not in") {
            bool found = false;
            // An undefined container holds nothing: in is false and not in is true, and the left
            // operand goes unchecked. With a defined container, an undefined left operand raises.
            if (!b.undefined) {
                const Json x = plain(a);
                const Json& y = b.j;
                if (y.is_string()) {
                    if (!x.is_string())
                        throw TemplateTypeError("'in <string>' requires string as left operand, not " +
                                                typeName(x));
                    found = y.get<std::string>().find(x.get<std::string>()) != std::string::npos;
                } else if (y.is_array()) {
                    for (const auto& el : y) found = found || equal(Val{x}, Val{el});
                } else if (y.is_object()) {
                    found = x.is_string() && y.contains(x.get<std::string>());
                } else {
                    throw TemplateTypeError("argument of type '" + typeName(y) + "' is not iterable");
                }
            }
            return Val{Json(op == "in" ? found : !found)};
        }
        const Json x = plain(a), y = plain(b);
        int order = 0;
        if (isNum(x) && isNum(y)) {
            order = num(x) < num(y) ? -1 : num(x) > num(y) ? 1 : 0;
            // NaN leaves order at 0, which would make <= and >= true; this return makes the four
            // ordering operators false.
            if (std::isnan(num(x)) || std::isnan(num(y))) return Val{Json(false)};
        } else if (x.is_string() && y.is_string()) {
            order = x.get<std::string>().compare(y.get<std::string>());
        } else {
            throw TemplateTypeError(fmt::format("'{}' not supported between instances of '{}' and '{}'",
                                                op, typeName(x), typeName(y)));
        }
        bool r = op == "<" ? order < 0 : op == ">" ? order > 0 : op == "<=" ? order <= 0 : order >= 0;
        return Val{Json(r)};
    }

    Val binary(const std::string& op, const Val& a, const Val& b) {
        if (op == "~") {
            std::string s = (a.undefined ? "" : text(a)) + (b.undefined ? "" : text(b));
            if (s.size() > nodes_.limits.maxOutput)
                throw TemplateLimitError(
                    fmt::format("Template output exceeds {} bytes", nodes_.limits.maxOutput));
            return Val{Json(s)};
        }
        const Json x = plain(a), y = plain(b);
        auto unsupported = [&]() -> Val {
            throw TemplateTypeError(fmt::format("unsupported operand type(s) for {}: '{}' and '{}'",
                                                op, typeName(x), typeName(y)));
        };
        if (op == "+") {
            // The left operand decides: a text or list there demands the same kind on the right,
            // while a number on the left of a text goes on to the unsupported error below.
            if (x.is_string() || x.is_array()) {
                if (x.type() != y.type())
                    throw TemplateTypeError(fmt::format(
                        "can only concatenate {} (not \"{}\") to {}", typeName(x), typeName(y),
                        typeName(x)));
                if (x.is_string()) {
                    std::string s = x.get<std::string>() + y.get<std::string>();
                    if (s.size() > nodes_.limits.maxOutput)
                        throw TemplateLimitError(fmt::format("Template output exceeds {} bytes",
                                                             nodes_.limits.maxOutput));
                    return Val{Json(s)};
                }
                Json out = x;
                for (const auto& el : y) out.push_back(el);
                return Val{out};
            }
        }
        if (op == "*" && ((x.is_string() && isInt(y)) || (isInt(x) && y.is_string()))) {
            const std::string s = x.is_string() ? x.get<std::string>() : y.get<std::string>();
            const int64_t times = std::max<int64_t>(0, x.is_string() ? integer(y) : integer(x));
            // Divides instead of multiplying so that a huge count cannot overflow. With a limit of
            // 4194304 bytes and a text of 3, up to 1398101 repeats pass.
            if (!s.empty() && static_cast<uint64_t>(times) > nodes_.limits.maxOutput / s.size())
                throw TemplateLimitError(
                    fmt::format("Template output exceeds {} bytes", nodes_.limits.maxOutput));
            std::string out;
            for (int64_t i = 0; i < times; ++i) out += s;
            return Val{Json(out)};
        }
        if (!isNum(x) || !isNum(y)) return unsupported();
        const bool ints = isInt(x) && isInt(y);
        if (op == "/" || op == "//" || op == "%") {
            // Tested before either kind of division, since integer division by zero is undefined
            // behaviour in C++. A single / then works on doubles, so 4 / 2 gives 2.0.
            if (num(y) == 0) throw TemplateTypeError("division by zero");
            if (op == "/") return Val{Json(num(x) / num(y))};
            if (ints) {
                // C++ cuts toward zero and Python rounds down, so the quotient drops by one when
                // there is a remainder and the signs differ. -7 // 2 goes from -3 to -4, and -7 %
                // 2 is -7 - (-4 * 2) = 1.
                int64_t q = integer(x) / integer(y);
                if ((integer(x) % integer(y) != 0) && ((integer(x) < 0) != (integer(y) < 0))) --q;
                return op == "//" ? Val{Json(q)} : Val{Json(integer(x) - q * integer(y))};
            }
            const double q = std::floor(num(x) / num(y));
            return op == "//" ? Val{Json(q)} : Val{Json(num(x) - q * num(y))};
        }
        if (ints) {
            int64_t r = 0;
            // The builtins report overflow instead of wrapping. The result is then worked out
            // again as a double below, so 9223372036854775807 + 1 gives an approximate value and
            // no error.
            const bool overflow =
                op == "+"   ? __builtin_add_overflow(integer(x), integer(y), &r)
                : op == "-" ? __builtin_sub_overflow(integer(x), integer(y), &r)
                            : __builtin_mul_overflow(integer(x), integer(y), &r);
            if (!overflow) return Val{Json(r)};
        }
        const double r = op == "+" ? num(x) + num(y) : op == "-" ? num(x) - num(y) : num(x) * num(y);
        return Val{Json(r)};
    }

    const CompiledNodes& nodes_;
    const Json& vars_;
    std::vector<std::map<std::string, Json>> frames_;
    size_t steps_ = 0;
};

}  // namespace

// Each call has its own renderer, so frames and the step count start afresh and nothing carries
// over from an earlier render.
std::string CompiledTemplate::render(const Json& vars) const {
    Renderer r(*nodes_, vars);
    return r.run();
}

}  // namespace kx::trading::tmpl
