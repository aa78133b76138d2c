#pragma once
// The records of the "quotes" key family in the multipurpose disk cache: saved
// quote groups (a set of instrument texts, as typed) and client quote snapshots
// (a mapping whose "contracts" lists broker contracts), both under
// ("quotes", name). Names are cache keys only, never paths or SQL text.
//
// Stored forms: a set is {"__set__": [texts, sorted]}; an older list of texts
// is a JSON array; a snapshot is {"contracts": [contracts as the contract
// cache stores them]}.

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/record/record_core.hpp"
#include "broker/contract.hpp"
#include "util/dualcache.hpp"

namespace kx::app::cmds::quote_mgmt {

using util::json;

// ("quotes", name)
json groupKey(const std::string& name);
// ("colors", "client-" and the client id): a client's toolbar colour setting.
json colorsKey(int clientId);
// "client-" and the client id in decimal.
std::string clientSnapshotName(int clientId);

// The record's multipurpose cache; throws util::Error when the record has none.
util::DiskCache& multipurposeCache(AppRecord& app);

json setValue(const std::set<std::string>& texts);
bool isSet(const json& v);
bool isTextList(const json& v);
// A mapping (not a set) holding "contracts".
bool isSnapshot(const json& v);
// Nothing stored, or an empty set, list or mapping.
bool isEmptyValue(const json& v);
// The texts of a set or a list (a list's repeats kept); empty for other forms.
std::vector<std::string> texts(const json& v);

json snapshotValue(const std::vector<broker::Contract>& contracts);
// The contracts of a snapshot's "contracts" list; throws util::Error for a
// contract that does not read.
std::vector<broker::Contract> snapshotContracts(const json& v);

// The client id argument of colorsload and qloadsnapshot: `own` without a word,
// else the first word as a decimal integer (throws util::Error otherwise).
json clientIdWord(const json& words, int own);

// Sets the record's toolbar style from a scheme name or a literal style text;
// throws util::Error for a value that is not a text.
void applyToolbarStyle(AppRecord& app, const json& style);

// The texts that qualify (a non-zero conId) and those that do not, each in the
// given order, from one qualification of every text's contract. Errors of the
// notation and of the qualification pass through.
struct Resolved {
    std::vector<std::string> added;
    std::vector<std::string> failed;
};
boost::asio::awaitable<Resolved> resolveTexts(AppRecord& app,
                                              const std::vector<std::string>& symbols);

// qclean's cut-off: the US/Eastern date of `now`, the day before until 16:15,
// as YYMMDD (year minus 2000).
std::string expiryCutoff(std::chrono::system_clock::time_point now);
// Members of more than 10 characters whose 15th-last to 9th-last characters
// (an OCC option's YYMMDD) compare at or below the cut-off, in member order.
std::vector<std::string> expiredMembers(const std::vector<std::string>& members,
                                        const std::string& cutoff);

// ['A', 'B']: texts in brackets, single quotes, ", " between.
std::string bracketList(const std::vector<std::string>& texts);

// Each text in double quotes, joined by single blanks (the dispatcher's words).
std::string quotedWords(const std::vector<std::string>& words);

}  // namespace kx::app::cmds::quote_mgmt
