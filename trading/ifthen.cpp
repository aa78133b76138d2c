#include "trading/ifthen.hpp"

#include "trading/ifthen_direct.hpp"
#include "trading/ifthen_errors.hpp"
#include "trading/orderlang_lex.hpp"

namespace kx::trading {

IfThenIntentP IfThen::parse(std::string_view text) const {
    TreeToIfThen transformer(strip(text));
    const std::string& body = transformer.dst->request;
    // Most texts are read in one pass, and their records built straight from
    // the cells of that reading; the others are searched for their tree.
    if (body.size() < ParseMemo::kMaxTextSize) {
        uint32_t root = 0;
        if (const ParseMemo::Cell* cells = ifthen_cells::readDirect(body, root))
            return transformer.transform(cells, root);
    }
    IfThenNodeP tree = ifthen_cells::searchOnly(body);
    return transformer.transform(*tree);
}

}  // namespace kx::trading
