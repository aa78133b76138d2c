// Drives the simulated gateway with @stoqey/ib, an independent client of the
// broker protocol: every request of the session, reference data, market data,
// account, news, orders (what-if, bracket, modify, cancel, spread, market),
// executions with commissions, history and depth; every answer must decode
// without error.
//   node conformance.js <port> [clientId]
// Prints one JSON line per decoded event kind with its count, then "RESULT ok"
// or "RESULT fail: ..." and exits 0 or 1. Ends by itself within a few seconds.
'use strict';
const { IBApi, EventName, SecType } = require('@stoqey/ib');

const port = Number(process.argv[2]);
const clientId = Number(process.argv[3] || 7);
const ib = new IBApi({ host: '127.0.0.1', port, clientId });

const counts = {};
const failures = [];
const errors = [];
const expectedErrors = new Set();  // reqIds that must answer error 200
const cancelled = new Set();       // order ids whose cancel answers error 202
const seen = {};

function count(name) { counts[name] = (counts[name] || 0) + 1; }
for (const name of Object.values(EventName)) {
  if (['all', 'received', 'sent', 'result', 'error', 'info', 'connected', 'disconnected',
       'server'].includes(name)) continue;
  ib.on(name, (...args) => { count(name); seen[name] = args; });
}

ib.on(EventName.error, (err, code, reqId) => {
  const text = String((err && err.message) || err);
  errors.push({ code, reqId, text });
  if (code === 200 && expectedErrors.has(reqId)) { count('expectedError200'); return; }
  if (code === 202 && cancelled.has(reqId)) { count('cancelled202'); return; }
  failures.push(`error ${code} (reqId ${reqId}): ${text}`);
});
ib.on(EventName.info, () => count('info'));

const stock = { conId: 265598, symbol: 'AAPL', secType: SecType.STK, exchange: 'SMART',
                currency: 'USD' };
let serverVersion = 0;
ib.on(EventName.server, (version) => { serverVersion = Number(version); });
// Below 177 completed orders carry faProfile, which the peer does not read
// (it decodes them as of its own newest version): not asked for there.
const completedOrdersDecodable = () => serverVersion >= 177;
let ready = false;
ib.on(EventName.nextValidId, (id) => {
  if (ready) return;
  ready = true;
  run();
  orders(id);
});

// Orders from the first valid id on: a what-if, a bracket held until its last
// child transmits, a modification, cancels, a spread and a market order.
function orders(first) {
  const lmt = (action, qty, price, extra) => ({ action, totalQuantity: qty, orderType: 'LMT',
    lmtPrice: price, tif: 'DAY', account: 'DU1234567', transmit: true, ...extra });
  ib.placeOrder(first, stock, lmt('BUY', 10, 189.5, {
    whatIf: true, outsideRth: true, algoStrategy: 'Adaptive',
    algoParams: [{ tag: 'adaptivePriority', value: 'Urgent' }] }));
  ib.placeOrder(first + 1, stock, lmt('BUY', 10, 1000, { transmit: false }));
  ib.placeOrder(first + 2, stock, lmt('SELL', 10, 2000, { parentId: first + 1, transmit: false }));
  ib.placeOrder(first + 3, stock, { action: 'SELL', totalQuantity: 10, orderType: 'STP',
    auxPrice: 1, tif: 'GTC', account: 'DU1234567', parentId: first + 1, transmit: true });
  ib.placeOrder(first + 4, stock, lmt('BUY', 5, 1));
  setTimeout(() => {
    ib.placeOrder(first + 4, stock, lmt('BUY', 5, 1.01));
    cancelled.add(first + 4);
    ib.cancelOrder(first + 4);
    cancelled.add(first + 2);
    ib.cancelOrder(first + 2);
  }, 400);
  const bag = { symbol: 'AAPL', secType: SecType.BAG, exchange: 'SMART', currency: 'USD',
    comboLegs: [{ conId: 265598, ratio: 1, action: 'BUY', exchange: 'SMART' },
                { conId: 272093, ratio: 1, action: 'SELL', exchange: 'SMART' }] };
  ib.placeOrder(first + 5, bag, lmt('BUY', 1, 1.25, { smartComboRoutingParams: [
    { tag: 'NonGuaranteed', value: '1' }, { tag: 'LeginPrio', value: '0' },
    { tag: 'DontLeginNext', value: '1' }] }));
  ib.placeOrder(first + 6, stock, { action: 'SELL', totalQuantity: 5, orderType: 'MKT',
    tif: 'DAY', account: 'DU1234567', transmit: true });
  ib.reqHistoricalData(201, stock, '', '2 D', '1 hour', 'TRADES', 0, 1, false);
  ib.reqHistoricalData(203, stock, '', '1 M', '1 day', 'TRADES', 1, 1, false);
  ib.reqMktDepth(202, stock, 5, true);
  setTimeout(() => {
    ib.reqExecutions(204, {});
    ib.reqOpenOrders();
    if (completedOrdersDecodable()) ib.reqCompletedOrders(false);
    ib.cancelMktDepth(202, true);
  }, 1200);
}

function run() {
  ib.reqMarketDataType(2);
  ib.reqMktData(101, stock, '233,295,294,104,106,236,595,165,293,100,101,456', false, false);
  ib.reqContractDetails(102, { symbol: 'AAPL', secType: SecType.STK, exchange: 'SMART',
                               currency: 'USD' });
  ib.reqMarketRule(26);
  ib.reqSecDefOptParams(103, 'AAPL', '', 'STK', 265598);
  // An option chain by date: every strike and right of one expiration.
  ib.once(EventName.securityDefinitionOptionParameter, (reqId, exchange, undConId, tradingClass,
                                                        multiplier, expirations) => {
    const expiry = [...expirations][0];
    ib.reqContractDetails(104, { symbol: 'AAPL', secType: SecType.OPT, exchange: 'SMART',
                                 currency: 'USD', lastTradeDateOrContractMonth: expiry });
  });
  // Unknown and ambiguous contracts.
  expectedErrors.add(105);
  ib.reqContractDetails(105, { symbol: 'NOPE', secType: SecType.STK, exchange: 'SMART',
                               currency: 'USD' });
  ib.reqContractDetails(106, { symbol: 'SHOP', secType: SecType.STK, exchange: 'SMART' });
  // One contract of every other kind.
  const kinds = [
    { symbol: 'ES', secType: SecType.FUT, exchange: 'CME', currency: 'USD' },
    { symbol: 'ES', secType: SecType.CONTFUT, exchange: 'CME', currency: 'USD' },
    { symbol: 'ES', secType: SecType.FOP, exchange: 'CME', currency: 'USD' },
    { symbol: 'SPX', secType: SecType.IND, exchange: 'CBOE', currency: 'USD' },
    { symbol: 'BTC', secType: SecType.CRYPTO, exchange: 'PAXOS', currency: 'USD' },
    { symbol: 'EUR', secType: SecType.CASH, exchange: 'IDEALPRO', currency: 'USD' },
    { symbol: 'IBUS500', secType: SecType.CFD, exchange: 'SMART', currency: 'USD' },
    { symbol: 'XAUUSD', secType: SecType.CMDTY, exchange: 'SMART', currency: 'USD' },
    { secIdType: 'CUSIP', secId: '912810TX6', secType: SecType.BOND, exchange: 'SMART' },
    { symbol: 'KXFND', secType: SecType.FUND, exchange: 'FUNDSERV', currency: 'USD' },
    { symbol: 'DTE', secType: SecType.WAR, exchange: 'FWB', currency: 'EUR' },
  ];
  kinds.forEach((c, k) => ib.reqContractDetails(120 + k, c));
  // Market data of an option (model values) and a spread.
  ib.reqMktData(107, { conId: 500000025, exchange: 'SMART' }, '100,101', false, false);
  ib.reqMktData(108, { symbol: 'AAPL', secType: SecType.BAG, exchange: 'SMART', currency: 'USD',
                       comboLegs: [{ conId: 265598, ratio: 1, action: 'BUY', exchange: 'SMART' },
                                   { conId: 272093, ratio: 1, action: 'SELL',
                                     exchange: 'SMART' }] }, '', false, false);
  ib.reqAccountSummary(109, 'All', 'NetLiquidation,BuyingPower,AvailableFunds,Cushion,$LEDGER:ALL');
  ib.reqAccountUpdates(true, 'DU1234567');
  ib.reqAccountUpdatesMulti(110, 'DU1234567', '', false);
  ib.reqPositions();
  ib.reqPnL(111, 'DU1234567', '');
  ib.reqPnLSingle(112, 'DU1234567', '', 265598);
  ib.reqNewsBulletins(true);
  ib.reqCurrentTime();
  ib.reqIds(1);
  ib.reqManagedAccts();
  ib.reqOpenOrders();
  ib.reqAllOpenOrders();
  ib.reqAutoOpenOrders(true);
  ib.reqCompletedOrders(false);
  setTimeout(() => {
    ib.cancelMktData(101);
    ib.cancelMktData(107);
    ib.cancelMktData(108);
    ib.cancelAccountSummary(109);
    ib.cancelAccountUpdatesMulti(110);
    ib.cancelPnL(111);
    ib.cancelPnLSingle(112);
    ib.cancelPositions();
    ib.cancelNewsBulletins();
    ib.reqAccountUpdates(false, 'DU1234567');
  }, 1800);
}

setTimeout(() => {
  const want = {
    managedAccounts: 1, tickReqParams: 3, marketDataType: 3, tickPrice: 6, tickSize: 6,
    tickGeneric: 1, tickString: 2, tickOptionComputation: 4, contractDetails: 20,
    contractDetailsEnd: 14, marketRule: 1, securityDefinitionOptionParameter: 1,
    securityDefinitionOptionParameterEnd: 1, accountSummary: 4, accountSummaryEnd: 1,
    updateAccountValue: 1, updatePortfolio: 3, updateAccountTime: 1, accountDownloadEnd: 1,
    accountUpdateMulti: 1, accountUpdateMultiEnd: 1, position: 3, positionEnd: 1, pnl: 1,
    pnlSingle: 1, updateNewsBulletin: 2, currentTime: 1, openOrderEnd: 2,
    completedOrdersEnd: 1, expectedError200: 1,
    openOrder: 8, orderStatus: 8, execDetails: 4, commissionReport: 4, execDetailsEnd: 1,
    historicalData: 2, updateMktDepthL2: 10, completedOrder: 1, cancelled202: 2,
  };
  if (!completedOrdersDecodable()) want.completedOrder = 0;
  for (const [name, n] of Object.entries(want)) {
    if ((counts[name] || 0) < n) failures.push(`expected at least ${n} ${name}, got ${counts[name] || 0}`);
  }
  const pnl = seen.pnl;
  if (pnl && !(typeof pnl[1] === 'number')) failures.push(`pnl dailyPnL not a number: ${pnl[1]}`);
  for (const [name, n] of Object.entries(counts).sort()) console.log(JSON.stringify({ event: name, count: n }));
  for (const e of errors) console.log(JSON.stringify({ error: e }));
  ib.disconnect();
  if (failures.length) {
    console.log('RESULT fail: ' + failures.join('; '));
    process.exit(1);
  }
  console.log('RESULT ok');
  process.exit(0);
}, 2600);

ib.connect();
