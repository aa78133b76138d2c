// scale: starts the scale-in automation of a position as a named background task.

#include <fmt/format.h>

#include "app/cmds/base.hpp"
#include "app/cmds/orders/buy.hpp"
#include "app/helpers/settings.hpp"
#include "app/instruments/instruments.hpp"
#include "app/record/record.hpp"
#include "trading/orderlang.hpp"
#include "util/log.hpp"

namespace kx::app::cmds::orders {
namespace {

// Checks a scale-in request and then leaves the work to a background task. The words are parsed
// into an order intent, which must name an instrument and a nonzero quantity, and its instrument
// is resolved to a contract. Unless the request is itself a preview, a small preview buy has to
// pass before the task is created. Failures in these checks are thrown; success answers null while
// the automation goes on by itself.
constexpr const char* HELP =
    R"(Scale-in order entry with price stepping in tick increments until quantity filled.

    Usage:
        scale <order_command>

    Arguments:
        * order_command: Order command in Order Lang format (same as buy command)

    Returns:
        Nothing.

    Examples:
        # Scale in with market order
        scale AAPL 100 MKT

        # Scale in with limit order
        scale AAPL 100 LMT @ 150.00
    )";

// A step size setting: a number as written (0.25 when absent); anything else fails.
util::Decimal stepSize(const trading::ConfigMap& config, const std::string& key) {
    auto it = config.find(key);
    if (it == config.end()) return util::Decimal("0.25");
    // Settings hold values of several types and get_if gives null for the others, so a step size
    // that is not a number ends the command before a task exists.
    const auto* d = std::get_if<trading::TypedDecimal>(&it->second);
    if (!d) throw util::InputError("The setting " + key + " needs a number");
    return d->value();
}

class IOpScaleOrder : public IOp {
  public:
    using IOp::IOp;

    // The star takes the rest of the line as a list of words, which run() reads under "cmd"
    // without the star.
    std::vector<util::DArg> argmap() override {
        return {{.name = "*cmd",
                 .desc = "Command in Order Lang format for buying or selling or previewing "
                         "operations"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const std::string text = requestText(arg("cmd").get<std::vector<std::string>>());
        trading::OrderIntent request = state->requestlang.parse(text);
        util::log::info("[{}] Requesting: {}", text, request.repr());
        std::string symbol = request.symbol.value_or("");
        if (symbol.empty()) throw util::InputError("scale needs an instrument: " + text);
        if (!request.qty)
            throw util::InputError("[" + symbol + "] scale needs a quantity: " + text);
        if (request.qty->value().isZero())
            throw util::InputError("[" + symbol +
                                   "] A quantity of 0 orders nothing: give a quantity or an "
                                   "amount other than 0");
        auto [name, contract] = co_await state->positionalQuoteRepopulate(symbol);
        if (!contract)
            throw util::InputError("Contract not found for: " + request.symbol.value_or(""));
        // From here on the messages, the preview and the task name use the resolved contract's
        // name instead of the typed symbol.
        const std::string instrument = nameForContract(*contract);
        if (request.algo && !ALGOMAP().contains(*request.algo))
            throw util::InputError(fmt::format("[{}] Unknown algo: {}", instrument, *request.algo));
        // The automation opens with a live-priced buy: ask for it as a preview first,
        // so a refusal (a safety bound, no live quote) answers now instead of leaving
        // the automation waiting on an order that was never placed.
        if (!request.preview) {
            // The inner quotes keep a name with spaces together as one word. The size is fixed at
            // 2 and does not depend on the requested quantity.
            const util::json first = co_await runoplive("buy", "'" + instrument + "' 2 AF preview");
            // An answer without "error" counts as passed; an error that is not text is shown as
            // its JSON.
            if (first.is_object() && first.contains("error"))
                throw util::InputError(first["error"].is_string()
                                           ? first["error"].get<std::string>()
                                           : first["error"].dump());
        }
        const util::Decimal tickLow = stepSize(request.config, "ticklow");
        const util::Decimal tickHigh = stepSize(request.config, "tickhigh");
        // The task can outlive this command object, so it captures copies and the record pointer
        // instead of `this`. The record has to live as long as the task runs.
        AppRecord* record = state;
        broker::Contract c = *contract;
        task_create("[" + instrument + "] Scale-In Automation",
                    [record, c, request, tickLow, tickHigh]() -> boost::asio::awaitable<void> {
                        co_await record->positionActiveLifecycleDoctrine(c, request, tickLow,
                                                                         tickHigh);
                    });
        // Null says that the automation was started, not that it bought anything.
        co_return nullptr;
    }
};

}  // namespace

void load_scale() {
    commandModule<IOpScaleOrder>(command("scale"), "IOpScaleOrder", "kestrelix.cmds.orders.scale",
                                 HELP);
}

}  // namespace kx::app::cmds::orders
