// qloadsnapshot: adds the contracts of a client quote snapshot to the live list.

#include "app/cmds/base.hpp"
#include "app/cmds/quote_mgmt/groups.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "broker/errors.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::quote_mgmt {
namespace {

constexpr const char* HELP =
    R"(Load snapshot from another client.

    Usage:
        qloadsnapshot [client_id]

    Arguments:
        * client_id: Client ID to load snapshot from (optional, defaults to current client)

    Returns:
        Snapshot loaded. No return value.

    Examples:
        qloadsnapshot
        qloadsnapshot 2
    )";

class IOpQuoteLoadSnapshot : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        const int own = state->clientId;
        return {{.name = "*otherClientId",
                 .convert = [own](const util::json& words) { return clientIdWord(words, own); },
                 .desc = "Optional Client ID if loading another client's snapshot"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const int id = arg("otherClientId").get<int>();
        util::json value =
            multipurposeCache(*state).get(groupKey(clientSnapshotName(id)), util::json());
        if (isEmptyValue(value)) co_return false;
        // A saved group of texts under this name has no contracts to restore.
        if (!value.is_object() || isSet(value)) co_return false;
        std::vector<broker::Contract> contracts;
        try {
            contracts = snapshotContracts(value);
        } catch (const std::exception&) {
            co_return false;
        }
        // A long list goes out as the send queue takes it. A lost connection ends the
        // restore with its error: the next connect restores the whole list again,
        // and the saved list is not replaced by a part of it.
        for (auto& c : contracts) {
            co_await state->ib.marketDataTrickle();
            try {
                state->addQuoteFromContract(c);
            } catch (const broker::ConnectionError&) {
                throw;
            } catch (const std::exception&) {
                co_return false;
            }
        }
        util::log::info("Restored {} quotes from snapshot", contracts.size());
        co_return true;
    }
};

}  // namespace

void load_qloadsnapshot() {
    commandModule<IOpQuoteLoadSnapshot>(command("qloadsnapshot"), "IOpQuoteLoadSnapshot",
                                        "kestrelix.cmds.quote_mgmt.qloadsnapshot", HELP);
}

}  // namespace kx::app::cmds::quote_mgmt
