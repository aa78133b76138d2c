#pragma once
// The parts of an HTTP request the gateway's routes check before they answer: the
// query string, the media type of the body and the Host header. Functions of the
// text alone; none raises.

#include <map>
#include <string>
#include <string_view>

#include "app/gateway/request.hpp"

namespace kx::app::gateway {

// The parameters of a query string ("a=1&b=x%20y", '+' standing for a blank), each
// key and value decoded. The first of a repeated key wins; a pair without a key
// is dropped; a key without '=' has the empty value.
std::map<std::string, std::string> parseQuery(std::string_view query);

// Whether the media type of a Content-Type value, without parameters and the blanks
// around it, is `want` in any letter case.
bool mediaTypeIs(std::string_view contentType, std::string_view want);

// Whether `host` (a Host header as sent) names the server: any Host when it listens
// beyond loopback, else its address (an IPv6 one in brackets) or "localhost", in any
// letter case, with its port.
bool hostAllowed(std::string_view host, const Binding& binding);

}  // namespace kx::app::gateway
