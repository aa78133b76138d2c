// The client's read side: each received payload, and the tick messages of
// market data subscriptions. Ticks are most of the traffic, so they are tried
// first, in one body with the ticker updates they call.

#include "broker/client_impl.hpp"
#include "broker/ticker_update.hpp"
#include "util/log.hpp"

namespace kx::broker {

namespace {

// The tick messages; false for other ids.
[[gnu::flatten]] inline bool dispatchTick(Client::Impl& c, int id, FieldReader& r) {
    namespace in = msg::in;
    // True means that the message was a tick and its fields have been read, even if no ticker took
    // it. The caller can then check for leftover fields and need not try the general dispatch.
    switch (id) {
        case in::TICK_PRICE: {
            auto m = decode<msg::TickPrice>(r);
            TickerSlot* slot = c.tickerSlot(m.reqId);
            // Without a slot, as after cancelMktData, the tick is dropped. It was decoded first,
            // so its fields do not count as unread.
            if (!slot) return true;
            // The ticker joins the batch only when the update reports true.
            if (applyTickPriceWithSize(*slot->ticker, m.tickType, m.price, m.size)) {
                c.markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_SIZE: {
            auto m = decode<msg::TickSize>(r);
            TickerSlot* slot = c.tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickSize(*slot->ticker, m.tickType, m.size)) {
                c.markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_GENERIC: {
            auto m = decode<msg::TickGeneric>(r);
            TickerSlot* slot = c.tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickGeneric(*slot->ticker, m.tickType, m.value)) {
                c.markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_STRING: {
            auto m = decode<msg::TickString>(r);
            TickerSlot* slot = c.tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickString(*slot->ticker, m.tickType, m.value)) {
                c.markChanged(m.reqId, *slot);
            }
            return true;
        }
        case in::TICK_OPTION_COMPUTATION: {
            auto m = decode<msg::TickOptionComputation>(r);
            TickerSlot* slot = c.tickerSlot(m.reqId);
            if (!slot) return true;
            if (applyTickOptionComputation(*slot->ticker, m.tickType, m.tickAttrib, m.impliedVol,
                                           m.delta, m.optPrice, m.pvDividend, m.gamma, m.vega,
                                           m.theta, m.undPrice)) {
                c.markChanged(m.reqId, *slot);
            }
            return true;
        }
        default:
            // Nothing past the id has been read, so the general dispatch can go on from the same
            // position.
            return false;
    }
}

// Every message starts with its id: read in place rather than through a call.
[[gnu::flatten]] inline int readMessageId(FieldReader& r) {
    return readId(r);
}

}  // namespace

// Errors are contained per message. Were an exception to leave a frame handler, Connection would
// close the connection.
void Client::Impl::handle(std::string_view payload) {
    FieldReader r(payload, serverVersion);
    // Declared outside the try so that the error logs can name the message; it is 0 there if
    // reading the id itself failed.
    int id = 0;
    try {
        id = readMessageId(r);
        // Leftover fields are reported only for messages that one of the two dispatchers
        // recognised.
        if ((dispatchTick(*this, id, r) || dispatch(id, r)) && !r.atEnd()) {
            util::log::warning("Message {} has {} unread fields", id, r.fieldsLeft());
        }
    } catch (const DecodeError& e) {
        util::log::error("Skipped malformed message {}: {}", id, e.what());
    } catch (const std::exception& e) {
        util::log::error("Error handling message {}: {}", id, e.what());
    }
}

// Adds a ticker once per batch, however many of its ticks arrive: three changes give one entry.
// The two lists are parallel, so both must be extended together.
void Client::Impl::markChanged(int64_t reqId, TickerSlot& slot) {
    if (slot.inBatch) return;
    slot.inBatch = true;
    batch.push_back(slot.ticker);
    batchIds.push_back(reqId);
}

}  // namespace kx::broker
