// math: one expression of the prefix-notation calculator, over the record's quotes
// and account values. The line runner sends it every line part that begins with "(".

#include <cmath>

#include "app/calc/calc.hpp"
#include "app/cmds/base.hpp"
#include "app/record/record.hpp"
#include "util/log.hpp"
#include "util/numfmt.hpp"

namespace kx::app::cmds::utilities {
namespace {

constexpr const char* HELP =
    R"(Evaluate a mathematical expression using prefix notation.

    Usage:
        math <expression>

    Arguments:
        expression: Expression in prefix notation

    Returns:
        Dictionary with keys:
            - command: the expression evaluated
            - result: the calculated result
            - success: whether the calculation succeeded

    Examples:
        math (/ 100 3)
        math (* AAPL 10)
        math (grow :AF 300)
    )";

class IOpCalculator : public IOp {
  public:
    using IOp::IOp;

    std::vector<util::DArg> argmap() override {
        return {{.name = "*parts", .desc = "Calculator input"}};
    }

    boost::asio::awaitable<util::json> run() override {
        const util::json& parts = arg("parts");
        if (parts.empty()) {
            util::log::warning("[math] No expression provided!");
            co_return util::json{{"error", "No expression provided"}, {"success", false}};
        }
        std::string expression;
        for (const auto& p : parts) {
            if (!expression.empty()) expression += ' ';
            expression += p.get<std::string>();
        }
        try {
            std::optional<util::Decimal> value = state->calc.calc(expression);
            // A whole expression that is a lookup which found nothing has no value.
            if (!value) throw CalcTypeError("The expression has no value");
            // The answer carries a finite number or says why there is none.
            if (value->isNaN())
                throw CalcValueError(
                    "The calculation has no number as its result "
                    "(a division by zero or an undefined operation)");
            if (!std::isfinite(value->toDouble()))
                throw CalcValueError("The result " + value->toString() +
                                     " is beyond the range of a number the answer can carry");
            util::log::info("[{}]: {}", expression, util::formatNumber(*value, ",.4f"));
            co_return util::json{
                {"command", expression}, {"result", value->toDouble()}, {"success", true}};
        } catch (const util::Error& e) {
            util::log::warning("[{}]: calculation error: {}!", expression, e.what());
            co_return util::json{{"command", expression}, {"error", e.what()}, {"success", false}};
        }
    }
};

}  // namespace

void load_math() {
    commandModule<IOpCalculator>(command("math"), "IOpCalculator", "kestrelix.cmds.utilities.math",
                                 HELP);
}

}  // namespace kx::app::cmds::utilities
