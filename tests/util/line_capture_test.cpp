#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "util/log_capture.hpp"

namespace {

using kx::util::log::LineCapture;
using Json = nlohmann::json;

// The `log` list as the JSON library would write it for these lines.
std::string libraryText(const Json& lines) {
    return lines.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Every byte JSON writes otherwise than as it is, at every place of a line and of
// its words, written as the library writes it: the plain lines are copied as they
// are, the others escaped.
TEST(LineCapture, LinesAreWrittenAsTheLibraryWritesThem) {
    const std::string bytes[] = {
        "\"", "\\", "\n", "\t", std::string(1, '\0'), "\x1f", "\x7f", "\xc3\xa9", "\xff", " ", "~"};
    for (const std::string& b : bytes) {
        for (size_t at = 0; at <= 20; ++at) {
            std::string text = std::string(at, 'a') + b + std::string(20 - at, 'z');
            LineCapture capture;
            capture.add("INFO", text);
            capture.add("FRAME", "plain text, sixteen+ bytes long");
            std::string out;
            capture.appendJson(out);
            const Json expected =
                Json::array({{{"level", "INFO"}, {"text", text}},
                             {{"level", "FRAME"}, {"text", "plain text, sixteen+ bytes long"}}});
            EXPECT_EQ(out, libraryText(expected)) << "byte " << int(b[0]) << " at " << at;
            EXPECT_LE(out.size(), capture.jsonSize());
        }
    }
    // A level with a byte to escape, and empty texts.
    LineCapture capture;
    capture.add("LE\"VEL", "");
    capture.add("", "x");
    std::string out;
    capture.appendJson(out);
    EXPECT_EQ(out, libraryText(Json::array(
                       {{{"level", "LE\"VEL"}, {"text", ""}}, {{"level", ""}, {"text", "x"}}})));
}

}  // namespace
