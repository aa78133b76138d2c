#pragma once
// A message read from a frame in bar notation and written back by the codec.

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "broker/codec.hpp"
#include "tests/broker/wire_vectors.hpp"

namespace kx::broker::test {

// Decodes `vector` as M (after its id), requires every field consumed, and
// returns the record with the frame the codec writes for it.
template <class M>
std::pair<M, std::string> reencode(std::string_view vector, int version = 187) {
    std::string p = payload(vector);
    FieldReader r(p, version);
    EXPECT_EQ(readId(r), M::ID) << vector;
    M m = decode<M>(r);
    EXPECT_TRUE(r.atEnd()) << "fields left over in " << vector;
    return {m, bars(encode(m, version))};
}

}  // namespace kx::broker::test
