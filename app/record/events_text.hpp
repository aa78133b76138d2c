#pragma once
// Text forms of broker records in the event handlers' log lines and spoken
// fill announcements.

#include <string>

#include "broker/news.hpp"
#include "broker/order.hpp"

namespace kx::app {

// Trade(contract=..., order=Order(...), orderStatus=OrderStatus(...), fills=N).
std::string tradeText(const broker::Trade& trade);
// NewsTick(timeStamp=..., providerCode='...', articleId='...', headline='...', extraData='...').
std::string newsTickText(const broker::NewsTick& news);

// The spoken sentence of one fill: "OPENED: <status> FOR <fill> (commission $1.00)",
// or, with a realised profit other than 0, "CLOSED: <status> FOR <fill> (profit $1,234.0)".
std::string fillAnnouncement(const broker::Trade& trade, const broker::Fill& fill);
// A rounded amount with thousands separators and as many decimals as it
// needs, at least one: 1234.5 -> "1,234.5", 1234 -> "1,234.0", -12.3 -> "-12.3".
std::string groupedShortest(double value);

}  // namespace kx::app
