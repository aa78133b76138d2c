#include "app/helpers/readablehtml.hpp"

#include <utility>
#include <vector>

#include <gumbo.h>

namespace kx::app {

namespace {

// The document's text pieces joined; an explicit stack, so deep nesting cannot
// exhaust the call stack.
std::string documentText(const GumboNode* root) {
    std::string out;
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                out += node->v.text.text;
                break;
            case GUMBO_NODE_DOCUMENT:
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                if (node->type != GUMBO_NODE_DOCUMENT && (node->v.element.tag == GUMBO_TAG_SCRIPT ||
                                                          node->v.element.tag == GUMBO_TAG_STYLE))
                    break;
                const GumboVector& kids = node->type == GUMBO_NODE_DOCUMENT
                                              ? node->v.document.children
                                              : node->v.element.children;
                for (unsigned i = kids.length; i-- > 0;)
                    stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
                break;
            }
            case GUMBO_NODE_COMMENT:
                break;
        }
    }
    return out;
}

// Length of the white space character at `i` (ASCII white space or a no-break
// space), 0 when there is none.
size_t spaceAt(const std::string& s, size_t i) {
    switch (s[i]) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '\f':
        case '\v':
            return 1;
        default:
            break;
    }
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) == 0xA0)
        return 2;
    return 0;
}

std::string collapseLineBreakRuns(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '\n') {
            out += s[i++];
            continue;
        }
        out += '\n';
        ++i;
        while (i < s.size()) {
            size_t n = spaceAt(s, i);
            if (n == 0) break;
            i += n;
        }
    }
    return out;
}

}  // namespace

std::string readableHTML(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    // A fragment in a body: white space at the start is text, not skipped
    // before an implied document head.
    options.fragment_context = GUMBO_TAG_BODY;
    // Parse errors are not used; recording them costs memory that grows with
    // the nesting depth of every malformed tag.
    options.max_errors = 0;
    GumboOutput* parsed = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!parsed) return collapseLineBreakRuns(std::string(html));
    std::string text = documentText(parsed->document);
    gumbo_destroy_output(&options, parsed);
    return collapseLineBreakRuns(text);
}

}  // namespace kx::app
