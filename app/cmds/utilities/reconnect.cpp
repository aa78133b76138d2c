// reconnect: closes the broker connection; the record's disconnect handler then
// reconnects, unless a stop word marked the record as exiting first.

#include <algorithm>
#include <array>
#include <cctype>

#include "app/cmds/base.hpp"
#include "app/record/connection.hpp"
#include "app/record/record.hpp"
#include "trading/ascii_case.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::utilities {
namespace {

// Restarts or stops the broker connection. The optional word is turned into a flag by isStopWord,
// and run acts on the flag and on what the disconnect call hands back. Reconnecting itself is done
// elsewhere in the record; run either lets that happen, prevents it, or starts it.
constexpr const char* HELP =
    R"(Run a full gateway reconnect cycle.

    Usage:
        reconnect [stop]

    Arguments:
        shutdown: Optional flag to disconnect without reconnecting

    Returns:
        None

    Examples:
        reconnect
        reconnect stop
    )";

constexpr std::array<std::string_view, 5> STOP_WORDS = {"true", "stop", "bye", "goodbye",
                                                        "shutdown"};

// Takes a copy because the lowering changes it in place. The whole word must match: "STOP" does,
// "stopping" does not and so means an ordinary reconnect.
bool isStopWord(std::string word) {
    trading::lowerInPlace(word);
    return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), word) != STOP_WORDS.end();
}

class IOpReconnect : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {
            {.name = "shutdown",
             .convert =
                 [](const util::json& x) { return util::json(isStopWord(x.get<std::string>())); },
             .desc = "Whether to disconnect but NOT reconnect",
             .default_ = false}};
    }

    boost::asio::awaitable<util::json> run() override {
        const bool shutdown = arg("shutdown").get<bool>();
        // Must be set before the disconnect, because the disconnect handler looks at it to decide
        // whether to reconnect.
        if (shutdown) state->exiting = true;
        std::optional<std::string> closed = state->ib.disconnect();
        util::log::warning("{}", closed.value_or("None"));
        // After an earlier stop nothing reconnects by itself: start it here.
        if (!shutdown && !closed) state->resumeConnecting();
        co_return nullptr;
    }
};

}  // namespace

void load_reconnect() {
    commandModule<IOpReconnect>(command("reconnect"), "IOpReconnect",
                                "kestrelix.cmds.utilities.reconnect", HELP);
}

}  // namespace kx::app::cmds::utilities
