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
    FieldReader(std::string_view payload, int version) : rest_(payload), version(version) {}

    bool atEnd() const { return rest_.empty(); }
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
    void fMax(double& v);
    inline void dec(double& v);
    void b(bool& v);
    void s(std::string& v) { v.assign(next()); }
    // A view of the field in the payload: valid while the payload is.
    void s(std::string_view& v) { v = next(); }
    void ver(int) { next(); }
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
    std::string_view rest_;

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

// Number parsing of the reader, inline for the tick path.
namespace detail {

template <class T>
inline T parseInt(std::string_view t) {
    if (t.empty()) return 0;
    const char* p = t.data();
    const char* e = p + t.size();
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // Digits only, at most 18 of them: no overflow in uint64 (longer texts go the slow way).
    if (p < e && e - p <= 18) {
        uint64_t v = 0;
        const char* q = p;
        for (; q < e && static_cast<unsigned>(*q - '0') <= 9; ++q) v = v * 10 + (*q - '0');
        if (q == e) {
            auto sv = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
            if (sv >= std::numeric_limits<T>::min() && sv <= std::numeric_limits<T>::max())
                return static_cast<T>(sv);
            throw DecodeError("integer out of range '" + std::string(t) + "'");
        }
    }
    T v = 0;
    const char* first = t.data();
    if (*first == '+') ++first;
    auto [q, ec] = std::from_chars(first, e, v);
    if (ec != std::errc() || q != e) throw DecodeError("bad integer '" + std::string(t) + "'");
    return v;
}

// Exact powers of ten up to 1e22 (every one is a double).
inline constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Plain decimal text "[-]digits[.digits]" with at most 15 digits: the integer
// of its digits divided by a power of ten is the correctly rounded double, as
// both are exact doubles. Answers false for any other text.
inline bool parseSimpleDecimal(const char* p, const char* e, double& out) {
    bool negative = false;
    if (p < e && *p == '-') {
        negative = true;
        ++p;
    }
    if (p == e || e - p > 16) return false;
    uint64_t m = 0;
    int digits = 0;
    int scale = 0;
    bool dot = false;
    for (; p < e; ++p) {
        char c = *p;
        if (static_cast<unsigned>(c - '0') <= 9) {
            m = m * 10 + static_cast<unsigned>(c - '0');
            ++digits;
            if (dot) ++scale;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || digits > 15) return false;
    double v = scale == 0 ? static_cast<double>(m) : static_cast<double>(m) / POW10[scale];
    out = negative ? -v : v;
    return true;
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
    throw DecodeError("bad number '" + std::string(t) + "'");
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
    // Fields are short: a plain scan beats a memchr call.
    const char* b = rest_.data();
    const char* e = b + rest_.size();
    const char* q = b;
    while (q < e && *q != '\0') ++q;
    if (q == e) {
        if (rest_.empty()) throw DecodeError("underrun: end of message reached");
        throw DecodeError("underrun: unterminated field");
    }
    size_t n = static_cast<size_t>(q - b);
    std::string_view field = rest_.substr(0, n);
    rest_.remove_prefix(n + 1);
    return field;
}

void FieldReader::i(int& v) {
    v = detail::parseInt<int>(next());
}
void FieldReader::i(int64_t& v) {
    v = detail::parseInt<int64_t>(next());
}
void FieldReader::f(double& v) {
    v = detail::parseDouble(next());
}
void FieldReader::dec(double& v) {
    auto t = next();
    v = detail::isUnsetText(t) ? UNSET_DOUBLE : detail::parseDouble(t);
}

}  // namespace kx::broker
