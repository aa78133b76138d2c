#pragma once
// The wire format: framing, the handshake texts, and typed field reading and
// writing for one negotiated server version.
//
// A frame is a 4-byte big-endian payload length, then NUL-terminated text
// fields. FieldReader and FieldWriter offer the same typed operations under the
// same names, so a message lists its fields once (see broker/msg/) and that
// list serves both directions:
//   i  int, "" reads as 0           iMax  int that may be unset (UNSET_INTEGER <-> "")
//   f  double, "" reads as 0        fMax  double that may be unset (UNSET_DOUBLE <-> "")
//   dec  decimal text (sizes); unset spellings read as UNSET_DOUBLE, written without exponent
//   f0 / i0  like f / i, but 0 is written as "" (the contract blocks of requests)
//   b  bool as 1/0                  s  text (written only when printable ASCII)
//   ver  a message-version field: written as given, read and ignored
//   count  a list length: written from the vector, read into a resize (bounded by the frame)

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/unset.hpp"
#include "util/error.hpp"

namespace kx::broker {

inline constexpr int MIN_CLIENT_VERSION = 176;
inline constexpr int MAX_CLIENT_VERSION = 187;
inline constexpr size_t MAX_FRAME = 0xFFFFFF;

// Input that does not parse: a short frame, a bad number, an oversized length.
class DecodeError : public util::Error {
  public:
    using Error::Error;
};

// Output that cannot be sent (text that is not printable ASCII).
class EncodeError : public util::Error {
  public:
    using Error::Error;
};

// "API\0" + length + "v<min>..<max>".
std::string handshakeRequest(int minVersion = MIN_CLIENT_VERSION,
                             int maxVersion = MAX_CLIENT_VERSION);

struct VersionRange {
    int min = 0;
    int max = 0;
};
// Reads the version text after "API\0" and the length: "v176..187" (options after a blank ignored).
std::optional<VersionRange> parseVersionRange(std::string_view text);

// Collects received bytes and cuts complete frames off the front.
class FrameBuffer {
  public:
    // Space to receive at least `n` more bytes into; call commit() with what arrived.
    char* prepare(size_t n);
    void commit(size_t n) { end_ += n; }
    void append(std::string_view bytes);
    // The next complete payload, valid until the next prepare/append; nothing when
    // more bytes are needed. Throws DecodeError for a length above MAX_FRAME.
    std::optional<std::string_view> next();
    size_t buffered() const { return end_ - start_; }

  private:
    std::vector<char> buf_;
    size_t start_ = 0;  // first unconsumed byte
    size_t end_ = 0;    // one past the last received byte
};

class FieldReader {
  public:
    FieldReader(std::string_view payload, int version)
        : p_(payload.data()),
          e_(payload.data() + payload.size()),
          scanEnd_(!payload.empty() && payload.back() == '\0' ? e_ : payload.data()),
          version(version) {}

    bool atEnd() const { return p_ == e_; }
    // Number of fields left (counts NULs; for diagnostics and list bounds).
    size_t fieldsLeft() const;
    inline std::string_view next();  // throws DecodeError "underrun" past the end
    void skip(size_t n) {
        for (size_t k = 0; k < n; ++k) next();
    }

    inline void i(int& v);
    inline void i(int64_t& v);
    void iMax(int& v);
    void iMax(int64_t& v);
    inline void f(double& v);
    void f0(double& v) { f(v); }
    void i0(int64_t& v) { i(v); }
    inline void fMax(double& v);
    inline void dec(double& v);
    void b(bool& v);
    void s(std::string& v) { v.assign(next()); }
    // A view of the field in the payload: valid while the payload is.
    void s(std::string_view& v) { v = next(); }
    void ver(int) { skipField(); }
    template <class T>
    void count(std::vector<T>& v) {
        int n = 0;
        i(n);
        // Each element takes at least one field: a larger count is a broken frame.
        if (n < 0 || static_cast<size_t>(n) > fieldsLeft()) throw DecodeError("bad list count");
        v.resize(static_cast<size_t>(n));
    }

    static constexpr bool reading = true;

  private:
    // A field of one to three digits and nothing else (most ids, tick types,
    // flags and sizes): its value; false (nothing consumed) for any other.
    inline bool shortDigits(unsigned& v);
    // Reads a number of the fast form that fills the field; false (nothing
    // consumed) for any other field, which then goes the general way.
    template <class T>
    inline bool fastInt(T& v);
    inline bool fastDouble(double& v, size_t maxLength = SIZE_MAX);
    // fastDouble without trying shortDigits first (for fields that are mostly prices).
    inline bool fastDecimal(double& v, size_t maxLength = SIZE_MAX);
    inline void skipField();
    // The general ways, out of line.
    void readInt(int& v);
    void readInt(int64_t& v);
    void readDouble(double& v);
    void readDecimal(double& v);
    void readDoubleOrUnset(double& v);  // "" reads as UNSET_DOUBLE

    const char* p_;  // the unread fields
    const char* e_;
    // e_ when the payload ends with a NUL, so that a digit scan from before it
    // stops in the payload without comparing with the end; else the payload's
    // start (a broken frame: its numbers go the general way).
    const char* scanEnd_;

  public:
    const int version;
};

class FieldWriter {
  public:
    explicit FieldWriter(int version);

    void i(int v);
    void i(int64_t v);
    void iMax(int v);
    void iMax(int64_t v);
    void f(double v);
    void f0(double v) { v == 0 ? raw("") : f(v); }
    void i0(int64_t v) { v == 0 ? raw("") : i(v); }
    void fMax(double v);
    void dec(double v);
    void b(bool v) { raw(v ? "1" : "0"); }
    void s(std::string_view v);
    void ver(int v) { i(v); }
    template <class T>
    void count(const std::vector<T>& v) {
        i(static_cast<int>(v.size()));
    }
    // A field as is (no check).
    void raw(std::string_view v);

    // The framed message; the writer is empty afterwards.
    std::string finish();

    static constexpr bool reading = false;
    const int version;

  private:
    std::string buf_;
};

// Shortest text that reads back as the same double: fixed notation for
// 1e-6 <= |v| < 1e21, else scientific ("1.7976931348623157e+308").
std::string formatDouble(double v);
// Decimal text without exponent.
std::string formatDecimal(double v);

// Number parsing of the reader, inline for the tick path; the errors are thrown
// out of line so that the fast paths stay small.
namespace detail {

[[noreturn]] void throwBadInteger(std::string_view t);
[[noreturn]] void throwIntegerOutOfRange(std::string_view t);
[[noreturn]] void throwBadNumber(std::string_view t);
[[noreturn]] void throwUnderrun(bool atEnd);

// Adds the digits from `p` on to `m` (m * 10 + digit each; wraps past 19
// digits) and answers the first position that is not a digit. Unbounded (the
// scans below too): the text holds a character other than a digit, sign or
// dot before `e`, and `e` is not compared with.
template <bool Bounded = true>
inline const char* readDigits(const char* p, const char* e, uint64_t& m) {
    for (unsigned d = 0; (!Bounded || p < e) && (d = static_cast<unsigned>(*p - '0')) <= 9; ++p) {
        m = m * 10 + d;
    }
    return p;
}

// Reads "[+-]digits" (1 to 18 digits: no overflow in uint64) from `p` up to the
// first other character; answers that character's position, or nullptr for
// any other text. `v` is the value when it fits in T (`fits`).
template <class T, bool Bounded = true>
inline const char* scanInt(const char* p, const char* e, T& v, bool& fits) {
    bool negative = false;
    if ((!Bounded || p < e) && (*p == '-' || *p == '+')) negative = *p++ == '-';
    const char* d = p;
    uint64_t u = 0;
    p = readDigits<Bounded>(p, e, u);
    if (p == d || p - d > 18) return nullptr;
    auto sv = negative ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
    fits = sv >= std::numeric_limits<T>::min() && sv <= std::numeric_limits<T>::max();
    v = static_cast<T>(sv);
    return p;
}

template <class T>
inline T parseInt(std::string_view t) {
    if (t.empty()) return 0;
    const char* e = t.data() + t.size();
    T v = 0;
    bool fits = false;
    if (scanInt(t.data(), e, v, fits) == e) {
        if (!fits) throwIntegerOutOfRange(t);
        return v;
    }
    // Longer digit runs go the slow way.
    const char* first = t.data();
    if (*first == '+') ++first;
    auto [q, ec] = std::from_chars(first, e, v);
    if (ec != std::errc() || q != e) throwBadInteger(t);
    return v;
}

// Exact powers of ten up to 1e22 (every one is a double).
inline constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads a plain decimal "[-]digits[.digits]" with 1 to 15 digits (16 characters
// after the sign at most) from `p` up to the first character that is neither a
// digit nor its first dot; answers that character's position, or nullptr for
// any other text. The integer of the digits divided by a power of ten is the
// correctly rounded double, as both are exact doubles.
template <bool Bounded = true>
inline const char* scanSimpleDecimal(const char* p, const char* e, double& out) {
    bool negative = false;
    if ((!Bounded || p < e) && *p == '-') {
        negative = true;
        ++p;
    }
    const char* start = p;
    uint64_t m = 0;  // wraps only for texts refused below
    p = readDigits<Bounded>(p, e, m);
    int scale = 0;
    bool dot = (!Bounded || p < e) && *p == '.';
    if (dot) {
        const char* fraction = ++p;
        p = readDigits<Bounded>(p, e, m);
        scale = static_cast<int>(p - fraction);
    }
    auto length = p - start;
    auto digits = length - (dot ? 1 : 0);
    if (digits == 0 || digits > 15 || length > 16) return nullptr;
    double v = scale == 0 ? static_cast<double>(m) : static_cast<double>(m) / POW10[scale];
    out = negative ? -v : v;
    return p;
}

// The whole of [p, e) as a plain decimal (see scanSimpleDecimal); false for any other text.
inline bool parseSimpleDecimal(const char* p, const char* e, double& out) {
    return scanSimpleDecimal(p, e, out) == e;
}

inline double parseDouble(std::string_view t) {
    if (t.empty()) return 0;
    double v = 0;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (parseSimpleDecimal(first, last, v)) return v;
    if (*first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec == std::errc() && p == last) return v;
    if (t == "Infinity" || t == "Infinite") return INFINITY;
    if (t == "-Infinity" || t == "-Infinite") return -INFINITY;
    if (ec == std::errc::result_out_of_range) return v;
    throwBadNumber(t);
}

// The texts that mean "no value" in a decimal or an unset-able integer field.
inline bool isUnsetText(std::string_view t) {
    if (t.empty()) return true;
    if (t.size() < 10) return false;  // shorter than every marker
    return t == "2147483647" || t == "9223372036854775807" || t == "1.7976931348623157E308" ||
           t == "1.7976931348623157e+308" || t == "1.7976931348623157e308" ||
           t == "1.7976931348623157E+308";
}

}  // namespace detail

// Text to double as the reader reads it ("Infinity" included); nothing when it is not a number.
std::optional<double> toDouble(std::string_view text);

std::string_view FieldReader::next() {
    // Numbers mostly take the fast paths: what comes here is text, often long.
    const auto* q = static_cast<const char*>(std::memchr(p_, '\0', static_cast<size_t>(e_ - p_)));
    if (!q) detail::throwUnderrun(p_ == e_);
    std::string_view field(p_, static_cast<size_t>(q - p_));
    p_ = q + 1;
    return field;
}

void FieldReader::skipField() {
    // Version fields are short: one character, else a plain scan (beats a memchr call).
    if (e_ - p_ >= 2 && p_[0] != '\0' && p_[1] == '\0') {
        p_ += 2;
        return;
    }
    const char* q = p_;
    while (q < e_ && *q != '\0') ++q;
    if (q == e_) detail::throwUnderrun(p_ == e_);
    p_ = q + 1;
}

bool FieldReader::shortDigits(unsigned& v) {
    // In a payload that ends with a NUL a digit is never the last byte, so the
    // character after each digit can be read without a length check.
    if (p_ >= scanEnd_) return false;
    const auto d0 = static_cast<unsigned>(p_[0] - '0');
    if (d0 > 9) return false;
    if (p_[1] == '\0') {
        v = d0;
        p_ += 2;
        return true;
    }
    const auto d1 = static_cast<unsigned>(p_[1] - '0');
    if (d1 > 9) return false;
    if (p_[2] == '\0') {
        v = d0 * 10 + d1;
        p_ += 3;
        return true;
    }
    const auto d2 = static_cast<unsigned>(p_[2] - '0');
    if (d2 > 9 || p_[3] != '\0') return false;
    v = d0 * 100 + d1 * 10 + d2;
    p_ += 4;
    return true;
}

template <class T>
bool FieldReader::fastInt(T& v) {
    unsigned u;
    if (shortDigits(u)) {
        v = static_cast<T>(u);
        return true;
    }
    if (p_ >= scanEnd_) return false;
    bool fits = false;
    const char* q = detail::scanInt<T, false>(p_, e_, v, fits);
    if (!q || *q != '\0' || !fits) return false;
    p_ = q + 1;
    return true;
}

bool FieldReader::fastDouble(double& v, size_t maxLength) {
    unsigned u;
    if (shortDigits(u)) {
        v = u;
        return true;
    }
    return fastDecimal(v, maxLength);
}

bool FieldReader::fastDecimal(double& v, size_t maxLength) {
    if (p_ >= scanEnd_) return false;
    const char* q = detail::scanSimpleDecimal<false>(p_, e_, v);
    if (!q || *q != '\0' || static_cast<size_t>(q - p_) > maxLength) return false;
    p_ = q + 1;
    return true;
}

void FieldReader::i(int& v) {
    if (!fastInt(v)) readInt(v);
}
void FieldReader::i(int64_t& v) {
    if (!fastInt(v)) readInt(v);
}
void FieldReader::f(double& v) {
    // Mostly prices, with a dot: the short digit form would only cost a try.
    if (!fastDecimal(v)) readDouble(v);
}
void FieldReader::fMax(double& v) {
    if (!fastDecimal(v)) readDoubleOrUnset(v);
}
void FieldReader::dec(double& v) {
    // Every unset spelling is 10 characters or longer.
    if (!fastDouble(v, 9)) readDecimal(v);
}

}  // namespace kx::broker
