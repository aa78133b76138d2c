// rid: where the broker client's request ids stand.

#include "app/cmds/base.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "broker/errors.hpp"
#include "util/log_compiled.hpp"

namespace kx::app::cmds::connection {
namespace {

constexpr const char* HELP =
    R"(Retrieve the Kestrelix broker client's request ID and the server's next request ID.

    Usage:
        rid

    Arguments:
        None

    Returns:
        Dictionary with keys:
            - request_id: Current CLI request ID
            - next_request_id: Server's next available request ID

    Examples:
        # Get request IDs
        rid
    )";

class IOpRID : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override { return {}; }

    boost::asio::awaitable<util::json> run() override {
        // Read, not taken: two runs with nothing between show the same id.
        // Only reads: a message per call would queue behind the broker pacing.
        if (!ib.isConnected()) throw broker::ConnectionError("Not connected");
        std::int64_t requestId = ib.peekReqId();
        util::log::infoAt(util::log::here(), FMT_COMPILE("CLI Request ID: {}"), requestId);
        util::log::infoAt(util::log::here(),
                          FMT_COMPILE("Server Next Request ID: {} (see server log)"), "None");
        util::json ids = util::json::object();  // filled in place: the braced form copies
        ids["request_id"] = requestId;
        ids["next_request_id"] = nullptr;
        co_return ids;
    }
};

}  // namespace

void load_rid() {
    commandModule<IOpRID>(command("rid"), "IOpRID", "kestrelix.cmds.connection.rid", HELP);
}

}  // namespace kx::app::cmds::connection
