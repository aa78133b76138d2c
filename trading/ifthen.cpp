#include "trading/ifthen.hpp"

#include "trading/orderlang_lex.hpp"

namespace kx::trading {

IfThenIntentP IfThen::parse(std::string_view text) const {
    std::string body = strip(text);
    IfThenNodeP tree = parseIfThenTree(body);
    TreeToIfThen transformer(std::move(body));  // the tree holds copies of its tokens
    return transformer.transform(*tree);
}

}  // namespace kx::trading
