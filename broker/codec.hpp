#pragma once
// Encoding and decoding of whole messages at one server version; shared by the
// client and the simulated gateway.
//
//   std::string frame = encode(msg::ReqIds{}, 187);      // framed bytes
//   FieldReader r(payload, 187); int id = readId(r);     // then, by id:
//   auto m = decode<msg::TickPrice>(r);                  // throws DecodeError

#include <string>

#include "broker/wire.hpp"

namespace kx::broker {

template <class M>
std::string encode(const M& m, int version) {
    FieldWriter w(version);
    w.i(M::ID);
    M::fields(m, w);
    return w.finish();
}

inline int readId(FieldReader& r) {
    int id = 0;
    r.i(id);
    return id;
}

// Reads the fields after the id; leftover fields are left in `r` (see FieldReader::atEnd).
template <class M>
M decode(FieldReader& r) {
    M m;
    M::fields(m, r);
    return m;
}

}  // namespace kx::broker
