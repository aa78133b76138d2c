#pragma once
// Field kinds of the order messages that FieldReader and FieldWriter lack:
// Decimal quantities and prices, and doubles a gateway writes as the
// largest-double literal when unset.
//
//   decMax  Decimal, NaN <-> ""                      (requests)
//   decBig  Decimal, NaN written as the largest-double literal, any unset spelling reads NaN
//   fBig    double, UNSET_DOUBLE written as the literal, "" also reads UNSET_DOUBLE

#include <string>
#include <string_view>

#include "broker/unset.hpp"
#include "broker/wire.hpp"
#include "util/decimal.hpp"

namespace kx::broker::msg {

// Plain decimal text without exponent ("10", "0.5", "1000" for 1E+3); "" for NaN.
std::string decimalText(const util::Decimal& d);
// Reads a decimal field: the unset spellings give NaN; throws DecodeError for other non-numbers.
util::Decimal parseDecimalField(std::string_view text);

inline void decMax(FieldReader& r, util::Decimal& v) {
    v = parseDecimalField(r.next());
}
inline void decMax(FieldWriter& w, const util::Decimal& v) {
    w.raw(decimalText(v));
}

inline void decBig(FieldReader& r, util::Decimal& v) {
    v = parseDecimalField(r.next());
}
inline void decBig(FieldWriter& w, const util::Decimal& v) {
    w.raw(v.isNaN() ? formatDouble(UNSET_DOUBLE) : decimalText(v));
}

inline void fBig(FieldReader& r, double& v) {
    r.fMax(v);
}
inline void fBig(FieldWriter& w, double v) {
    w.f(v);
}

// A field of fixed content: written as `text`, skipped when read.
inline void fixed(FieldReader& r, std::string_view) {
    r.next();
}
inline void fixed(FieldWriter& w, std::string_view text) {
    w.raw(text);
}

// A list of (tag, value) pairs after its count.
template <class V, class IO>
void tagValues(V& list, IO& io) {
    io.count(list);
    for (auto& tv : list) {
        io.s(tv.tag);
        io.s(tv.value);
    }
}

}  // namespace kx::broker::msg
