// Maintenance generators of the futures tables: read the HTML tables of a web
// page and turn their rows into FutureSymbol or FutureDetail records. Run by
// hand when the tables need refreshing; the service never calls them.

#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <gumbo.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "app/instruments/errors.hpp"
#include "app/instruments/futsexchanges.hpp"
#include "util/secrets.hpp"
#include "util/url.hpp"

namespace kx::app {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The broker's public site; the margin page lies at a fixed path on it.
constexpr const char* DEFAULT_MARGIN_SITE = "https://www.interactivebrokers.com";
// Appended directly to the site, so it brings the slash and the site should end without one.
constexpr const char* MARGIN_PAGE_PATH = "/en/index.php?f=26662";

// Rows of the margin page are kept when their first cell equals one of these exactly, including
// case.
constexpr const char* MAPPED_EXCHANGES[] = {"CFE",   "NYBOT", "NYSELIFFE", "QBALGOIUS",
                                            "CBOT",  "ICEUS", "EUREX",     "ENDEX",
                                            "COMEX", "NYMEX", "GLOBEX",    "CME"};

// One HTML table: column names from its header row, then its body rows.
struct HtmlTable {
    // Rows are stored as found and may be shorter or longer than this list; cell() deals with the
    // difference.
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    // Cell of `row` in the named column; throws when the table has no such column.
    const std::string& cell(const std::vector<std::string>& row, std::string_view column) const {
        // Static, because the function returns a reference that must outlive the call.
        static const std::string empty;
        for (size_t i = 0; i < columns.size(); ++i) {
            // A row of four cells asked for the sixth column gives an empty text rather than an
            // error. If two columns share a name, the first one is used.
            if (columns[i] == column) return i < row.size() ? row[i] : empty;
        }
        throw InstrumentKeyError(fmt::format("Table has no column '{}'", column));
    }
};

// Walks the tree depth first and puts a blank after every text node, so words parted only by a
// tag, as in "Mini<br>Index", do not run together. Other node types, such as comments, add
// nothing.
void appendText(const GumboNode* node, std::string& out) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
        out += node->v.text.text;
        out += ' ';
    } else if (node->type == GUMBO_NODE_ELEMENT) {
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            appendText(static_cast<const GumboNode*>(children.data[i]), out);
        }
    }
}

// The text of a cell with runs of white space made one blank, trimmed.
std::string cellText(const GumboNode* node) {
    std::string raw, out;
    appendText(node, raw);
    for (char c : raw) {
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
        if (space) {
            // A blank is added only after a visible character, which drops leading white space and
            // shortens runs: "  Mini \n Index " becomes "Mini Index " and the last step removes
            // the final blank.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool isTag(const GumboNode* node, GumboTag tag) {
    // The type must be tested first, since the element member of the union is valid only for
    // element nodes.
    return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

// Rows of a table element in document order (through thead/tbody/tfoot), with
// whether each came from a thead.
void collectRows(const GumboNode* node, bool inHead,
                 std::vector<std::pair<bool, std::vector<std::string>>>& rows) {
    // `node` must be an element. Cells are not searched for further rows, so a table nested in a
    // cell does not mix its rows into the outer one; collectTables picks it up separately.
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (isTag(child, GUMBO_TAG_TR)) {
            std::vector<std::string> cells;
            const GumboVector& tds = child->v.element.children;
            for (unsigned j = 0; j < tds.length; ++j) {
                const auto* td = static_cast<const GumboNode*>(tds.data[j]);
                // Header and data cells count alike and other children, such as white space
                // between tags, are skipped, so a cell's index is its column. Spanned columns are
                // not expanded.
                if (isTag(td, GUMBO_TAG_TD) || isTag(td, GUMBO_TAG_TH)) {
                    cells.push_back(cellText(td));
                }
            }
            rows.emplace_back(inHead, std::move(cells));
        } else if (isTag(child, GUMBO_TAG_THEAD)) {
            collectRows(child, true, rows);
        } else if (isTag(child, GUMBO_TAG_TBODY) || isTag(child, GUMBO_TAG_TFOOT)) {
            collectRows(child, false, rows);
        }
    }
}

// Adds tables in document order, an outer table before those nested in it. tickDetailFromPage
// relies on this order when it skips a table by index.
void collectTables(const GumboNode* node, std::vector<HtmlTable>& tables) {
    if (node->type != GUMBO_NODE_ELEMENT) return;
    if (isTag(node, GUMBO_TAG_TABLE)) {
        std::vector<std::pair<bool, std::vector<std::string>>> rows;
        collectRows(node, false, rows);
        HtmlTable table;
        // Decided by the first row, before the loop, so that a table with a thead keeps its first
        // body row as data.
        bool hasHead = !rows.empty() && rows.front().first;
        for (auto& [inHead, cells] : rows) {
            if (inHead) {
                table.columns = std::move(cells);  // the last thead row names the columns
            } else if (!hasHead && table.columns.empty()) {
                table.columns = std::move(cells);  // else the first row does
            } else {
                table.rows.push_back(std::move(cells));
            }
        }
        tables.push_back(std::move(table));
    }
    // Continues into the table just read as well, which is how nested tables are found.
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        collectTables(static_cast<const GumboNode*>(children.data[i]), tables);
    }
}

std::vector<HtmlTable> readHtmlTables(std::string_view html) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    std::vector<HtmlTable> tables;
    // The cell texts are copied into strings here, so the tables remain valid after the parse tree
    // is destroyed below.
    collectTables(output->root, tables);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return tables;
}

struct Url {
    std::string host;
    std::string port;
    std::string target;
};

// Splits an address into what the connection needs. A missing port becomes 443; another scheme,
// credentials, an empty host or an empty port throws before any network access.
Url parseHttpsUrl(std::string_view url) {
    std::optional<util::UrlParts> parts = util::splitUrl(url);
    if (!parts || parts->scheme != "https") {
        throw InstrumentValueError(fmt::format("Only https:// pages are read, not: {}", url));
    }
    Url out{std::move(parts->host), parts->port.value_or("443"), std::move(parts->target)};
    if (parts->credentials || out.host.empty() || out.port.empty()) {
        // The address may hold credentials at this point, so the password is taken out before it
        // enters the message.
        throw InstrumentValueError(
            fmt::format("Not a page address: {}", util::withoutPassword(url)));
    }
    return out;
}

// GET over TLS with the peer's certificate and host name verified.
std::string fetchPage(std::string_view url) {
    // Runs synchronously on its own io_context and blocks the caller until the page is read.
    // Failures of resolving, connecting, the handshake or the transfer are thrown by the libraries
    // as their own exceptions.
    Url u = parseHttpsUrl(url);
    asio::io_context ioc;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    // The name must be set before the handshake, because a server that hosts several sites uses it
    // to choose its certificate.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), u.host.c_str())) {
        throw InstrumentError(fmt::format("Cannot set the TLS host name {}", u.host));
    }
    // Peer verification alone checks the certificate chain; this callback also requires the
    // certificate to match the host. It too must be in place before the handshake.
    stream.set_verify_callback(asio::ssl::host_name_verification(u.host));
    asio::ip::tcp::resolver resolver(ioc);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(stream).connect(resolver.resolve(u.host, u.port));
    stream.handshake(asio::ssl::stream_base::client);
    // 11 stands for HTTP/1.1, which requires the Host field set next.
    http::request<http::empty_body> req{http::verb::get, u.target, 11};
    req.set(http::field::host, u.host);
    req.set(http::field::user_agent, "kestrelix");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    beast::error_code ignored;
    // The response has been read completely by now, so an error while closing, common when a peer
    // just drops the connection, does not matter.
    stream.shutdown(ignored);
    // Redirects are not followed: a 301 is reported as an error like a 404.
    if (res.result() != http::status::ok) {
        throw InstrumentError(fmt::format("Reading {} gave HTTP {}", url, res.result_int()));
    }
    return std::move(res.body());
}

// Splits at runs of white space, so "0.25  $12.5 " gives two words, and a blank text gives none.
// The casts to unsigned char are needed because isspace is undefined for negative values.
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        // Trailing white space leaves an empty span at the end, which is not a word.
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// A variable set to an empty text counts as unset. A null fallback gives an empty text, which lets
// the caller detect that nothing was configured.
std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback ? fallback : "";
}

}  // namespace

OrderedMap<FutureSymbol> futuresMappingFromPage(std::string_view html) {
    static const std::set<std::string, std::less<>> exchanges(std::begin(MAPPED_EXCHANGES),
                                                              std::end(MAPPED_EXCHANGES));
    OrderedMap<FutureSymbol> result;
    for (const HtmlTable& table : readHtmlTables(html)) {
        for (const auto& row : table.rows) {
            // The exchange is taken by position, while the other fields are found by column name.
            std::string exchange = row.empty() ? "" : row[0];
            // These lookups come before the exchange filter, so a table with body rows but without
            // one of the columns stops the whole run with InstrumentKeyError, even if its rows
            // would have been skipped.
            const std::string& symbol = table.cell(row, "Underlying");
            const std::string& name = table.cell(row, "Product description");
            const std::string& tradingClass = table.cell(row, "Trading Class");
            const std::string& currency = table.cell(row, "Currency");
            const std::string& hasOptions = table.cell(row, "Has Options");
            if (!exchanges.contains(exchange)) continue;
            // Anything but exactly "No" counts as having options, an empty cell included.
            FutureSymbol made{symbol, exchange, name, tradingClass, currency, hasOptions != "No"};
            // The first row of a symbol wins; later ones with the same symbol are dropped.
            if (!result.contains(symbol)) result.insert_or_assign(symbol, made);
            // Adds 52 weekly keys, VX01 to VX52, beside the row's own symbol. Week 7 gives key and
            // trading class "VX07" with symbol VIX and a name ending in "EXPIRATION WEEK 7".
            // Unlike the symbol above, these replace an entry already there.
            if (tradingClass == "VX") {
                for (int week = 1; week <= 52; ++week) {
                    std::string key = fmt::format("VX{:02d}", week);
                    result.insert_or_assign(
                        key, FutureSymbol{"VIX", exchange,
                                          fmt::format("{} EXPIRATION WEEK {}", made.name, week),
                                          key, currency, false});
                }
            }
        }
    }
    return result;
}

OrderedMap<FutureDetail> tickDetailFromPage(std::string_view html) {
    std::vector<HtmlTable> tables = readHtmlTables(html);
    OrderedMap<FutureDetail> result;
    // Starts at the second table, so the first is never read, and a page with one table or none
    // gives an empty mapping.
    for (size_t t = 1; t < tables.size(); ++t) {
        const HtmlTable& table = tables[t];
        for (const auto& row : table.rows) {
            const std::string& symbol = table.cell(row, "Symbol");
            const std::string& name = table.cell(row, "Name");
            const std::string& tickCell = table.cell(row, "Tick");
            const std::string& months = table.cell(row, "Months");
            const std::string& exchange = table.cell(row, "Exchange");
            const std::string& size = table.cell(row, "Size");
            // The tick cell holds the tick first and its money value last: "0.25 $12.5" gives tick
            // 0.25 and value "$12.5". A single word serves as both.
            std::vector<std::string> words = splitWords(tickCell);
            if (words.empty()) {
                throw InstrumentValueError(
                    fmt::format("Empty tick for futures symbol '{}'", symbol));
            }
            util::Decimal tick(words.front());
            // The exponent of 0.25 is -2, so it has 2 decimals; for 5E-7 it is -7, which gives 7.
            int decimals = static_cast<int>(-tick.exponent());
            // A repeated symbol takes the later row, the opposite of the margin page's mapping.
            result.insert_or_assign(symbol, FutureDetail{symbol, exchange, name, size, months, tick,
                                                         decimals, words.back()});
        }
    }
    return result;
}

OrderedMap<FutureSymbol> generateFuturesMapping() {
    std::string site = envOr("KESTRELIX_FUTURES_MARGIN_SITE", DEFAULT_MARGIN_SITE);
    return futuresMappingFromPage(fetchPage(site + MARGIN_PAGE_PATH));
}

OrderedMap<FutureDetail> buildTickDetail() {
    std::string url = envOr("KESTRELIX_FUTURES_SPEC_URL", nullptr);
    // There is no default address, so an unset or empty variable ends here, before any connection
    // is tried.
    if (url.empty()) {
        throw InstrumentValueError(
            "Set KESTRELIX_FUTURES_SPEC_URL to the futures contract specs page");
    }
    return tickDetailFromPage(fetchPage(url));
}

}  // namespace kx::app
