/*
 * Gives the message types their numbers, in two namespaces because each direction counts for
 * itself: 1 is REQ_MKT_DATA going out and TICK_PRICE coming in. The message structs take their ID
 * from here. The values are fixed by the protocol, so they cannot be renumbered, and the gaps
 * between them must stay.
 */
#pragma once
// Message ids of the wire protocol.

namespace kx::broker::msg {

// Client to gateway.
namespace out {
// Both namespaces hold plain ints, so an id from the wrong one still compiles. For example 94 is
// REQ_PNL_SINGLE in this direction but PNL in the other.
inline constexpr int REQ_MKT_DATA = 1;
inline constexpr int CANCEL_MKT_DATA = 2;
inline constexpr int PLACE_ORDER = 3;
inline constexpr int CANCEL_ORDER = 4;
inline constexpr int REQ_OPEN_ORDERS = 5;
inline constexpr int REQ_ACCT_DATA = 6;
inline constexpr int REQ_EXECUTIONS = 7;
inline constexpr int REQ_IDS = 8;
inline constexpr int REQ_CONTRACT_DATA = 9;
inline constexpr int REQ_MKT_DEPTH = 10;
inline constexpr int CANCEL_MKT_DEPTH = 11;
inline constexpr int REQ_NEWS_BULLETINS = 12;
inline constexpr int CANCEL_NEWS_BULLETINS = 13;
inline constexpr int REQ_AUTO_OPEN_ORDERS = 15;
inline constexpr int REQ_ALL_OPEN_ORDERS = 16;
inline constexpr int REQ_MANAGED_ACCTS = 17;
inline constexpr int REQ_HISTORICAL_DATA = 20;
// A cancel id cannot be worked out from its request id: here they are 20 and 25, for news
// bulletins 12 and 13, for positions 61 and 64.
inline constexpr int CANCEL_HISTORICAL_DATA = 25;
inline constexpr int REQ_CURRENT_TIME = 49;
inline constexpr int REQ_MARKET_DATA_TYPE = 59;
inline constexpr int REQ_POSITIONS = 61;
inline constexpr int REQ_ACCOUNT_SUMMARY = 62;
inline constexpr int CANCEL_ACCOUNT_SUMMARY = 63;
inline constexpr int CANCEL_POSITIONS = 64;
inline constexpr int START_API = 71;
inline constexpr int REQ_ACCOUNT_UPDATES_MULTI = 76;
inline constexpr int CANCEL_ACCOUNT_UPDATES_MULTI = 77;
inline constexpr int REQ_SEC_DEF_OPT_PARAMS = 78;
inline constexpr int REQ_MARKET_RULE = 91;
inline constexpr int REQ_PNL = 92;
inline constexpr int CANCEL_PNL = 93;
inline constexpr int REQ_PNL_SINGLE = 94;
inline constexpr int CANCEL_PNL_SINGLE = 95;
inline constexpr int REQ_COMPLETED_ORDERS = 99;
}  // namespace out

// Gateway to client.
namespace in {
inline constexpr int TICK_PRICE = 1;
inline constexpr int TICK_SIZE = 2;
inline constexpr int ORDER_STATUS = 3;
inline constexpr int ERR_MSG = 4;
inline constexpr int OPEN_ORDER = 5;
inline constexpr int ACCT_VALUE = 6;
inline constexpr int PORTFOLIO_VALUE = 7;
inline constexpr int ACCT_UPDATE_TIME = 8;
inline constexpr int NEXT_VALID_ID = 9;
inline constexpr int CONTRACT_DATA = 10;
inline constexpr int EXECUTION_DATA = 11;
inline constexpr int MARKET_DEPTH = 12;
inline constexpr int MARKET_DEPTH_L2 = 13;
inline constexpr int NEWS_BULLETINS = 14;
inline constexpr int MANAGED_ACCTS = 15;
inline constexpr int HISTORICAL_DATA = 17;
inline constexpr int TICK_OPTION_COMPUTATION = 21;
inline constexpr int TICK_GENERIC = 45;
inline constexpr int TICK_STRING = 46;
inline constexpr int TICK_EFP = 47;
// Has the same number as REQ_CURRENT_TIME, but that is no rule: REQ_MANAGED_ACCTS is 17 and its
// answer 15.
inline constexpr int CURRENT_TIME = 49;
// End markers have ids of their own, far from those of their rows: CONTRACT_DATA is 10, its end
// 52.
inline constexpr int CONTRACT_DATA_END = 52;
inline constexpr int OPEN_ORDER_END = 53;
inline constexpr int ACCT_DOWNLOAD_END = 54;
inline constexpr int EXECUTION_DATA_END = 55;
inline constexpr int TICK_SNAPSHOT_END = 57;
inline constexpr int MARKET_DATA_TYPE = 58;
inline constexpr int COMMISSION_REPORT = 59;
inline constexpr int POSITION_DATA = 61;
inline constexpr int POSITION_END = 62;
inline constexpr int ACCOUNT_SUMMARY = 63;
inline constexpr int ACCOUNT_SUMMARY_END = 64;
inline constexpr int ACCOUNT_UPDATE_MULTI = 73;
inline constexpr int ACCOUNT_UPDATE_MULTI_END = 74;
inline constexpr int SECURITY_DEFINITION_OPTION_PARAMETER = 75;
inline constexpr int SECURITY_DEFINITION_OPTION_PARAMETER_END = 76;
inline constexpr int TICK_REQ_PARAMS = 81;
inline constexpr int TICK_NEWS = 84;
inline constexpr int HISTORICAL_DATA_UPDATE = 90;
inline constexpr int MARKET_RULE = 93;
inline constexpr int PNL = 94;
inline constexpr int PNL_SINGLE = 95;
inline constexpr int ORDER_BOUND = 100;
inline constexpr int COMPLETED_ORDER = 101;
inline constexpr int COMPLETED_ORDERS_END = 102;
}  // namespace in

}  // namespace kx::broker::msg
