// The client's read side for the tick messages of market data subscriptions:
// most of the traffic, so they are tried first in a small function of their own.

#include "broker/client_impl.hpp"
#include "broker/ticker_update.hpp"

namespace kx::broker {

[[gnu::flatten]] bool Client::Impl::dispatchTick(int id, FieldReader& r) {
    namespace in = msg::in;
    switch (id) {
        case in::TICK_PRICE: {
            auto m = decode<msg::TickPrice>(r);
            TickerSlot* slot = tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickPriceWithSize(*slot->ticker, m.tickType, m.price, m.size)) {
                markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_SIZE: {
            auto m = decode<msg::TickSize>(r);
            TickerSlot* slot = tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickSize(*slot->ticker, m.tickType, m.size)) {
                markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_GENERIC: {
            auto m = decode<msg::TickGeneric>(r);
            TickerSlot* slot = tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickGeneric(*slot->ticker, m.tickType, m.value)) {
                markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_STRING: {
            auto m = decode<msg::TickString>(r);
            TickerSlot* slot = tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickString(*slot->ticker, m.tickType, m.value)) {
                markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_OPTION_COMPUTATION: {
            auto m = decode<msg::TickOptionComputation>(r);
            TickerSlot* slot = tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickOptionComputation(*slot->ticker, m.tickType, m.tickAttrib, m.impliedVol,
                                           m.delta, m.optPrice, m.pvDividend, m.gamma, m.vega,
                                           m.theta, m.undPrice)) {
                markChanged(m.reqId, *slot);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace kx::broker
