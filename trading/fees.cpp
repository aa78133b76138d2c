/*
 * Estimates option fees and money totals from two optional leg lists. The derived amounts read a
 * list through need(), which throws FeesError when it is absent, while an empty list simply sums
 * to zero. Minimums and caps are applied inside mathPerLeg(), so they bind each leg separately,
 * not the whole order. total() and repr() use both sides, so both lists must be present.
 */
#include "trading/fees.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/numfmt.hpp"

namespace kx::trading {

namespace {

// The reference points into the caller's optional, so it holds only while that list stays in
// place.
const OptionFees::Legs& need(const std::optional<OptionFees::Legs>& legs, const char* name) {
    if (!legs) throw FeesError(std::string("OptionFees.") + name + " is absent");
    return *legs;
}

// An empty list gives nullopt; an absent one has already thrown in need().
OptionFees::Transposed transpose(const OptionFees::Legs& legs) {
    if (legs.empty()) return std::nullopt;
    std::vector<int64_t> counts;
    std::vector<double> prices;
    for (const auto& [count, price] : legs) {
        counts.push_back(count);
        prices.push_back(price);
    }
    return std::make_pair(std::move(counts), std::move(prices));
}

int64_t countOf(const OptionFees::Legs& legs) {
    int64_t n = 0;
    for (const auto& leg : legs) n += leg.first;
    return n;
}

}  // namespace

OptionFees OptionFees::legsTwo(int64_t count, double buy, double sell) {
    OptionFees f;
    f.legs_buy = Legs{{count, buy}};
    f.legs_sell = Legs{{count, sell}};
    return f;
}

OptionFees OptionFees::legsFour(int64_t count, double buy1, double sell1, double buy2,
                                double sell2) {
    OptionFees f;
    f.legs_buy = Legs{{count, buy1}, {count, buy2}};
    f.legs_sell = Legs{{count, sell1}, {count, sell2}};
    return f;
}

OptionFees::Transposed OptionFees::buys() const {
    return transpose(need(legs_buy, "legs_buy"));
}
OptionFees::Transposed OptionFees::sells() const {
    return transpose(need(legs_sell, "legs_sell"));
}

int64_t OptionFees::abuys() const {
    return countOf(need(legs_buy, "legs_buy"));
}
int64_t OptionFees::asells() const {
    return countOf(need(legs_sell, "legs_sell"));
}
int64_t OptionFees::contracts() const {
    return abuys() + asells();
}

// Two contracts at 1.50 give 1.50 * 100 * 2 = 300.
double OptionFees::buyPrice() const {
    return mathPerLeg(need(legs_buy, "legs_buy"),
                      [](const Leg& l) { return l.second * 100 * static_cast<double>(l.first); });
}

double OptionFees::sellPrice() const {
    return mathPerLeg(need(legs_sell, "legs_sell"),
                      [](const Leg& l) { return l.second * 100 * static_cast<double>(l.first); });
}

// Positive when the order pays more than it receives, negative for a net credit.
double OptionFees::netPrice() const {
    return buyPrice() - sellPrice();
}

// One contract sold at 1.00 works out to 0.00278 and is raised to 0.01; even a leg sold at zero
// costs that minimum.
double OptionFees::sec() const {
    return mathPerLeg(need(legs_sell, "legs_sell"), [this](const Leg& l) {
        return std::max(0.01, rate_sec * l.second * 100 * static_cast<double>(l.first));
    });
}

// With the default rate, up to 3 contracts cost the 0.01 minimum, and the 5.95 cap takes over from
// 2133 contracts in one leg.
double OptionFees::taf() const {
    return mathPerLeg(need(legs_sell, "legs_sell"), [this](const Leg& l) {
        return std::min(5.95, std::max(0.01, rate_taf * static_cast<double>(l.first)));
    });
}

// No minimum or cap, so splitting contracts over legs changes nothing.
double OptionFees::orf() const {
    return rate_orf * static_cast<double>(contracts());
}

// At the default rate a leg reaches the 55.0 cap at 2750 contracts; bought and sold legs are
// capped alike.
double OptionFees::occ() const {
    auto perLeg = [this](const Leg& l) {
        return std::min(55.0, rate_occ * static_cast<double>(l.first));
    };
    const Legs& sold = need(legs_sell, "legs_sell");
    const Legs& bought = need(legs_buy, "legs_buy");
    return mathPerLeg(sold, perLeg) + mathPerLeg(bought, perLeg);
}

double OptionFees::total() const {
    return sec() + taf() + orf() + occ();
}

double OptionFees::priceOf(const Legs& legs) const {
    double sum = 0;
    for (const auto& leg : legs) sum += leg.second * 100;
    return sum;
}

double OptionFees::mathPerLeg(const Legs& legs,
                              const std::function<double(const Leg&)>& evalUsing) const {
    double sum = 0;
    for (const auto& leg : legs) sum += evalUsing(leg);
    return sum;
}

std::string OptionFees::repr() const {
    return fmt::format(
        "BUY {}; SELL {}; TOTAL {}\nSelling: {}\nBuying:  {}\nNet:     {}\nSEC: {}\nTAF: {}\n"
        "ORF: {}\nOCC: {}\nTotal estimate: {}",
        abuys(), asells(), contracts(), mn(sellPrice()), mn(buyPrice()), mn(netPrice()), mn(sec()),
        mn(taf()), mn(orf()), mn(occ()), mn(total()));
}

std::string mn(double amount) {
    std::string s = "$" + util::formatNumber(amount, ",.2f");
    // Moves the minus sign before the dollar sign: "$-5.00" becomes "-$5.00".
    if (s.starts_with("$-")) s = "-$" + s.substr(2);
    return s;
}

}  // namespace kx::trading
