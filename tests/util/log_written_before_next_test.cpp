// Lines held back until the next record: they keep their place before it, are
// written at the end when none comes, once only, and an older holder's lines go
// before a newer one's.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/util/log_capture.hpp"
#include "util/log.hpp"

namespace kx::util::log {
namespace {

using Lines = std::vector<std::string>;

void held(const char* text) {
    info("{}", text);
}

TEST(WrittenBeforeNext, HeldLinesKeepTheirPlaceBeforeTheNextRecord) {
    struct Case {
        const char* name;
        void (*run)();
        Lines expected;
    };
    const Case cases[] = {
        {"written before the next record, once",
         [] {
             WrittenBeforeNext lines([] {
                 held("held 1");
                 held("held 2");
             });
             warning("next");
             info("after");
         },
         {"INFO|held 1", "INFO|held 2", "WARNING|next", "INFO|after"}},
        {"written at the end when no record came",
         [] {
             {
                 WrittenBeforeNext lines([] { held("held"); });
             }
             info("after");
         },
         {"INFO|held", "INFO|after"}},
        {"written when released, not again",
         [] {
             WrittenBeforeNext lines([] { held("held"); });
             lines.release();
             lines.release();
             info("after");
         },
         {"INFO|held", "INFO|after"}},
        {"an older holder's lines before a newer one's",
         [] {
             WrittenBeforeNext first([] { held("first"); });
             WrittenBeforeNext second([] { held("second"); });
             error("next");
         },
         {"INFO|first", "INFO|second", "ERROR|next"}},
        {"a line that fails costs only itself",
         [] {
             WrittenBeforeNext lines([] { throw Error("cannot write"); });
             info("next");
         },
         {"INFO|next"}},
    };
    for (const Case& c : cases) {
        testing::LogCapture logs;
        c.run();
        EXPECT_EQ(logs.lines(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kx::util::log
