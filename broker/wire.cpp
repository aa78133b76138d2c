/*
 * Frames outgoing messages, cuts incoming bytes back into payloads, and converts fields between
 * text and numbers. Received bytes enter a FrameBuffer through prepare() and commit(), or
 * append(); next() hands out each complete payload for a FieldReader to walk. The reader's inline
 * fast paths consume nothing when they refuse a field, so the general readers here start again
 * from the same position. A FieldWriter collects fields behind a four-byte gap, which finish()
 * fills with the length.
 */
#include "broker/wire.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "broker/unset.hpp"

namespace kx::broker {

namespace {

// Shifting makes the byte order independent of the host: 258 becomes 0, 0, 1, 2.
void putLength(char* out, uint32_t n) {
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
}

uint32_t getLength(const char* in) {
    // Going through unsigned char matters where char is signed: a byte of 0xFF would otherwise
    // widen to 0xFFFFFFFF and overwrite the higher bytes in the OR.
    auto b = [&](int k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

namespace detail {

void throwBadInteger(std::string_view t) {
    throw DecodeError("bad integer '" + std::string(t) + "'");
}
void throwIntegerOutOfRange(std::string_view t) {
    throw DecodeError("integer out of range '" + std::string(t) + "'");
}
void throwBadNumber(std::string_view t) {
    throw DecodeError("bad number '" + std::string(t) + "'");
}
void throwUnderrun(bool atEnd) {
    throw DecodeError(atEnd ? "underrun: end of message reached" : "underrun: unterminated field");
}

}  // namespace detail

// Empty text is nothing here, whereas detail::parseDouble reads it as 0.
std::optional<double> toDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    try {
        return detail::parseDouble(text);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

std::string handshakeRequest(int minVersion, int maxVersion) {
    std::string text = "v" + std::to_string(minVersion) + ".." + std::to_string(maxVersion);
    // The explicit length of 8 keeps the embedded NULs; the last four bytes are room for the
    // length of the version text. "v176..187" gives 9, so 17 bytes in all.
    std::string out("API\0\0\0\0\0", 8);
    putLength(out.data() + 4, static_cast<uint32_t>(text.size()));
    return out + text;
}

std::optional<VersionRange> parseVersionRange(std::string_view text) {
    if (text.empty() || text[0] != 'v') return std::nullopt;
    text.remove_prefix(1);
    if (auto blank = text.find(' '); blank != std::string_view::npos) text = text.substr(0, blank);
    VersionRange r;
    auto dots = text.find("..");
    try {
        if (dots == std::string_view::npos) {
            // A lone version is a range of one: "v176" gives min = max = 176.
            r.min = r.max = detail::parseInt<int>(text);
        } else {
            r.min = detail::parseInt<int>(text.substr(0, dots));
            r.max = detail::parseInt<int>(text.substr(dots + 2));
        }
    } catch (const DecodeError&) {
        return std::nullopt;
    }
    // Missing numbers parse as 0 and are refused here: "v..187" has min 0, and "v176.." has max 0
    // below min.
    if (r.min <= 0 || r.max < r.min) return std::nullopt;
    return r;
}

char* FrameBuffer::prepare(size_t n) {
    // With everything consumed, the space is reused from the front without moving bytes.
    if (start_ == end_) start_ = end_ = 0;
    if (buf_.size() - end_ < n) {
        // Move the unconsumed bytes to the front before growing.
        if (start_ > 0) {
            // The old and new positions can overlap, which memmove allows and memcpy does not.
            std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        // At least doubling keeps repeated growth cheap; a large request wins over it. With size
        // 100, end_ 90 and n 300 the new size is 390.
        if (buf_.size() - end_ < n) buf_.resize(std::max(buf_.size() * 2, end_ + n));
    }
    return buf_.data() + end_;
}

void FrameBuffer::append(std::string_view bytes) {
    std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
}

std::optional<std::string_view> FrameBuffer::next() {
    if (end_ - start_ < 4) return std::nullopt;
    uint32_t len = getLength(buf_.data() + start_);
    // Checked before waiting for the payload, so a corrupt length fails at once instead of
    // collecting bytes for it.
    if (len > MAX_FRAME) throw DecodeError("frame length " + std::to_string(len) + " too large");
    // Nothing is consumed for a partial frame; the next call reads the same length again.
    if (end_ - start_ < 4 + static_cast<size_t>(len)) return std::nullopt;
    std::string_view payload(buf_.data() + start_ + 4, len);
    // Only the index moves. The bytes stay in place, which keeps the returned view usable until
    // prepare() moves or reallocates them.
    start_ += 4 + len;
    return payload;
}

size_t FieldReader::fieldsLeft() const {
    return static_cast<size_t>(std::count(p_, e_, '\0'));
}

void FieldReader::readInt(int& v) {
    v = detail::parseInt<int>(next());
}

void FieldReader::readInt(int64_t& v) {
    v = detail::parseInt<int64_t>(next());
}

void FieldReader::readDouble(double& v) {
    v = detail::parseDouble(next());
}

void FieldReader::readDecimal(double& v) {
    auto t = next();
    v = detail::isUnsetText(t) ? UNSET_DOUBLE : detail::parseDouble(t);
}

void FieldReader::iMax(int& v) {
    auto t = next();
    v = detail::isUnsetText(t) ? UNSET_INTEGER : detail::parseInt<int>(t);
}

void FieldReader::iMax(int64_t& v) {
    auto t = next();
    v = detail::isUnsetText(t) ? UNSET_LONG : detail::parseInt<int64_t>(t);
}

void FieldReader::readDoubleOrUnset(double& v) {
    auto t = next();
    v = t.empty() ? UNSET_DOUBLE : detail::parseDouble(t);
}

void FieldReader::b(bool& v) {
    auto t = next();
    if (t.empty() || t == "0" || t == "false") {
        v = false;
    } else if (t == "1" || t == "true") {
        v = true;
    } else {
        // Other integers count as true unless zero: "2" is true, "00" is false. Text that is no
        // integer throws DecodeError.
        v = detail::parseInt<int64_t>(t) != 0;
    }
}

namespace {

// The texts of formatDouble() and formatDecimal(), appended to `out`.
void appendDouble(std::string& out, double v) {
    // Infinity and NaN are spelled out here because to_chars would write "inf" and "nan".
    if (std::isinf(v)) {
        out.append(v > 0 ? "Infinity" : "-Infinity");
        return;
    }
    if (std::isnan(v)) {
        out.append("NaN");
        return;
    }
    char tmp[64];
    double a = std::fabs(v);
    // Zero is tested separately, as it lies below 1e-6 but belongs to fixed notation. 100000 is
    // written "100000", 1e-7 as "1e-07".
    auto fmt = (a == 0 || (a >= 1e-6 && a < 1e21)) ? std::chars_format::fixed
                                                   : std::chars_format::scientific;
    auto [p, ec] = std::to_chars(tmp, tmp + sizeof tmp, v, fmt);
    out.append(tmp, static_cast<size_t>(p - tmp));
}

void appendDecimal(std::string& out, double v) {
    if (!std::isfinite(v)) return;
    // Fixed notation of the largest double takes 309 digits, and the tiniest ones somewhat more.
    char tmp[400];
    auto [p, ec] = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed);
    out.append(tmp, static_cast<size_t>(p - tmp));
}

}  // namespace

FieldWriter::FieldWriter(int version) : version(version) {
    // An order's frame, the largest the client sends often, fits without growing.
    buf_.reserve(1024);
    // Holds the place of the length, so finish() need not shift the fields.
    buf_.append(4, '\0');
}

void FieldWriter::raw(std::string_view v) {
    buf_.append(v);
    buf_.push_back('\0');
}

void FieldWriter::i(int v) {
    i(static_cast<int64_t>(v));
}

void FieldWriter::i(int64_t v) {
    char tmp[24];
    auto [p, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    raw(std::string_view(tmp, p - tmp));
}

void FieldWriter::iMax(int v) {
    if (v == UNSET_INTEGER) return raw("");
    i(v);
}

void FieldWriter::iMax(int64_t v) {
    if (v == UNSET_LONG) return raw("");
    i(v);
}

// UNSET_DOUBLE gets no special form here and goes out as its digits; fMax() is the variant that
// sends an empty field.
void FieldWriter::f(double v) {
    appendDouble(buf_, v);
    buf_.push_back('\0');
}

void FieldWriter::fMax(double v) {
    if (v == UNSET_DOUBLE) return raw("");
    f(v);
}

// Infinity and NaN also end up as an empty field, since appendDecimal() adds nothing for them.
void FieldWriter::dec(double v) {
    if (v == UNSET_DOUBLE) return raw("");
    appendDecimal(buf_, v);
    buf_.push_back('\0');
}

void FieldWriter::s(std::string_view v) {
    for (char c : v) {
        // Bytes above 0x7F are refused whether char is signed (negative, below 0x20) or unsigned
        // (above 0x7e). A NUL is refused too; it would split the field in two.
        if (c < 0x20 || c > 0x7e) {
            throw EncodeError("text is not printable ASCII: '" + std::string(v) + "'");
        }
    }
    raw(v);
}

std::string FieldWriter::finish() {
    putLength(buf_.data(), static_cast<uint32_t>(buf_.size() - 4));
    std::string out = std::move(buf_);
    // A moved-from string has an unspecified value, so it is cleared before the gap for the next
    // message's length is put back.
    buf_.clear();
    buf_.append(4, '\0');
    return out;
}

std::string formatDouble(double v) {
    std::string out;
    appendDouble(out, v);
    return out;
}

std::string formatDecimal(double v) {
    std::string out;
    appendDecimal(out, v);
    return out;
}

}  // namespace kx::broker
