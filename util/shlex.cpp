#include "util/shlex.hpp"

namespace kx::util {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Walks `text` by the splitting rules: out.add(piece) for the text of the current
// word, out.end() where a word ends.
template <class Out>
void walkWords(std::string_view text, Out& out) {
    bool inWord = false;  // a word has begun (it may still be empty: "")
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (isBlank(c)) {
            if (inWord) out.end();
            inWord = false;
            ++i;
        } else if (c == '\'') {
            size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) throw ShlexError("No closing quotation");
            out.add(text.substr(i + 1, close - i - 1));
            inWord = true;
            i = close + 1;
        } else if (c == '"') {
            inWord = true;
            ++i;
            for (;;) {
                if (i >= text.size()) throw ShlexError("No closing quotation");
                char d = text[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    out.add(text.substr(i + 1, 1));
                    i += 2;
                    continue;
                }
                if (d == '\\' && i + 1 >= text.size()) throw ShlexError("No closing quotation");
                out.add(text.substr(i, 1));
                ++i;
            }
        } else if (c == '\\') {
            if (i + 1 >= text.size()) throw ShlexError("No escaped character");
            out.add(text.substr(i + 1, 1));
            inWord = true;
            i += 2;
        } else {
            // A run of plain characters goes in at once.
            size_t j = i + 1;
            while (j < text.size() && !isBlank(text[j]) && text[j] != '\'' && text[j] != '"' &&
                   text[j] != '\\')
                ++j;
            out.add(text.substr(i, j - i));
            inWord = true;
            i = j;
        }
    }
    if (inWord) out.end();
}

}  // namespace

std::vector<std::string> shlexSplit(std::string_view text) {
    struct Words {
        std::vector<std::string> words;
        std::string word;
        void add(std::string_view piece) { word.append(piece); }
        void end() {
            words.push_back(std::move(word));
            word.clear();
        }
    } out;
    // A command's few words fit at once; longer texts grow as usual.
    if (!text.empty()) out.words.reserve(8);
    walkWords(text, out);
    return std::move(out.words);
}

size_t shlexWordCount(std::string_view text) {
    struct Count {
        size_t words = 0;
        void add(std::string_view) {}
        void end() { ++words; }
    } out;
    walkWords(text, out);
    return out.words;
}

}  // namespace kx::util
