/*
 * Turns the text of an environment file into key and value pairs and puts them into the process
 * environment. The parser makes one forward pass: run() calls entry() until the text is used up,
 * and entry() reads the key and hands the value to quoted() or unquoted(). All of them share one
 * position, which must end up past the current line whether the entry was accepted or dropped.
 */
#include "app/helpers/dotenv.hpp"

#include <sys/stat.h>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kx::app {
namespace {

// Carriage return counts as blank, so files with CRLF line ends parse the same; line feed does
// not, since it ends an entry.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool validKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-'))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

class Parser {
  public:
    explicit Parser(std::string_view text) : t_(text) {}

    DotenvEntries run() {
        DotenvEntries out;
        while (pos_ < t_.size()) {
            // entry() moves the position forward even when it rejects a line, which is what ends
            // this loop.
            std::string key, value;
            if (entry(key, value)) out.emplace_back(std::move(key), std::move(value));
        }
        return out;
    }

  private:
    std::string_view t_;
    size_t pos_ = 0;

    bool atEnd() const { return pos_ >= t_.size(); }
    char peek() const { return t_[pos_]; }
    void skipBlanks() {
        while (!atEnd() && isBlank(peek())) ++pos_;
    }
    void skipLine() {
        while (!atEnd() && peek() != '\n') ++pos_;
        if (!atEnd()) ++pos_;
    }
    // The rest of the line after a value must be blank or a comment.
    bool lineEnds() {
        skipBlanks();
        bool ok = atEnd() || peek() == '\n' || peek() == '#';
        // Moves on either way, so trailing text such as KEY="a" b drops this entry but not the
        // next one.
        skipLine();
        return ok;
    }

    bool entry(std::string& key, std::string& value) {
        skipBlanks();
        if (atEnd()) return false;
        if (peek() == '\n' || peek() == '#') {
            skipLine();
            return false;
        }
        size_t eol = t_.find('\n', pos_);
        std::string_view line = t_.substr(pos_, eol == std::string_view::npos ? eol : eol - pos_);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            skipLine();
            return false;
        }
        std::string_view k = trim(line.substr(0, eq));
        // The prefix needs a blank after it, so export=1 defines a key named export.
        if (k.substr(0, 7) == "export " || k.substr(0, 7) == "export\t") k = trim(k.substr(7));
        if (!validKey(k)) {
            skipLine();
            return false;
        }
        key = std::string(k);
        // eq counts from the position, which has not moved since the line was cut. The blanks
        // skipped next exclude the line feed, so KEY= alone gives an empty value, not the next
        // line's text.
        pos_ += eq + 1;
        skipBlanks();
        if (!atEnd() && (peek() == '\'' || peek() == '"')) return quoted(peek(), value);
        return unquoted(value);
    }

    bool quoted(char q, std::string& value) {
        size_t start = pos_++;
        while (!atEnd() && peek() != q) {
            char c = peek();
            ++pos_;
            // Both characters of an escape are consumed here, so an escaped quote does not end the
            // value. Unknown escapes keep their backslash.
            if (q == '"' && c == '\\' && !atEnd()) {
                char e = peek();
                ++pos_;
                switch (e) {
                    case 'n':
                        value += '\n';
                        break;
                    case 't':
                        value += '\t';
                        break;
                    case 'r':
                        value += '\r';
                        break;
                    case '"':
                        value += '"';
                        break;
                    case '\\':
                        value += '\\';
                        break;
                    default:
                        value += '\\';
                        value += e;
                        break;
                }
            } else if (q == '\'' && c == '\\' && !atEnd() && peek() == '\'') {
                value += '\'';
                ++pos_;
            } else {
                value += c;
            }
        }
        if (atEnd()) {  // unclosed quote: skip the line it began on
            // Going back to the opening quote lets the lines swallowed in search of a closing one
            // be parsed as entries of their own.
            pos_ = start;
            skipLine();
            value.clear();
            return false;
        }
        ++pos_;
        return lineEnds();
    }

    bool unquoted(std::string& value) {
        size_t start = pos_;
        while (!atEnd() && peek() != '\n') {
            // " #" starts a comment; a "#" inside a word does not.
            if (peek() == '#' && pos_ > start && isBlank(t_[pos_ - 1])) break;
            ++pos_;
        }
        value = std::string(trim(t_.substr(start, pos_ - start)));
        skipLine();
        return true;
    }
};

}  // namespace

DotenvEntries parseDotenv(std::string_view text) {
    return Parser(text).run();
}

bool loadDotenv(const std::string& path, bool override) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    // For a variable not set before, a duplicate key keeps its first value without override and
    // its last value with it.
    for (const auto& [k, v] : parseDotenv(ss.str()))
        ::setenv(k.c_str(), v.c_str(), override ? 1 : 0);
    return true;
}

}  // namespace kx::app
