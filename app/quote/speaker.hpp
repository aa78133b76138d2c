#pragma once
// The quote alerts' way to speak: the application implements it by starting one
// background task (named `task`) that sends the text to the speech service.
// say() must return at once; it never reports failure to the quote.

#include <optional>
#include <string>

namespace kx::app::quote {

struct SpeechRequest {
    std::string task;                // background task name
    std::string say;                 // the text
    int suppress = 0;                // seconds the service suppresses repeats of the text
    std::optional<double> deadline;  // epoch seconds after which the text is stale
    std::optional<std::string> aux;  // extra text for the service
    bool operator==(const SpeechRequest&) const = default;
};

class Speaker {
  public:
    virtual ~Speaker() = default;
    virtual void say(const SpeechRequest& request) = 0;
};

}  // namespace kx::app::quote
