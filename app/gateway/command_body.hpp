#pragma once
// The execute route's body, {"cmd": "<command line>"}, read into the command it
// names: the text, its first word and its arguments.

#include <string>
#include <string_view>
#include <variant>

#include "app/gateway/request.hpp"

namespace kx::app::gateway {

// The "cmd" string of an execute body, or the 422 answer that refuses the body
// (not JSON, nested too deeply, not an object, no "cmd", or one that is not a string).
std::variant<std::string, Response> commandOf(const std::string& body);

// A command line's first word, and the words after it joined by single spaces.
struct CommandWords {
    std::string first, rest;
};
CommandWords commandWords(const std::string& line);

// The command's arguments as the run log shows them: whole up to 4096 bytes, else
// their start (cut before a UTF-8 character) and their length.
std::string loggedArgs(std::string_view args);

}  // namespace kx::app::gateway
