// qsnapshot: saves this client's live quote list for the next start-up.

#include <set>

#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/record/record.hpp"
#include "app/watchlist/quotewatch.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

// Walks the live quotes, keeps one copy of each distinct contract and stores the list under a name
// made from the client id. Each run replaces the snapshot before it, so quotes that have left the
// live list drop out of it. `add` and `align` run this command after adding quotes, and
// qloadsnapshot reads the entry back.
constexpr const char* HELP =
    R"(Save current live quote state to auto-reload on next startup.

    Usage:
        qsnapshot

    Returns:
        Quote state saved. No return value.

    Examples:
        qsnapshot
    )";

class IOpQuoteSaveClientSnapshot : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {}; }

    boost::asio::awaitable<util::json> run() override {
        util::DiskCache& cache = multipurposeCache(*state);
        // One contract per id; spreads (all of id 0) are told apart by their legs.
        std::set<int64_t> seen;
        std::set<QuoteKey> seenSpreads;
        std::vector<broker::Contract> contracts;
        for (const auto& [key, quote] : state->quotes.quoteState) {
            const broker::Contract& c = quote->contract();
            // insert reports true just for the first of equal values. Quotes with ids 5, 5 and two
            // different spreads of id 0 give three contracts; were the spreads checked by id, the
            // second would be lost.
            bool fresh = c.isBag() && c.conId == 0 ? seenSpreads.insert(key).second
                                                   : seen.insert(c.conId).second;
            if (fresh) contracts.push_back(c);
        }
        cache.set(groupKey(clientSnapshotName(state->clientId)), snapshotValue(contracts));
        co_return util::json();
    }
};

}  // namespace

void load_qsnapshot() {
    commandModule<IOpQuoteSaveClientSnapshot>(command("qsnapshot"), "IOpQuoteSaveClientSnapshot",
                                              "kestrelix.cmds.quote_mgmt.qsnapshot", HELP);
}

}  // namespace kx::app::cmds::quote_mgmt
