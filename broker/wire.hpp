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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    std::string_view next();  // throws DecodeError "underrun" past the end
    void skip(size_t n) {
        for (size_t k = 0; k < n; ++k) next();
    }

    void i(int& v);
    void i(int64_t& v);
    void iMax(int& v);
    void iMax(int64_t& v);
    void f(double& v);
    void f0(double& v) { f(v); }
    void i0(int64_t& v) { i(v); }
    void fMax(double& v);
    void dec(double& v);
    void b(bool& v);
    void s(std::string& v) { v.assign(next()); }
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

}  // namespace kx::broker
